import { describe, expect, it } from "vitest";
import { en, fill } from "../../platform/texts";
import { ToolError } from "../../base/agentTools";
import { createChat } from "./chat";
import { ANNOTATIONS, CANCELLED_TEXT, apiToolList, createExecutor, runApiTool, schema, type AgentTool, type ApiRunnerDeps } from "./executor";

const texts = { hasText: (k: string) => k in en, translate: (k: string, v?: Record<string, unknown>) => fill(en[k] ?? k, v) };

function tool(name: string, run: AgentTool["run"], readOnly = false): AgentTool {
  return { name, title: name, description: `does ${name}`, inputSchema: schema(), annotations: readOnly ? ANNOTATIONS.read : ANNOTATIONS.destructive, run };
}

function setup(mode = "ask") {
  const chat = createChat({ windowLabel: "main", ...texts, errorText: String, readMode: () => mode, writeMode: () => {} });
  const seen: unknown[] = [];
  const tools = [
    tool("echo", async (a) => (seen.push(a), a)),
    tool("plain_error", async () => {
      throw new ToolError("That file is not open.");
    }),
    tool("command_error", async () => {
      throw { zova: "no_such_code", message: "gone" };
    }),
    tool("string_error", async () => {
      throw "as text";
    }),
    tool("long", async () => "y".repeat(100_000), true),
    tool("nothing", async () => undefined),
  ];
  const ex = createExecutor({ tools, requestPermission: chat.requestPermission, rect: (area) => (area === "editor" ? { x: 0, y: 0, width: 5, height: 5 } : null), ...texts });
  return { chat, ex, seen, tools };
}

describe("executeAgentTool", () => {
  it("the catalogue lists the tools in order without run", async () => {
    const { ex } = setup();
    const r = (await ex.executeAgentTool("__catalog", undefined)) as { ok: Record<string, unknown>[] };
    expect(r.ok.map((t) => t.name)).toEqual(["echo", "plain_error", "command_error", "string_error", "long", "nothing"]);
    expect(Object.keys(r.ok[0]).sort()).toEqual(["annotations", "description", "inputSchema", "name", "title"]);
  });

  it.each([
    ["plain_error", { error: "That file is not open." }],
    ["command_error", { error: "gone" }],
    ["string_error", { error: "as text" }],
    ["no_such_tool", { error: 'Unknown tool "no_such_tool".' }],
    ["__rect", { ok: null }],
  ])("%s gives %j", async (name, result) => {
    expect(await setup().ex.executeAgentTool(name, {})).toEqual(result);
  });

  it("measures an area", async () => {
    expect(await setup().ex.executeAgentTool("__rect", { area: "editor" })).toEqual({ ok: { x: 0, y: 0, width: 5, height: 5 } });
  });

  it("_ask asks first with the underscored keys left out; always covers the later calls", async () => {
    const { ex, chat } = setup("ask");
    const call = ex.executeAgentTool("echo", { a: 1, _ask: true, _session: "s" });
    await Promise.resolve();
    const item = chat.state.items[0];
    expect(item).toMatchObject({ kind: "permission", tool: "mcp__kiv-code__echo", input: { a: 1 }, state: "waiting" });
    if (item.kind === "permission") item.answer("always");
    expect(await call).toEqual({ ok: { a: 1, _ask: true, _session: "s" } });
    expect(await ex.executeAgentTool("echo", { _ask: true })).toEqual({ ok: { _ask: true } });
    expect(chat.state.items.length).toBe(1);
  });

  it("a denial gives its message, and mode all asks nothing", async () => {
    const asked = setup("ask");
    const call = asked.ex.executeAgentTool("echo", { _ask: 1 });
    await Promise.resolve();
    const item = asked.chat.state.items[0];
    if (item.kind === "permission") item.answer("deny");
    expect(await call).toEqual({ error: "The user denied it in Kiv Zova." });
    expect(asked.seen).toEqual([]);
    const all = setup("all");
    expect(await all.ex.executeAgentTool("echo", { _ask: true })).toEqual({ ok: { _ask: true } });
    expect(all.chat.state.items).toEqual([]);
  });

  it.each([
    ["echo", { a: 1, _ask: true }],
    ["__approve", { tool_name: "Bash", input: { command: "rm -r x" } }],
  ])("a cancelled %s takes its prompt away and runs nothing", async (name, args) => {
    const { ex, chat, seen } = setup("ask");
    const control = new AbortController();
    const call = ex.executeAgentTool(name, args, control.signal);
    await Promise.resolve();
    expect(chat.state.items).toMatchObject([{ kind: "permission", state: "waiting" }]);
    control.abort();
    const answer = await call;
    expect(answer).toEqual(name === "echo" ? { error: CANCELLED_TEXT } : { ok: { behavior: "deny", message: CANCELLED_TEXT } });
    expect(chat.state.items).toEqual([]);
    expect(seen).toEqual([]);
    // Cancelled before it reached the window's tools: none of them starts.
    expect(await ex.executeAgentTool("echo", { a: 2 }, control.signal)).toEqual({ error: CANCELLED_TEXT });
    expect(seen).toEqual([]);
  });

  it("__approve answers through the chat's permission request", async () => {
    const { ex } = setup("all");
    expect(await ex.executeAgentTool("__approve", { tool_name: "Bash", input: { command: "ls" } })).toEqual({ ok: { behavior: "allow", updatedInput: { command: "ls" } } });
  });
});

describe("runApiTool", () => {
  function api(mode: "ask" | "kiv" | "all", stopped = false) {
    const s = setup(mode);
    const deps: ApiRunnerDeps = {
      list: () => apiToolList(s.tools),
      mode: () => mode,
      requestPermission: s.chat.requestPermission,
      stopped: () => stopped,
      execute: s.ex.executeAgentTool,
      screenshot: async (area) => ({ text: `Screenshot of Kiv Zova: ${area}`, image: "b64", error: false }),
      windowState: async () => "{}",
      session: "chat-main",
      client: () => "API · Anthropic",
    };
    return { ...s, deps };
  }

  it("the API list ends with window_state and screenshot", () => {
    const names = apiToolList(setup().tools).map((t) => [t.name, t.readOnly]);
    expect(names.slice(-3)).toEqual([
      ["nothing", false],
      ["window_state", false],
      ["screenshot", true],
    ]);
    expect(apiToolList(setup().tools, true).map((t) => t.name)).not.toContain("screenshot");
  });

  it.each([
    ["no_such", {}, { text: 'Unknown tool "no_such".', error: true }],
    ["nothing", {}, { text: "Done.", error: false }],
    ["plain_error", {}, { text: "That file is not open.", error: true }],
    ["echo", { a: 1 }, { text: '{"a":1,"_session":"chat-main","_client":"API · Anthropic"}', error: false }],
    ["screenshot", {}, { text: "Screenshot of Kiv Zova: window", image: "b64", error: false }],
  ])("%s in mode kiv", async (name, input, result) => {
    const { deps } = api("kiv");
    expect(await runApiTool(deps, name, input)).toMatchObject(result);
  });

  it("a result of 100,000 characters reaches the model as 40,000 and the note", async () => {
    const { deps } = api("kiv");
    const r = await runApiTool(deps, "long", {});
    expect(r.text.length).toBeLessThan(40_200);
    expect(r.text).toContain("[… 60000 more characters cut.");
  });

  it("mode ask asks for a changing tool, not a reading one; a stop ends the call", async () => {
    const { deps, chat } = api("ask");
    expect((await runApiTool(deps, "long", {})).error).toBe(false);
    expect(chat.state.items).toEqual([]);
    const call = runApiTool(deps, "echo", {});
    await Promise.resolve();
    const item = chat.state.items[0];
    expect(item).toMatchObject({ kind: "permission", tool: "mcp__kiv-code__echo" });
    if (item.kind === "permission") item.answer("deny");
    expect(await call).toMatchObject({ text: "The user denied it in Kiv Zova.", error: true });
    expect(await runApiTool(api("kiv", true).deps, "echo", {})).toMatchObject({ text: "Stopped by the user.", error: true });
  });
});

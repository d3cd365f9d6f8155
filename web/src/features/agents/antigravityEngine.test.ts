import { describe, expect, it } from "vitest";
import { createChat } from "./chat";
import { agyContentText, agyOption, agyToolName, createAntigravityEngine } from "./antigravityEngine";
import type { PermissionMode } from "../../base/agentChat";

const t = (key: string, values?: Record<string, unknown>) => (values ? `${key} ${JSON.stringify(values)}` : key);
const flush = async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
};

// A fake agent: answers each request the test scripts, records everything written.
function setup(mode: PermissionMode = "kiv", loadSession = false) {
  const chat = createChat({ windowLabel: "main", translate: t, errorText: (e) => (e instanceof Error ? e.message : String(e)), readMode: () => mode, writeMode: () => {} });
  const written: Record<string, any>[] = [];
  const log: string[] = [];
  let emit: (m: unknown) => void = () => {};
  let signIns = 0;
  const replies: Record<string, (params: any) => unknown> = {
    initialize: () => ({ protocolVersion: 1, agentCapabilities: { loadSession } }),
    "session/new": () => ({ sessionId: "agy-s1", models: { currentModelId: "m2", availableModels: [{ modelId: "m1", name: "One" }, { modelId: "m2", name: "Gemini 3 Pro" }] } }),
    "session/load": () => null,
  };
  const out = (o: unknown) => emit({ kind: "out", line: JSON.stringify(o) });
  const engine = createAntigravityEngine({
    chat,
    translate: t,
    windowLabel: "main",
    mcp: () => ({ url: "http://127.0.0.1:4000/mcp", token: "tok" }),
    ensureMcp: async () => {},
    mode: () => mode,
    folder: () => null,
    start: async (_id, program, args, _cwd, env, onEvent) => {
      log.push(`start ${program} ${args.join(" ")} ${env.length}`);
      emit = onEvent;
      return null;
    },
    write: async (_id, text) => {
      const m = JSON.parse(text);
      written.push(m);
      const reply = m.method && m.id !== undefined ? replies[m.method] : undefined;
      if (reply) queueMicrotask(() => out({ jsonrpc: "2.0", id: m.id, result: reply(m.params) }));
      return null;
    },
    closeInput: async () => null,
    stop: async () => void log.push("stop"),
    refreshSignIn: () => void signIns++,
    prompt: "PROMPT",
  });
  chat.engines.set("antigravity", engine.engine);
  chat.state.provider = "antigravity";
  const prompts = () => written.filter((m) => m.method === "session/prompt");
  const answer = (m: Record<string, any>, result: unknown) => out({ jsonrpc: "2.0", id: m.id, result });
  return { chat, engine, written, log, out, emit: (m: unknown) => emit(m), prompts, answer, replies, signIns: () => signIns };
}

describe("Antigravity's pieces", () => {
  it.each([
    [{ name: "mcp_kiv-code_read_file" }, "mcp__kiv-code__read_file"],
    [{ title: "Edit a.ts" }, "Edit a.ts"],
    [{}, "tool"],
  ])("tool name of %j", (call, name) => expect(agyToolName(call)).toBe(name));

  it.each([
    [[{ type: "content", content: { type: "text", text: "one" } }, { text: "two" }, { type: "diff", path: "/a.ts", newText: "x = 1" }], "one\ntwo\n/a.ts\nx = 1"],
    [null, ""],
  ])("content %#", (content, text) => expect(agyContentText(content)).toBe(text));

  const options = [
    { optionId: "o1", kind: "allow_once" },
    { optionId: "a1", kind: "allow_always" },
    { optionId: "r1", kind: "reject_once" },
  ];
  it.each([
    [options, true, false, "o1"],
    [options, true, true, "a1"],
    [options, false, false, "r1"],
    [[{ optionId: "a1", kind: "allow_always" }], true, false, "a1"],
    [[{ optionId: "r2", kind: "reject_always" }], false, true, "r2"],
    [[{ optionId: "r2", kind: "reject_always" }], true, false, null],
  ])("options %#", (opts, allowed, always, chosen) => expect(agyOption(opts, allowed, always)).toBe(chosen));
});

describe("an Antigravity conversation", () => {
  it("starts once, streams, fills tools, answers permissions (always on the next one) and keeps the process", async () => {
    const s = setup("ask");
    const sent = s.chat.sendMessage("hello");
    await flush();
    expect(s.log).toEqual(["start agy acp 0"]);
    const newSession = s.written.find((m) => m.method === "session/new")!;
    expect(newSession.params).toEqual({
      cwd: ".",
      mcpServers: [{ type: "http", name: "kiv-code", url: "http://127.0.0.1:4000/mcp", headers: [{ name: "Authorization", value: "Bearer tok" }, { name: "X-KivCode-Window", value: "main" }, { name: "X-KivCode-Ask", value: "1" }] }],
    });
    expect(s.chat.state.agySession).toBe("agy-s1");
    expect(s.chat.state.model).toBe("Gemini 3 Pro");
    const p1 = s.prompts()[0];
    expect(p1.params).toEqual({ sessionId: "agy-s1", prompt: [{ type: "text", text: "PROMPT\n\nhello" }] });
    const update = (u: unknown) => s.out({ jsonrpc: "2.0", method: "session/update", params: { sessionId: "agy-s1", update: u } });
    update({ sessionUpdate: "agent_message_chunk", content: { type: "text", text: "Read" } });
    update({ sessionUpdate: "agent_message_chunk", content: { type: "text", text: "ing." } });
    update({ sessionUpdate: "tool_call", toolCallId: "c1", title: "Read", name: "mcp_kiv-code_read_file", rawInput: { path: "/a" }, status: "pending" });
    s.out({ jsonrpc: "2.0", id: 0, method: "session/request_permission", params: { toolCall: { name: "read_file", rawInput: { path: "/a" } }, options: [{ optionId: "once", kind: "allow_once" }, { optionId: "always", kind: "allow_always" }, { optionId: "no", kind: "reject_once" }] } });
    await flush();
    const perm = s.chat.state.items.find((i) => i.kind === "permission")!;
    if (perm.kind === "permission") perm.answer("always");
    await flush();
    expect(s.written.at(-1)).toEqual({ jsonrpc: "2.0", id: 0, result: { outcome: { outcome: "selected", optionId: "always" } } });
    update({ sessionUpdate: "tool_call_update", toolCallId: "c1", status: "completed", content: [{ type: "content", content: { type: "text", text: "file text" } }] });
    update({ sessionUpdate: "tool_call", toolCallId: "c2", title: "Write", status: "failed" });
    s.answer(p1, { stopReason: "end_turn", usage: { totalTokens: 50 } });
    await sent;
    const items = s.chat.state.items;
    expect(items.map((i) => i.kind)).toEqual(["user", "assistant", "tool", "permission", "tool", "done"]);
    expect(items[1]).toMatchObject({ text: "Reading.", streaming: false });
    expect(items[2]).toMatchObject({ id: "agy-c1", name: "mcp__kiv-code__read_file", input: { path: "/a" }, result: "file text", error: false });
    expect(items[4]).toMatchObject({ name: "Write", error: true, result: "agent.chat.toolFailed" });
    expect(s.chat.state.usage?.tokens).toBe(50);

    // The next message goes to the same process; "always" picks allow_always without asking.
    const sent2 = s.chat.sendMessage("more");
    await flush();
    expect(s.log).toEqual(["start agy acp 0"]);
    const p2 = s.prompts()[1];
    expect(p2.params.prompt[0].text).toBe("more");
    s.out({ jsonrpc: "2.0", id: 1, method: "session/request_permission", params: { toolCall: { name: "read_file" }, options: [{ optionId: "once", kind: "allow_once" }, { optionId: "always", kind: "allow_always" }] } });
    await flush();
    expect(s.written.at(-1)).toEqual({ jsonrpc: "2.0", id: 1, result: { outcome: { outcome: "selected", optionId: "always" } } });
    s.answer(p2, { stopReason: "max_tokens" });
    await sent2;
    expect(s.chat.state.items.slice(-2).map((i) => i.kind)).toEqual(["notice", "done"]);
    expect(s.chat.state.items.at(-2)).toMatchObject({ level: "info", text: 'agent.chat.stopReason {"reason":"max_tokens"}' });
  });

  it("loads the known session after a restart when the agent can, ignoring the replayed updates", async () => {
    const s = setup("kiv", true);
    s.chat.state.agySession = "agy-old";
    s.replies["session/load"] = () => {
      s.out({ jsonrpc: "2.0", method: "session/update", params: { update: { sessionUpdate: "agent_message_chunk", content: { text: "old answer" } } } });
      return null;
    };
    const sent = s.chat.sendMessage("again");
    await flush();
    expect(s.written.find((m) => m.method === "session/load")?.params.sessionId).toBe("agy-old");
    expect(s.written.some((m) => m.method === "session/new")).toBe(false);
    const p = s.prompts()[0];
    expect(p.params).toMatchObject({ sessionId: "agy-old", prompt: [{ text: "again" }] });
    s.answer(p, { stopReason: "end_turn" });
    await sent;
    expect(s.chat.state.items.map((i) => i.kind)).toEqual(["user", "done"]);
  });

  it("stop cancels the session's turn; an exit fails what is pending and reads the sign-in", async () => {
    const s = setup();
    const sent = s.chat.sendMessage("long job");
    await flush();
    await s.chat.stopTurn();
    expect(s.written.at(-1)).toEqual({ jsonrpc: "2.0", method: "session/cancel", params: { sessionId: "agy-s1" } });
    s.answer(s.prompts()[0], { stopReason: "cancelled" });
    await sent;
    expect(s.chat.state.items.map((i) => i.kind)).toEqual(["user", "notice"]);

    const sent2 = s.chat.sendMessage("next");
    await flush();
    s.emit({ kind: "err", line: "fatal: token expired" });
    s.emit({ kind: "exit", zova: 1 });
    await sent2;
    expect(s.chat.state.items.at(-1)).toMatchObject({ kind: "notice", level: "error", text: 'agent.chat.endedCli {"name":"Antigravity CLI","detail":"fatal: token expired"}' });
    expect(s.chat.state.busy).toBe(false);
    expect(s.chat.state.running).toBe(false);
    expect(s.signIns()).toBe(1);
  });

  it("ensureAntigravitySession makes a session and ends the process again", async () => {
    const s = setup();
    expect(await s.engine.ensureAntigravitySession()).toBe("agy-s1");
    expect(s.log).toEqual(["start agy acp 0", "stop"]);
    expect(await s.engine.ensureAntigravitySession()).toBe("agy-s1");
    expect(s.log).toHaveLength(2);
  });
});

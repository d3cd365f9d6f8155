import { describe, expect, it } from "vitest";
import { createChat } from "./chat";
import { claudeArgs, createClaudeEngine, toolResultText } from "./claudeEngine";
import type { PermissionMode } from "../../base/agentChat";

const t = (key: string, values?: Record<string, unknown>) => (values ? `${key} ${JSON.stringify(values)}` : key);

function setup(mode: PermissionMode = "kiv") {
  const chat = createChat({ windowLabel: "main", translate: t, errorText: (e) => String(e), readMode: () => mode, writeMode: () => {} });
  const started: { args: string[]; cwd: string | null; env: [string, string][] }[] = [];
  const written: string[] = [];
  let emit: (m: unknown) => void = () => {};
  const engine = createClaudeEngine({
    chat,
    translate: t,
    mcpConfig: async () => "/run/kiv/mcp-main.json",
    ensureMcp: async () => {},
    mode: () => mode,
    folder: () => "/home/ana/proj",
    start: async (_id, _program, args, cwd, env, onEvent) => {
      started.push({ args, cwd, env });
      emit = onEvent;
      return null;
    },
    write: async (_id, text) => void written.push(text),
    stop: async () => null,
    refreshSignIn: () => {},
    prompt: "PROMPT",
  });
  chat.engines.set("claude", engine.engine);
  const out = (o: unknown) => emit({ kind: "out", line: JSON.stringify(o) });
  return { chat, started, written, out, emit: (m: unknown) => emit(m) };
}

describe("Claude Code's arguments", () => {
  it.each([
    ["kiv", null, ["--allowedTools", "mcp__kiv-code"]],
    ["all", "s-1", ["--permission-mode", "bypassPermissions", "--resume", "s-1"]],
    ["ask", null, []],
  ] as const)("mode %s, session %s", (mode, session, tail) => {
    const args = claudeArgs("/cfg.json", mode, session, "P");
    expect(args.slice(0, 13)).toEqual([
      "-p",
      "--input-format",
      "stream-json",
      "--output-format",
      "stream-json",
      "--verbose",
      "--include-partial-messages",
      "--mcp-config",
      "/cfg.json",
      "--permission-prompt-tool",
      "mcp__kiv-code__approve",
      "--append-system-prompt",
      "P",
    ]);
    expect(args.slice(13)).toEqual(tail);
  });
});

describe("a Claude Code turn", () => {
  it("streams text, shows a tool with its result and ends with a done item", async () => {
    const { chat, started, written, out } = setup();
    await chat.sendMessage("List the files");
    expect(started).toHaveLength(1);
    expect(started[0].cwd).toBe("/home/ana/proj");
    expect(started[0].env).toEqual([]);
    expect(JSON.parse(written[0])).toEqual({ type: "user", message: { role: "user", content: [{ type: "text", text: "List the files" }] } });
    out({ type: "system", subtype: "init", session_id: "sess-9", model: "claude-opus-5", mcp_servers: [{ name: "kiv-code", status: "connected" }] });
    out({ type: "stream_event", event: { type: "content_block_start", content_block: { type: "text", text: "" } } });
    out({ type: "stream_event", event: { type: "content_block_delta", delta: { type: "text_delta", text: "Looking" } } });
    out({ type: "stream_event", parent_tool_use_id: "x", event: { type: "content_block_delta", delta: { type: "text_delta", text: " (sub-agent)" } } });
    out({ type: "stream_event", event: { type: "content_block_delta", delta: { type: "text_delta", text: " now." } } });
    out({ type: "stream_event", event: { type: "content_block_stop" } });
    out({ type: "assistant", message: { content: [{ type: "text", text: "Looking now." }, { type: "tool_use", id: "tu1", name: "mcp__kiv-code__list_directory", input: { path: "." } }] } });
    out({ type: "assistant", message: { content: [{ type: "tool_use", id: "tu1", name: "mcp__kiv-code__list_directory", input: { path: "." } }, { type: "tool_use", id: "ts", name: "ToolSearch", input: {} }] } });
    out({ type: "user", message: { content: [{ type: "tool_result", tool_use_id: "tu1", content: [{ type: "text", text: "a.txt" }, { type: "image" }], is_error: false }] } });
    out({ type: "rate_limit_event", rate_limit_info: { utilization: 0.85, rateLimitType: "five_hour", status: "allowed" } });
    expect(chat.state.busy).toBe(true);
    out({ type: "result", subtype: "success", is_error: false, result: "ok" });
    const kinds = chat.state.items.map((i) => i.kind);
    expect(kinds).toEqual(["user", "assistant", "tool", "done"]);
    expect(chat.state.items[1]).toMatchObject({ text: "Looking now.", streaming: false });
    expect(chat.state.items[2]).toMatchObject({ id: "tu1", result: "a.txt\nagent.chat.image", error: false });
    expect(chat.state).toMatchObject({ sessionId: "sess-9", model: "claude-opus-5", busy: false, running: true });
    expect(chat.state.usage).toEqual({ utilization: 0.85, window: "five_hour", status: "allowed" });

    // The next message goes to the same process.
    await chat.sendMessage("Thanks");
    expect(started).toHaveLength(1);
    expect(written).toHaveLength(2);
  });

  it("reports an MCP server that did not connect, a failed result and an exit during a turn", async () => {
    const { chat, out, emit } = setup();
    await chat.sendMessage("Go");
    out({ type: "system", subtype: "init", session_id: "s", mcp_servers: [{ name: "kiv-code", status: "failed" }] });
    out({ type: "result", is_error: true, result: "Credit balance is too low" });
    await chat.sendMessage("Again");
    emit({ kind: "err", line: "fatal: something" });
    emit({ kind: "exit", zova: 1 });
    const notices = chat.state.items.filter((i) => i.kind === "notice").map((i) => (i as { text: string }).text);
    expect(notices).toEqual(['agent.chat.mcpNotConnected {"status":"failed"}', "Credit balance is too low", 'agent.chat.ended {"detail":"fatal: something"}']);
    expect(chat.state.running).toBe(false);
    expect(chat.state.busy).toBe(false);
  });

  it("a stop ends the process and the next message resumes the session", async () => {
    const { chat, started, out } = setup("all");
    await chat.sendMessage("Long job");
    out({ type: "system", subtype: "init", session_id: "sess-2" });
    await chat.stopTurn();
    expect(chat.state.busy).toBe(false);
    expect(chat.state.running).toBe(false);
    await chat.sendMessage("Go on");
    expect(started).toHaveLength(2);
    expect(started[1].args.slice(-2)).toEqual(["--resume", "sess-2"]);
  });
});

describe("tool results as text", () => {
  it.each([
    ["plain", "plain"],
    [[{ type: "text", text: "a" }, { type: "text", text: "b" }], "a\nb"],
    [null, ""],
  ])("%j → %j", (content, text) => expect(toolResultText(content, t)).toBe(text));
});

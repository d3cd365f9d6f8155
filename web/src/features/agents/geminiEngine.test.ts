import { describe, expect, it } from "vitest";
import { createChat } from "./chat";
import { createGeminiEngine, geminiArgs } from "./geminiEngine";
import type { PermissionMode } from "../../base/agentChat";

const t = (key: string, values?: Record<string, unknown>) => (values ? `${key} ${JSON.stringify(values)}` : key);

function setup(mode: PermissionMode = "kiv") {
  const chat = createChat({ windowLabel: "main", translate: t, errorText: (e) => String(e), readMode: () => mode, writeMode: () => {} });
  const started: { program: string; args: string[]; env: [string, string][] }[] = [];
  const written: string[] = [];
  const asks: boolean[] = [];
  let emit: (m: unknown) => void = () => {};
  let signIns = 0;
  const engine = createGeminiEngine({
    chat,
    translate: t,
    settingsFile: async (ask) => (asks.push(ask), "/run/kiv/gemini-main.json"),
    newId: () => "uuid-1",
    ensureMcp: async () => {},
    mode: () => mode,
    folder: () => "/home/ana/proj",
    start: async (_id, program, args, _cwd, env, onEvent) => {
      started.push({ program, args, env });
      emit = onEvent;
      return null;
    },
    write: async (_id, text) => void written.push(text),
    closeInput: async () => null,
    stop: async () => null,
    refreshSignIn: () => void signIns++,
    prompt: "PROMPT",
  });
  chat.engines.set("gemini", engine.engine);
  chat.state.provider = "gemini";
  const out = (o: unknown) => emit({ kind: "out", line: JSON.stringify(o) });
  return { chat, started, written, asks, out, emit: (m: unknown) => emit(m), signIns: () => signIns };
}

describe("Gemini CLI's arguments", () => {
  it.each([
    ["kiv", null, ["--session-id", "u"]],
    ["all", "s-1", ["--approval-mode", "yolo", "--resume", "s-1"]],
    ["ask", "s-2", ["--resume", "s-2"]],
  ] as const)("mode %s, session %s", (mode, session, tail) => {
    expect(geminiArgs(mode, session, "u")).toEqual(["--output-format", "stream-json", "--skip-trust", ...tail]);
  });
});

describe("a Gemini CLI turn", () => {
  it("streams the answer, fills tool cards, counts tokens and resumes the session", async () => {
    const s = setup("ask");
    await s.chat.sendMessage("hello");
    expect(s.asks).toEqual([true]);
    expect(s.started[0].env).toEqual([["GEMINI_CLI_SYSTEM_SETTINGS_PATH", "/run/kiv/gemini-main.json"]]);
    expect(s.written).toEqual(["PROMPT\n\nhello"]);
    s.out({ type: "init", session_id: "gs-1", model: "gemini-2.5-pro" });
    s.out({ type: "message", role: "user", content: "hello" });
    s.out({ type: "message", role: "assistant", content: "Look", delta: true });
    s.out({ type: "message", role: "assistant", content: "ing.", delta: true });
    s.out({ type: "tool_use", tool_name: "mcp_kiv-code_read_file", tool_id: "t1", parameters: { path: "/a" } });
    s.out({ type: "tool_use", tool_name: "run_shell_command", tool_id: "t2" });
    s.out({ type: "tool_result", tool_id: "t1", status: "success", output: "contents" });
    s.out({ type: "tool_result", tool_id: "t2", status: "error", output: "x", error: { type: "denied", message: "Denied by the user" } });
    s.out({ type: "error", severity: "warning", message: "Loop detected" });
    s.out({ type: "message", role: "assistant", content: "Done." });
    s.out({ type: "result", status: "success", stats: { total_tokens: 120 } });
    const items = s.chat.state.items;
    expect(items.map((i) => i.kind)).toEqual(["user", "assistant", "tool", "tool", "notice", "assistant", "done"]);
    expect(items[1]).toMatchObject({ text: "Looking.", streaming: false });
    expect(items[2]).toMatchObject({ id: "gemini-t1", name: "mcp_kiv-code_read_file", input: { path: "/a" }, result: "contents", error: false });
    expect(items[3]).toMatchObject({ input: {}, result: "Denied by the user", error: true });
    expect(items[4]).toMatchObject({ level: "info", text: "Loop detected" });
    expect(s.chat.state.geminiSession).toBe("gs-1");
    expect(s.chat.state.model).toBe("gemini-2.5-pro");
    expect(s.chat.state.usage?.tokens).toBe(120);
    s.emit({ kind: "exit", zova: 0 });
    expect(s.chat.state.items.filter((i) => i.kind === "done")).toHaveLength(1);

    await s.chat.sendMessage("more");
    expect(s.written[1]).toBe("more");
    expect(s.started[1].args.slice(-2)).toEqual(["--resume", "gs-1"]);
    s.out({ type: "result", status: "error", error: { message: "Quota exceeded" }, stats: { total_tokens: 5 } });
    expect(s.chat.state.items.slice(-2).map((i) => i.kind)).toEqual(["notice", "done"]);
    expect(s.chat.state.items.at(-2)).toMatchObject({ level: "error", text: "Quota exceeded" });
    expect(s.chat.state.usage?.tokens).toBe(125);
  });

  it.each([
    [0, ["user", "done"], 0],
    [41, ["user", "notice"], 1],
  ])("exit %i during a turn", async (code, kinds, signIns) => {
    const s = setup();
    await s.chat.sendMessage("hi");
    s.emit({ kind: "err", line: "Please set an Auth method" });
    s.emit({ kind: "exit", zova: code });
    expect(s.chat.state.items.map((i) => i.kind)).toEqual(kinds);
    if (code) expect(s.chat.state.items.at(-1)).toMatchObject({ text: 'agent.chat.endedCli {"name":"Gemini CLI","detail":"Please set an Auth method"}' });
    expect(s.chat.state.busy).toBe(false);
    expect(s.signIns()).toBe(signIns);
  });

  it("an error event with an empty message adds nothing", async () => {
    const s = setup();
    await s.chat.sendMessage("hi");
    s.out({ type: "error", severity: "error", message: "" });
    s.out({ type: "error", message: "Boom" });
    expect(s.chat.state.items.map((i) => i.kind)).toEqual(["user", "notice"]);
    expect(s.chat.state.items.at(-1)).toMatchObject({ level: "error", text: "Boom" });
  });
});

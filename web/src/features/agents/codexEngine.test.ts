import { describe, expect, it } from "vitest";
import { createChat } from "./chat";
import { CODEX_TOKEN_ENV, codexArgs, codexUsage, createCodexEngine } from "./codexEngine";
import type { PermissionMode } from "../../base/agentChat";

const t = (key: string, values?: Record<string, unknown>) => (values ? `${key} ${JSON.stringify(values)}` : key);

function setup(mode: PermissionMode = "kiv", limits: unknown = null) {
  const chat = createChat({ windowLabel: "main", translate: t, errorText: (e) => String(e), readMode: () => mode, writeMode: () => {} });
  const started: { program: string; args: string[]; cwd: string | null; env: [string, string][] }[] = [];
  const written: string[] = [];
  const log: string[] = [];
  let emit: (m: unknown) => void = () => {};
  let signIns = 0;
  const engine = createCodexEngine({
    chat,
    translate: t,
    windowLabel: "main",
    mcp: () => ({ url: "http://127.0.0.1:4000/mcp", token: "tok-secret" }),
    limits: async () => limits,
    ensureMcp: async () => {},
    mode: () => mode,
    folder: () => "/home/ana/proj",
    start: async (_id, program, args, cwd, env, onEvent) => {
      started.push({ program, args, cwd, env });
      log.push("start");
      emit = onEvent;
      return null;
    },
    write: async (_id, text) => void written.push(text),
    closeInput: async () => void log.push("close"),
    stop: async () => void log.push("stop"),
    refreshSignIn: () => void signIns++,
    prompt: "PROMPT",
  });
  chat.engines.set("codex", engine.engine);
  chat.state.provider = "codex";
  const out = (o: unknown) => emit({ kind: "out", line: JSON.stringify(o) });
  return { chat, started, written, log, out, emit: (m: unknown) => emit(m), signIns: () => signIns };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe("Codex's arguments", () => {
  const mcp = [
    "-c",
    'mcp_servers.kiv-code.url="http://h/mcp"',
    "-c",
    `mcp_servers.kiv-code.bearer_token_env_var="${CODEX_TOKEN_ENV}"`,
    "-c",
  ];
  it.each([
    ["kiv", null, ["exec", "--json", "--skip-git-repo-check"], '{ "X-KivCode-Window" = "w\\"1" }', ["-c", 'sandbox_mode="read-only"', "-"]],
    ["ask", null, ["exec", "--json", "--skip-git-repo-check"], '{ "X-KivCode-Window" = "w\\"1", "X-KivCode-Ask" = "1" }', ["-c", 'sandbox_mode="read-only"', "-"]],
    ["all", "th-9", ["exec", "resume", "--json", "--skip-git-repo-check"], '{ "X-KivCode-Window" = "w\\"1" }', ["--dangerously-bypass-approvals-and-sandbox", "th-9", "-"]],
  ] as const)("mode %s, thread %s", (mode, thread, head, headers, tail) => {
    expect(codexArgs("http://h/mcp", 'w"1', mode, thread)).toEqual([...head, ...mcp, `mcp_servers.kiv-code.http_headers=${headers}`, ...tail]);
  });
});

describe("Codex's limits", () => {
  it.each([
    [{ primary: { used_percent: 42.4, window_minutes: 300 }, secondary: { used_percent: 10, window_minutes: 10080 } }, [["agent.chat.window.hours {\"h\":5}", 42], ["agent.chat.window.week", 10]], 0.42],
    [{ primary: { used_percent: 7, window_minutes: 30 } }, [["30 min", 7]], 0.07],
    [{ primary: { window_minutes: 300 } }, null, 0],
    [null, null, 0],
  ])("%j", (limits, windows, utilization) => {
    const usage = codexUsage(limits, t);
    if (!windows) return expect(usage).toBeNull();
    expect(usage?.windows.map((w) => [w.label, w.pct])).toEqual(windows);
    expect(usage?.utilization).toBe(utilization);
  });
});

describe("a Codex turn", () => {
  it("starts one process per message, token in the environment, and resumes the thread", async () => {
    const s = setup("kiv", { primary: { used_percent: 20, window_minutes: 300 } });
    await s.chat.sendMessage("hello");
    expect(s.started[0].program).toBe("codex");
    expect(s.started[0].cwd).toBe("/home/ana/proj");
    expect(s.started[0].env).toEqual([[CODEX_TOKEN_ENV, "tok-secret"]]);
    expect(s.started[0].args.join(" ")).not.toContain("tok-secret");
    expect(s.written).toEqual(["PROMPT\n\nhello"]);
    expect(s.log).toEqual(["start", "close"]);
    s.out({ type: "thread.started", thread_id: "th-1" });
    s.out({ type: "item.started", item: { id: "item_1", type: "mcp_tool_call", server: "kiv-code", tool: "read_file", arguments: { path: "/a" }, status: "in_progress" } });
    s.emit({ kind: "out", line: "not json" });
    s.out({ type: "item.completed", item: { id: "item_1", type: "mcp_tool_call", server: "kiv-code", tool: "read_file", arguments: { path: "/a" }, result: { content: [{ type: "text", text: "one" }, { type: "text", text: "two" }] } } });
    s.out({ type: "item.started", item: { id: "item_2", type: "command_execution", command: "make", status: "in_progress" } });
    s.out({ type: "item.completed", item: { id: "item_2", type: "command_execution", command: "make", aggregated_output: "make: *** Error 2", exit_code: 2 } });
    s.out({ type: "item.completed", item: { id: "item_3", type: "file_change", changes: [{ path: "/a", kind: "update" }] } });
    s.out({ type: "item.completed", item: { id: "item_4", type: "error", message: "Codex is ignoring the flag" } });
    s.out({ type: "item.completed", item: { id: "item_5", type: "agent_message", text: "All **done**." } });
    s.out({ type: "turn.completed", usage: { input_tokens: 10 } });
    await flush();
    const items = s.chat.state.items;
    expect(items.map((i) => i.kind)).toEqual(["user", "tool", "tool", "tool", "assistant", "done"]);
    expect(items[1]).toMatchObject({ id: "codex-item_1", name: "mcp__kiv-code__read_file", input: { path: "/a" }, result: "one\ntwo", error: false });
    expect(items[2]).toMatchObject({ name: "shell", input: "make", result: "make: *** Error 2", error: true });
    expect(items[3]).toMatchObject({ name: "edit", result: '[\n {\n  "path": "/a",\n  "kind": "update"\n }\n]', error: false });
    expect(items[4]).toMatchObject({ text: "All **done**.", streaming: false });
    expect(s.chat.state.busy).toBe(false);
    expect(s.chat.state.codexThread).toBe("th-1");
    expect(s.chat.state.usage?.utilization).toBe(0.2);
    s.emit({ kind: "exit", zova: 0 });
    expect(s.chat.state.running).toBe(false);
    expect(s.chat.state.items.filter((i) => i.kind === "done")).toHaveLength(1);

    await s.chat.sendMessage("again");
    expect(s.written[1]).toBe("again");
    expect(s.started[1].args.slice(0, 2)).toEqual(["exec", "resume"]);
    expect(s.started[1].args.slice(-2)).toEqual(["th-1", "-"]);
  });

  it.each([
    ["turn.failed", { type: "turn.failed", error: { message: "quota exceeded" } }, "quota exceeded"],
    ["error", { type: "error", message: "stream broke" }, "stream broke"],
    ["item error", { type: "item.completed", item: { id: "x", type: "error", message: "model refused" } }, "model refused"],
  ])("%s becomes an error notice", async (_name, event, text) => {
    const s = setup();
    await s.chat.sendMessage("hi");
    s.out(event);
    expect(s.chat.state.items.at(-1)).toMatchObject({ kind: "notice", level: "error", text });
  });

  it.each([
    [0, "done", 0],
    [1, "notice", 1],
  ])("exit %i during a turn", async (code, kind, signIns) => {
    const s = setup();
    await s.chat.sendMessage("hi");
    s.emit({ kind: "err", line: "Reading additional input from stdin..." });
    s.emit({ kind: "err", line: "error: not logged in" });
    s.emit({ kind: "exit", zova: code });
    const last = s.chat.state.items.at(-1)!;
    expect(last.kind).toBe(kind);
    if (kind === "notice") expect(last).toMatchObject({ text: 'agent.chat.endedCli {"name":"Codex","detail":"error: not logged in"}' });
    expect(s.chat.state.busy).toBe(false);
    expect(s.signIns()).toBe(signIns);
  });

  it("stop ends the process and ignores its late events", async () => {
    const s = setup();
    await s.chat.sendMessage("hi");
    s.out({ type: "thread.started", thread_id: "th-2" });
    await s.chat.stopTurn();
    expect(s.log).toContain("stop");
    s.emit({ kind: "exit", zova: 143 });
    s.out({ type: "item.completed", item: { id: "m", type: "agent_message", text: "late" } });
    expect(s.chat.state.items.map((i) => i.kind)).toEqual(["user", "notice"]);
    expect(s.chat.state.busy).toBe(false);
    expect(s.chat.state.codexThread).toBe("th-2");
  });
});

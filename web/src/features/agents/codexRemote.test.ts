import { describe, expect, it } from "vitest";
import { createChat } from "./chat";
import { CODEX_TOKEN_ENV, codexRemoteArgs, createCodexRemote, projectKey } from "./codexEngine";
import type { PermissionMode } from "../../base/agentChat";

const t = (key: string, values?: Record<string, unknown>) => (values ? `${key} ${JSON.stringify(values)}` : key);
const flush = async () => {
  for (let i = 0; i < 10; i++) await new Promise((r) => setTimeout(r, 0));
};

type Msg = { jsonrpc?: string; id?: number; method?: string; params?: Record<string, unknown> };

/**
 * A Codex app server in miniature: answers each request with `answers[method]` (a function of the
 * params, or an error object under `error`), records everything written to it.
 */
function setup(opts: { mode?: PermissionMode; folders?: string[]; answers?: Record<string, (p: Record<string, unknown>) => unknown> } = {}) {
  const chat = createChat({ windowLabel: "main", translate: t, errorText: (e) => String(e), readMode: () => opts.mode ?? "kiv", writeMode: () => {} });
  const started: { id: string; program: string; args: string[]; env: [string, string][] }[] = [];
  const sent: Msg[] = [];
  const log: string[] = [];
  let emit: (m: unknown) => void = () => {};
  let follow: (m: unknown) => void = () => {};
  let clock = 1_000_000;
  const answers: Record<string, (p: Record<string, unknown>) => unknown> = {
    initialize: () => ({ userAgent: "codex" }),
    "remoteControl/enable": () => ({ status: "connecting", serverName: "ana-laptop", installationId: "i1" }),
    "project/list": () => ({ data: [{ id: "p1", name: "old", roots: [{ path: "/home/ana/Old/" }] }] }),
    "project/create": () => ({}),
    ...opts.answers,
  };
  const out = (o: unknown) => emit({ kind: "out", line: JSON.stringify(o) });
  const remote = createCodexRemote({
    chat,
    translate: t,
    windowLabel: "main",
    ensureMcp: async () => void log.push("mcp"),
    mode: () => opts.mode ?? "kiv",
    folder: () => "/home/ana/proj",
    folders: () => opts.folders ?? ["/home/ana/proj", "/home/ana/old"],
    mcp: () => ({ url: "http://127.0.0.1:4000/mcp", token: "tok-secret" }),
    start: async (id, program, args, _cwd, env, onEvent) => {
      started.push({ id, program, args, env });
      emit = onEvent;
      return null;
    },
    write: async (_id, text) => {
      const m = JSON.parse(text) as Msg;
      sent.push(m);
      const answer = m.method && m.id !== undefined ? answers[m.method] : undefined;
      if (answer) {
        const result = answer(m.params ?? {}) as { error?: unknown };
        queueMicrotask(() => out(result && typeof result === "object" && "error" in result ? { id: m.id, error: result.error } : { id: m.id, result }));
      }
    },
    stop: async () => void log.push("stop"),
    follow: async (onEvent) => {
      log.push("follow");
      follow = onEvent;
    },
    unfollow: async () => void log.push("unfollow"),
    now: () => clock,
  });
  return {
    chat,
    remote,
    started,
    sent,
    log,
    out,
    emit: (m: unknown) => emit(m),
    logLine: (thread: string, record: unknown) => follow({ thread, line: JSON.stringify(record) }),
    tick: (ms: number) => (clock += ms),
  };
}

describe("Codex Remote Control's arguments", () => {
  it.each([
    ["kiv", []],
    ["ask", []],
    ["all", ["-c", 'approval_policy="never"', "-c", 'sandbox_mode="danger-full-access"']],
  ] as const)("mode %s", (mode, tail) => {
    const args = codexRemoteArgs("http://h/mcp", "main", mode);
    expect(args[0]).toBe("app-server");
    // Never the ask header: the phone's user answers in Codex, not in this window.
    expect(args).toContain('mcp_servers.kiv-code.http_headers={ "X-KivCode-Window" = "main" }');
    expect(args.slice(7)).toEqual(tail);
  });

  it.each([
    ["/home/Ana/Proj/", "/home/ana/proj"],
    ["C:\\Users\\Ana\\proj\\", "c:/users/ana/proj"],
    ["/", ""],
  ])("project key of %s", (path, key) => expect(projectKey(path)).toBe(key));
});

describe("Codex Remote Control", () => {
  it("starts the app server, shakes hands, follows the logs and registers the missing folders", async () => {
    const s = setup({ folders: ["/home/ana/proj", "/home/ana/old", "/home/ana/proj/"] });
    await s.remote.startCodexRemote();
    expect(s.started).toHaveLength(1);
    expect(s.started[0]).toMatchObject({ id: "chat-main-rc", program: "codex", env: [[CODEX_TOKEN_ENV, "tok-secret"]] });
    expect(s.started[0].args.join(" ")).not.toContain("tok-secret");
    expect(s.sent.map((m) => m.method)).toEqual(["initialize", "initialized", "remoteControl/enable", "project/list", "project/create"]);
    expect(s.sent.every((m) => m.jsonrpc === "2.0")).toBe(true);
    expect(s.sent[0].params).toEqual({ clientInfo: { name: "kiv-code", title: "Kiv Zova", version: "1" }, capabilities: { experimentalApi: true, requestAttestation: false } });
    expect(s.sent[1].id).toBeUndefined();
    expect(s.sent[2].params).toEqual({ ephemeral: true });
    expect(s.sent[3].params).toEqual({ limit: 500 });
    // "/home/ana/old" is "/home/ana/Old/" already; "/home/ana/proj/" is the first folder again.
    expect(s.sent[4].params).toEqual({ name: "proj", roots: [{ path: "/home/ana/proj" }], idempotencyKey: "kiv-code:/home/ana/proj" });
    expect(s.log).toEqual(["mcp", "follow"]);
    expect(s.chat.state.codexRc).toEqual({ status: "starting", server: "ana-laptop" });
    expect(s.chat.state.remoteRunning).toBe(false);

    s.out({ method: "remoteControl/status/changed", params: { status: "connected", serverName: "ana-desk", installationId: "i1" } });
    expect(s.chat.state.codexRc).toEqual({ status: "connected", server: "ana-desk" });
    expect(s.chat.state.remoteRunning).toBe(true);
    expect(s.chat.state.remoteProvider).toBe("codex");

    // Already running: nothing more.
    await s.remote.startCodexRemote();
    expect(s.started).toHaveLength(1);
  });

  it("two starts at once make one process", async () => {
    const s = setup();
    await Promise.all([s.remote.startCodexRemote(), s.remote.startCodexRemote()]);
    expect(s.started).toHaveLength(1);
  });

  it("a failing folder registration does not stop the remote control", async () => {
    const s = setup({ answers: { "project/list": () => ({ error: { code: -32601, message: "unknown method" } }) } });
    await s.remote.startCodexRemote();
    expect(s.chat.state.codexRc?.status).toBe("starting");
    expect(s.log).not.toContain("stop");
  });

  it("a refused handshake stops the process and raises", async () => {
    const s = setup({ answers: { "remoteControl/enable": () => ({ error: { code: -32600, message: "remote control needs a ChatGPT sign-in" } }) } });
    await expect(s.remote.startCodexRemote()).rejects.toThrow("remote control needs a ChatGPT sign-in");
    expect(s.log).toContain("stop");
    expect(s.chat.state.codexRc).toBeNull();
    // The exit that follows the asked-for stop is no failure of its own.
    s.emit({ kind: "exit", zova: 143 });
    expect(s.chat.state.items).toEqual([]);
  });

  it("pairs with a manual code and asks whether it was claimed", async () => {
    let claimed = false;
    const s = setup({
      answers: {
        "remoteControl/pairing/start": (p) => (p.manualCode === true ? { pairingCode: "QR-TOKEN", manualPairingCode: "AB12-CD34", expiresAt: 1_900_000_000, environmentId: "e" } : { error: { message: "no manual" } }),
        "remoteControl/pairing/status": () => ({ claimed }),
      },
    });
    await s.remote.startCodexRemote();
    const pairing = await s.remote.startCodexPairing();
    expect(pairing).toEqual({ code: "QR-TOKEN", manual: "AB12-CD34", expires: 1_900_000_000_000 });
    expect(await s.remote.codexPairingClaimed(pairing)).toBe(false);
    claimed = true;
    expect(await s.remote.codexPairingClaimed(pairing)).toBe(true);
    expect(s.sent.filter((m) => m.method === "remoteControl/pairing/status").map((m) => m.params)).toEqual([{ manualPairingCode: "AB12-CD34" }, { manualPairingCode: "AB12-CD34" }]);
    expect(await s.remote.codexPairingClaimed({ code: "QR-TOKEN", manual: null })).toBe(true);
    expect(s.sent.at(-1)?.params).toEqual({ pairingCode: "QR-TOKEN" });
  });

  it("a pairing answer without a code fails", async () => {
    const s = setup({ answers: { "remoteControl/pairing/start": () => ({ expiresAt: 1 }) } });
    await s.remote.startCodexRemote();
    await expect(s.remote.startCodexPairing()).rejects.toThrow("agent.chat.noDetail");
  });

  it("mirrors what the phone does into the chat", async () => {
    const s = setup();
    await s.remote.startCodexRemote();
    s.logLine("th-1", { type: "session_meta", payload: { id: "th-1" } });
    s.logLine("th-1", { type: "event_msg", payload: { type: "task_started" } });
    s.logLine("th-1", { type: "event_msg", payload: { type: "item_completed", item: { type: "UserMessage", id: "u1", content: [{ type: "text", text: "open the" }, { type: "text", text: "readme" }] } } });
    s.logLine("th-1", { type: "event_msg", payload: { type: "item_completed", item: { type: "UserMessage", id: "u2", content: [] } } });
    s.logLine("th-1", { type: "event_msg", payload: { type: "item_completed", item: { type: "McpToolCall", id: "t1", server: "kiv-code", tool: "open_file", arguments: { path: "README.md" }, result: { content: [{ type: "text", text: "Opened." }] }, status: "completed" } } });
    s.logLine("th-1", { type: "event_msg", payload: { type: "item_completed", item: { type: "CommandExecution", id: "t2", command: "false", aggregatedOutput: "", status: "failed" } } });
    s.logLine("th-1", { type: "event_msg", payload: { type: "item_completed", item: { type: "FileChange", id: "t3", changes: { "/a": { type: "add" } }, status: "completed" } } });
    s.logLine("th-1", { type: "event_msg", payload: { type: "item_completed", item: { type: "DynamicToolCall", id: "t4", arguments: {}, error: { message: "refused" } } } });
    s.logLine("th-1", { type: "event_msg", payload: { type: "item_completed", item: { type: "AgentMessage", id: "a1", content: [{ type: "text", text: "Opened the README." }] } } });
    s.tick(4_400);
    s.logLine("th-1", { type: "event_msg", payload: { type: "task_complete" } });
    s.logLine("th-2", { type: "event_msg", payload: { type: "task_complete" } });
    const items = s.chat.state.items;
    expect(items.map((i) => i.kind)).toEqual(["user", "tool", "tool", "tool", "tool", "assistant", "done", "done"]);
    expect(items[0]).toMatchObject({ text: "open the\nreadme", remote: true });
    expect(items[1]).toMatchObject({ id: "rc-t1", name: "mcp__kiv-code__open_file", input: { path: "README.md" }, result: "Opened.", error: false });
    expect(items[2]).toMatchObject({ name: "shell", input: "false", error: true });
    expect(items[3]).toMatchObject({ name: "edit", result: '{\n "/a": {\n  "type": "add"\n }\n}', error: false });
    expect(items[4]).toMatchObject({ name: "tool", result: "refused", error: true });
    expect(items[5]).toMatchObject({ text: "Opened the README.", streaming: false });
    expect(items[6]).toMatchObject({ seconds: 4 });
    expect(items[7]).toMatchObject({ seconds: 0 });
  });

  it.each([
    ["ends by itself", false, true],
    ["is turned off", true, false],
  ])("when the app server %s", async (_name, stopFirst, noticed) => {
    const s = setup();
    await s.remote.startCodexRemote();
    s.out({ method: "remoteControl/status/changed", params: { status: "connected", serverName: "ana-desk" } });
    s.emit({ kind: "err", line: "\x1b[31mERROR\x1b[0m token expired" });
    s.emit({ kind: "err", line: "Codex is ignoring the flag --foo" });
    s.emit({ kind: "err", line: "the option x is ignored." });
    s.out({ method: "remoteControl/status/changed", params: { status: "errored", serverName: "ana-desk" } });
    // A request the process never answers.
    const waiting = s.remote.codexPairingClaimed({ code: "c", manual: null }).catch((e: Error) => e.message);
    if (stopFirst) await s.remote.stopCodexRemote();
    s.emit({ kind: "exit", zova: stopFirst ? 143 : 1 });
    await flush();
    expect(await waiting).toBe("agent.rc.codexEnded");
    expect(s.chat.state.codexRc).toBeNull();
    expect(s.chat.state.remoteRunning).toBe(false);
    expect(s.chat.state.remoteProvider).toBeNull();
    expect(s.log).toContain("unfollow");
    const notices = s.chat.state.items.filter((i) => i.kind === "notice");
    if (!noticed) return expect(notices).toEqual([]);
    expect(notices).toEqual([
      expect.objectContaining({ level: "error", text: `agent.chat.endedCli ${JSON.stringify({ name: "Codex Remote Control", detail: "ERROR token expired\nagent.rc.codexErrored" })}` }),
    ]);
  });
});

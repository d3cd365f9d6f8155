import { beforeEach, describe, expect, it, vi } from "vitest";

type Tab = Record<string, unknown> & { key: number; status: string };

const m = vi.hoisted(() => ({
  terminals: [] as Tab[],
  active: null as number | null,
  typed: [] as [number, string][],
  audits: [] as unknown[],
  live: new Set<string>(),
  states: new Map<string, { state: string; error: string | null; home: string | null }>(),
  connect: vi.fn(async (_id: string): Promise<string | null> => null),
  scripts: [] as { name: string; rel: string; path: string; description: string; lines: number }[],
  sessions: [] as unknown[],
  save: vi.fn(),
}));

vi.mock("../../../platform/backend", () => ({
  backend: { terminalLocalSessions: async () => m.sessions, sshPersistentSessions: async () => m.sessions, sshHasSecret: async () => false },
}));
vi.mock("../../../platform/settings", () => ({ currentSettings: { value: {} } }));
vi.mock("../../../workbench", () => ({ remoteConnections: () => ({ isLive: (id: string) => m.live.has(id) }), workbenchState: { bottomTool: "terminal" } }));
vi.mock("../../terminal", async () => ({
  cleanPersistentName: (await import("../../terminal/model")).cleanPersistentName,
  newPersistentName: (await import("../../terminal/model")).newPersistentName,
  terminals: m.terminals,
  activeTerminal: () => m.terminals.find((t) => t.key === m.active),
  cursorLine: () => ({ before: "$ ", abs: 0, alternate: false, above: "" }),
  hasTerminalView: () => true,
  showTerminal: (key: number) => (m.active = key),
  typeInto: (key: number, text: string) => (m.typed.push([key, text]), true),
  terminalTail: () => "screen",
  endPersistentTerminal: async () => {},
  fetchProfiles: async () => ({ default: "bash", profiles: [{ id: "bash", name: "Bash", kind: "shell", pathStyle: "unix", program: "/bin/bash" }] }),
  newTerminal: vi.fn(),
  openPersistentTerminal: vi.fn(),
  markCursor: () => null,
  onTerminalOutput: () => () => {},
  shellExit: () => ({ code: null, seq: 0, integrated: false }),
  clearShellExit: () => {},
  submitLine: () => true,
  textBetween: () => null,
  closeTerminal: (key: number) => m.terminals.splice(m.terminals.findIndex((t) => t.key === key), 1),
}));
vi.mock("../../batches", () => ({
  batchRuns: new Map(),
  EXIT_HOOK: "hook",
  batchStore: { loaded: true, scripts: m.scripts, runs: [], folder: { path: "/b", internal: true }, error: null },
  loadBatchStore: async () => {},
  saveNamedBatch: m.save,
  startBatch: async () => null,
  batchLogText: () => "",
  writeAgentAudit: async (_args: unknown, entry: unknown) => (m.audits.push(entry), "/logs/a.log"),
  isExists: (e: unknown) => (e as { zova?: string })?.zova === "fs.exists",
  readBatchFile: async (path: string) => `text of ${path}`,
}));
vi.mock("../../ssh", () => ({
  connectedServers: m.live,
  connectionState: (id: string) => m.states.get(id) ?? { state: "idle", error: null, home: null },
  connectionsStore: { loaded: true, list: [{ id: "c1", name: "Box", user: "u", host: "h", port: 22, auth: "key", group: "", readOnly: false, remotePath: "" }] },
  connectServer: m.connect,
  disconnectServer: async () => {},
  loadConnections: async () => {},
}));

import { createExecutor } from "../executor";
import { terminalTools } from "./terminals";

const ex = createExecutor({ tools: terminalTools, requestPermission: async () => ({ behavior: "allow" }), hasText: () => false, translate: (k) => k });
const run = (name: string, args: Record<string, unknown> = {}) => ex.executeAgentTool(name, args);
const tab = (key: number, fields: Record<string, unknown> = {}): Tab => ({
  key,
  profile: "bash",
  name: "bash",
  customTitle: null,
  kind: "shell",
  cwd: "/p",
  cwdNow: null,
  status: "running",
  exitZova: null,
  activity: false,
  error: null,
  remote: null,
  persist: null,
  group: null,
  dropped: false,
  ...fields,
});

beforeEach(() => {
  m.terminals.splice(0, m.terminals.length, tab(1), tab(2, { persist: { tool: "tmux", name: "kivcode_build" }, name: "Bash · kivcode_build" }));
  m.active = 1;
  m.typed.length = m.audits.length = 0;
  m.live.clear();
  m.states.clear();
  m.connect.mockReset().mockResolvedValue(null);
  m.scripts.splice(0, m.scripts.length, { name: "Deploy", rel: "deploy", path: "/b/deploy.sh", description: "", lines: 2 });
  m.sessions = [{ name: "kivcode_build", tool: "tmux", attached: true, created: 0 }];
  m.save.mockReset();
});

describe("argument checks and errors", () => {
  it.each([
    ["run_command", {}, 'Missing "command".'],
    ["run_command", { command: "ls", terminal: 99 }, "No terminal 99. Use list_terminals."],
    ["read_terminal", { terminal: "7" }, "No terminal 7. Use list_terminals."],
    ["send_to_terminal", {}, "Give text or keys."],
    ["send_to_terminal", { keys: ["enter", "F5"] }, 'Unknown key "F5". Use enter, tab, escape, backspace, space, up, down, left, right, home, end, pageup, pagedown, delete or ctrl+<letter>.'],
    ["close_terminal", {}, 'Missing "terminal".'],
    ["close_terminal", { terminal: "x" }, 'Missing "terminal".'],
    ["list_persistent_sessions", {}, "Give server or profile."],
    ["open_persistent_terminal", {}, "Give server or profile."],
    ["open_persistent_terminal", { profile: "bash", name: "!!!" }, '"!!!" is not a valid session name.'],
    ["end_persistent_terminal", { name: "build" }, "Give terminal, or server/profile and name."],
    ["end_persistent_terminal", { profile: "bash" }, "Give terminal, or server/profile and name."],
    ["end_persistent_terminal", { terminal: 1 }, "Terminal 1 is not a persistent session (close_tab closes it)."],
    ["end_persistent_terminal", { profile: "bash", name: "ghost" }, 'No session "ghost" there.'],
    ["connect_server", {}, 'Missing "connection".'],
    ["connect_server", { connection: "c1" }, "Not connected (cancelled, or the server refused)."],
    ["open_terminal", { server: "c1" }, "Not connected to c1 (cancelled, or the server refused)."],
    ["run_command", { command: "ls", server: "c1" }, "Not connected to c1 (cancelled, or the server refused)."],
    ["read_batch", { name: "nope" }, 'No batch named "nope".'],
    ["read_batch", {}, 'Missing "name".'],
    ["save_batch", { name: "x" }, 'Missing "commands".'],
    ["run_batch", {}, 'Missing "name".'],
  ])("%s %j fails %j", async (name, args, error) => expect(await run(name, args)).toEqual({ error }));

  it("tells which terminal is missing, has failed, or that none is open", async () => {
    m.terminals[0].status = "failed";
    m.terminals[0].error = "no such shell";
    expect(await run("send_to_terminal", { terminal: 1, text: "x" })).toEqual({ error: "Terminal 1 is failed: no such shell." });
    m.terminals.splice(0);
    m.active = null;
    expect(await run("read_terminal")).toEqual({ error: "No terminal open. Use open_terminal." });
    expect(await run("send_to_terminal", { text: "x" })).toEqual({ error: "No terminal open. Use open_terminal." });
  });

  it("a connection's own error text wins over the general one", async () => {
    m.states.set("c1", { state: "error", error: "Permission denied (publickey).", home: null });
    expect(await run("connect_server", { connection: "c1" })).toEqual({ error: "Permission denied (publickey)." });
    expect(await run("list_persistent_sessions", { server: "c1" })).toEqual({ error: "Permission denied (publickey)." });
  });

  it("save_batch refuses an existing name without overwrite and passes overwrite on", async () => {
    m.save.mockRejectedValueOnce({ zova: "fs.exists", message: "exists" });
    expect(await run("save_batch", { name: "Deploy", commands: "ls" })).toEqual({ error: "A batch with that name exists: pass overwrite: true to replace it." });
    m.save.mockResolvedValueOnce({ name: "Deploy", rel: "deploy", path: "/b/deploy.sh" });
    expect(await run("save_batch", { name: "Deploy", commands: "ls", description: "d", overwrite: true })).toEqual({ ok: { saved: { name: "Deploy", rel: "deploy", path: "/b/deploy.sh" } } });
    expect(m.save).toHaveBeenLastCalledWith("Deploy", "d", "ls", true);
  });
});

describe("answers", () => {
  it("describes the terminals and sums them up", async () => {
    m.terminals[0].activity = true;
    const r = (await run("list_terminals")) as { ok: { summary: Record<string, unknown>; terminals: Record<string, unknown>[] } };
    expect(r.ok.summary).toMatchObject({ open: 2, running: 2, on_this_computer: 2, active_terminal: 1, panel_open: true });
    expect(r.ok.terminals[0]).toEqual({
      terminal: 1,
      title: "bash",
      shell: "shell",
      where: "this computer",
      status: "running",
      status_meaning: "running (shell ready)",
      error: null,
      folder: "/p",
      persistent: null,
      active: true,
      new_output: true,
    });
    expect(r.ok.terminals[1].persistent).toBe('tmux session "kivcode_build" (survives closing the tab)');
  });

  it("types text then keys as typed input and writes the keys to the audit log", async () => {
    const r = await run("send_to_terminal", { terminal: "2", text: "y", keys: ["Enter", "ctrl+c"], _session: "s1" });
    expect(r).toEqual({ ok: { terminal: 2, sent: true, screen_end: "screen" } });
    expect(m.typed).toEqual([[2, "y\r\x03"]]);
    expect(m.audits).toEqual([{ kind: "keys", terminal: 2, input: "y [Enter, ctrl+c]", output: "screen" }]);
  });

  it("reuses the active terminal that fits, finds sessions, reads batches by name in any case, closes terminals", async () => {
    expect(await run("open_terminal")).toMatchObject({ ok: { terminal: 1, reused: true } });
    expect(await run("list_persistent_sessions", { profile: "bash" })).toEqual({
      ok: [{ name: "kivcode_build", tool: "tmux", someone_in_it: true, started: null, terminal: 2 }],
    });
    expect(await run("read_batch", { name: "DEPLOY" })).toEqual({ ok: "text of /b/deploy.sh" });
    expect(await run("read_batch", { log: "/b/logs/x.log" })).toEqual({ ok: "text of /b/logs/x.log" });
    expect(await run("close_terminal", { terminal: "1" })).toEqual({ ok: { closed: 1 } });
    expect(m.terminals.map((t) => t.key)).toEqual([2]);
    expect(await run("list_terminal_profiles")).toEqual({ ok: { default: "bash", profiles: [{ profile: "bash", name: "Bash", kind: "shell" }] } });
  });

  it("lists connections with their address, vault and state; connect_server gives the files path", async () => {
    m.live.add("c1");
    m.states.set("c1", { state: "connected", error: null, home: "/home/u" });
    expect(await run("list_connections")).toEqual({
      ok: [{ id: "c1", name: "Box", address: "u@h:22", auth: "key", secret_in_vault: false, read_only: false, state: "connected", home: "/home/u" }],
    });
    m.connect.mockResolvedValueOnce("/home/u");
    expect(await run("connect_server", { connection: "c1" })).toEqual({ ok: { connection: "c1", home: "/home/u", files: "ssh://c1/home/u" } });
  });
});

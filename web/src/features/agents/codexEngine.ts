/**
 * Codex answering the chat: one `codex exec --json` process per message, the conversation resumed
 * by its thread id, pointed at the editor's MCP server.
 */
import type { ChatItem, PermissionMode, Translate } from "../../base/agentChat";
import type { Chat } from "./chat";
import { CLI_CHAT_PROMPT, cliChatEngine, createCliProcess, createTurnItems, exitOfTurn, jsonLine, ringDetail, type CliProcessDeps } from "./cliEngine";

/** The environment variable through which Codex gets the MCP token (kept out of the process list). */
export const CODEX_TOKEN_ENV = "KIV_CODE_MCP_TOKEN";

export interface CodexDeps extends CliProcessDeps {
  windowLabel: string;
  /** The running MCP server's address and token. */
  mcp(): { url: string; token: string };
  limits(thread: string): Promise<unknown>;
}

/** The MCP options of a Codex run; the token itself travels in the environment. */
export function codexMcpArgs(url: string, windowLabel: string, ask: boolean): string[] {
  const headers = [`"X-KivCode-Window" = ${JSON.stringify(windowLabel)}`];
  if (ask) headers.push(`"X-KivCode-Ask" = "1"`);
  return [
    "-c",
    `mcp_servers.kiv-code.url=${JSON.stringify(url)}`,
    "-c",
    `mcp_servers.kiv-code.bearer_token_env_var=${JSON.stringify(CODEX_TOKEN_ENV)}`,
    "-c",
    `mcp_servers.kiv-code.http_headers={ ${headers.join(", ")} }`,
  ];
}

export function codexArgs(url: string, windowLabel: string, mode: PermissionMode, thread: string | null): string[] {
  const modeArgs = mode === "all" ? ["--dangerously-bypass-approvals-and-sandbox"] : ["-c", 'sandbox_mode="read-only"'];
  const head = thread ? ["exec", "resume", "--json", "--skip-git-repo-check"] : ["exec", "--json", "--skip-git-repo-check"];
  return [...head, ...codexMcpArgs(url, windowLabel, mode === "ask"), ...modeArgs, ...(thread ? [thread, "-"] : ["-"])];
}

type Window = { used_percent?: unknown; window_minutes?: unknown };

/** Codex's limits record as usage windows; null when it holds no percentage. */
export function codexUsage(limits: unknown, t: Translate): { utilization: number; window: string; status: string; windows: { label: string; pct: number }[] } | null {
  const l = (limits ?? {}) as { primary?: Window; secondary?: Window };
  const windows: { label: string; pct: number }[] = [];
  for (const w of [l.primary, l.secondary]) {
    if (!w || typeof w.used_percent !== "number") continue;
    const minutes = typeof w.window_minutes === "number" ? w.window_minutes : 0;
    const label = minutes >= 8640 ? t("agent.chat.window.week") : minutes >= 60 ? t("agent.chat.window.hours", { h: Math.round(minutes / 60) }) : `${minutes} min`;
    windows.push({ label, pct: Math.round(w.used_percent) });
  }
  if (!windows.length) return null;
  return { utilization: Math.max(...windows.map((w) => w.pct)) / 100, window: "", status: "", windows };
}

type CodexItem = {
  id?: string;
  type?: string;
  text?: string;
  message?: string;
  server?: string;
  tool?: string;
  arguments?: unknown;
  command?: unknown;
  changes?: unknown;
  query?: unknown;
  result?: { content?: { type?: string; text?: string }[] } | null;
  error?: { message?: string } | null;
  aggregated_output?: string;
  exit_code?: unknown;
};

function codexToolOf(item: CodexItem): { name: string; input: unknown } | null {
  switch (item.type) {
    case "mcp_tool_call":
      return { name: `mcp__${item.server ?? ""}__${item.tool ?? ""}`, input: item.arguments ?? {} };
    case "command_execution":
      return { name: "shell", input: item.command ?? "" };
    case "file_change":
      return { name: "edit", input: item.changes ?? {} };
    case "web_search":
      return { name: "web_search", input: item.query ?? "" };
  }
  return null;
}

function codexResult(item: CodexItem): { result: string; error: boolean } {
  const message = item.error?.message;
  if (item.type === "mcp_tool_call") {
    if (message) return { result: message, error: true };
    const parts = Array.isArray(item.result?.content) ? item.result!.content : [];
    return { result: parts.map((p) => (p?.type === "text" ? (p.text ?? "") : "")).filter(Boolean).join("\n"), error: false };
  }
  if (item.type === "command_execution") {
    const failed = !!message || (typeof item.exit_code === "number" && item.exit_code !== 0);
    return { result: item.aggregated_output ?? message ?? "", error: failed };
  }
  return { result: JSON.stringify(item.changes ?? item, null, 1), error: !!message };
}

export function createCodexEngine(deps: CodexDeps) {
  const { chat } = deps;
  const state = chat.state;
  const t = deps.translate;
  const items = createTurnItems(chat);
  const proc = createCliProcess(deps, "codex", {
    line: onLine,
    exit: exitOfTurn(deps, "Codex", () => ringDetail(proc.ring(), t, (l) => l.toLowerCase().startsWith("reading additional input"))),
  });

  async function readCodexLimits(): Promise<void> {
    if (!state.codexThread) return;
    try {
      const usage = codexUsage(await deps.limits(state.codexThread), t);
      if (usage) state.usage = usage;
    } catch {
      // No limits record yet: the usage line stays as it is.
    }
  }

  function onItem(type: string, item: CodexItem): void {
    if (item.type === "agent_message") {
      if (type === "item.completed" && item.text) chat.push({ id: chat.nextItemId(), kind: "assistant", text: item.text, streaming: false });
      return;
    }
    if (item.type === "error") {
      const message = item.message ?? "";
      if (type === "item.completed" && message && !message.startsWith("Codex is ignoring")) chat.notice("error", message);
      return;
    }
    const tool = codexToolOf(item);
    if (!tool) return;
    const card = items.toolCard(`codex-${item.id ?? ""}`, tool.name, tool.input);
    if (type === "item.completed") {
      const { result, error } = codexResult(item);
      card.result = result;
      card.error = error;
    }
  }

  function onLine(line: string): void {
    const e = jsonLine(line);
    if (!e) return;
    const type = String(e.type ?? "");
    if (type === "thread.started") {
      if (typeof e.thread_id === "string") state.codexThread = e.thread_id;
    } else if (type === "turn.completed") {
      if (state.busy) chat.endTurn();
      void readCodexLimits();
    } else if (type === "turn.failed" || type === "error") {
      const message = (e.error as { message?: string } | undefined)?.message ?? (typeof e.message === "string" ? e.message : "");
      if (message) chat.notice("error", message);
    } else if (type === "item.started" || type === "item.updated" || type === "item.completed") {
      if (e.item && typeof e.item === "object") onItem(type, e.item as CodexItem);
    }
  }

  async function runCodexTurn(text: string): Promise<void> {
    await deps.ensureMcp();
    const { url, token } = deps.mcp();
    const thread = state.codexThread;
    await proc.start(codexArgs(url, deps.windowLabel, deps.mode(), thread), [[CODEX_TOKEN_ENV, token]]);
    await deps.write(proc.id, thread ? text : `${deps.prompt ?? CLI_CHAT_PROMPT}\n\n${text}`);
    await deps.closeInput(proc.id);
  }

  const stopCliAgent = () => proc.stop();
  const engine = cliChatEngine(chat, runCodexTurn, stopCliAgent);
  return { engine, runCodexTurn, stopCliAgent, onLine, readCodexLimits };
}

// Codex Remote Control: a second Codex process per window, `codex app-server`, spoken to in JSON-RPC
// lines; the ChatGPT app pairs with it and drives this window through the MCP server.

export interface CodexRemoteDeps {
  chat: Chat;
  translate: Translate;
  windowLabel: string;
  ensureMcp(): Promise<void>;
  mode(): PermissionMode;
  folder(): string | null;
  /** The window's folders that are not on a server. */
  folders(): string[];
  mcp(): { url: string; token: string };
  start(id: string, program: string, args: string[], cwd: string | null, env: [string, string][], onEvent: (m: unknown) => void): Promise<unknown>;
  write(id: string, text: string): Promise<unknown>;
  stop(id: string): Promise<unknown>;
  follow(onEvent: (m: unknown) => void): Promise<unknown>;
  unfollow(): Promise<unknown>;
  now?(): number;
}

export interface CodexPairing {
  code: string;
  manual: string | null;
  expires: number;
}

export function codexRemoteArgs(url: string, windowLabel: string, mode: PermissionMode): string[] {
  const args = ["app-server", ...codexMcpArgs(url, windowLabel, false)];
  if (mode === "all") args.push("-c", 'approval_policy="never"', "-c", 'sandbox_mode="danger-full-access"');
  return args;
}

/** A folder as Codex's project roots are compared: forward slashes, no trailing slash, lower case. */
export const projectKey = (path: string) => path.replace(/\\/g, "/").replace(/\/+$/, "").toLowerCase();

/** Standard-error lines of the app server that say nothing to the user. */
const quietLine = (line: string) => line.includes("Codex is ignoring") || /is ignored\.$/.test(line);
const COLOURS = /\x1b\[[0-9;]*m/g;

type LogItem = {
  type?: string;
  id?: string;
  content?: { type?: string; text?: string }[] | string;
  text?: string;
  server?: string;
  tool?: string;
  arguments?: unknown;
  command?: unknown;
  changes?: unknown;
  result?: { content?: { type?: string; text?: string }[] } | null;
  error?: { message?: string } | string | null;
  status?: string;
  aggregatedOutput?: string;
  aggregated_output?: string;
};

const textParts = (content: LogItem["content"]) =>
  typeof content === "string" ? content : Array.isArray(content) ? content.map((p) => (typeof p?.text === "string" ? p.text : "")).filter(Boolean).join("\n") : "";

/** A finished tool of a followed session, as the chat's tool card. */
function logTool(item: LogItem): Extract<ChatItem, { kind: "tool" }> | null {
  const errorMessage = typeof item.error === "string" ? item.error : (item.error?.message ?? "");
  const error = !!item.error || item.status === "failed";
  const base = { id: `rc-${item.id ?? ""}`, kind: "tool" as const, error, open: false };
  switch (item.type) {
    case "McpToolCall":
      return { ...base, name: `mcp__${item.server ?? ""}__${item.tool ?? ""}`, input: item.arguments ?? {}, result: errorMessage || textParts(item.result?.content) };
    case "CommandExecution":
      return { ...base, name: "shell", input: item.command ?? "", result: item.aggregatedOutput ?? item.aggregated_output ?? errorMessage };
    case "FileChange":
      return { ...base, name: "edit", input: item.changes ?? {}, result: errorMessage || JSON.stringify(item.changes ?? {}, null, 1) };
    case "DynamicToolCall":
      return { ...base, name: item.tool || "tool", input: item.arguments ?? {}, result: errorMessage || textParts(item.result?.content) };
  }
  return null;
}

export function createCodexRemote(deps: CodexRemoteDeps) {
  const { chat } = deps;
  const state = chat.state;
  const t = deps.translate;
  const now = deps.now ?? (() => Date.now());
  const id = `${chat.chatSessionKey}-rc`;
  let pending = new Map<number, { method: string; resolve(v: unknown): void; reject(e: Error): void }>();
  let nextId = 1;
  let errors: string[] = [];
  let starts = new Map<string, number>();
  let stopAsked = false;
  let generation = 0;

  const send = (message: Record<string, unknown>) => deps.write(id, JSON.stringify({ jsonrpc: "2.0", ...message }));

  function request(method: string, params: unknown): Promise<Record<string, unknown>> {
    const rid = nextId++;
    return new Promise((resolve, reject) => {
      pending.set(rid, { method, resolve: (v) => resolve((v && typeof v === "object" ? v : {}) as Record<string, unknown>), reject });
      send({ id: rid, method, params }).catch((e) => {
        pending.delete(rid);
        reject(e instanceof Error ? e : new Error(String(e)));
      });
    });
  }

  function remember(line: string): void {
    errors.push(line);
    if (errors.length > 6) errors = errors.slice(-6);
  }

  function onStatus(s: Record<string, unknown>): void {
    if (!state.codexRc) return;
    if (typeof s.serverName === "string" && s.serverName) state.codexRc.server = s.serverName;
    if (s.status === "connected") {
      state.codexRc.status = "connected";
      state.remoteRunning = true;
      state.remoteProvider = "codex";
    } else if (s.status === "errored") remember(t("agent.rc.codexErrored"));
  }

  function onLine(line: string): void {
    let m: Record<string, unknown>;
    try {
      m = JSON.parse(line);
    } catch {
      return;
    }
    if (!m || typeof m !== "object") return;
    if (typeof m.id === "number" && m.method === undefined) {
      const p = pending.get(m.id);
      if (!p) return;
      pending.delete(m.id);
      const err = m.error as { message?: string } | undefined;
      if (err) p.reject(new Error(err.message || p.method));
      else p.resolve(m.result);
    } else if (m.method === "remoteControl/status/changed" && m.params && typeof m.params === "object") onStatus(m.params as Record<string, unknown>);
  }

  function onFollow(m: unknown): void {
    const { thread, line } = (m ?? {}) as { thread?: string; line?: string };
    if (typeof line !== "string") return;
    let record: { type?: string; payload?: Record<string, unknown> };
    try {
      record = JSON.parse(line);
    } catch {
      return;
    }
    if (record?.type !== "event_msg" || !record.payload || typeof record.payload !== "object") return;
    const payload = record.payload;
    const key = thread ?? "";
    if (payload.type === "task_started") starts.set(key, now());
    else if (payload.type === "task_complete") {
      const began = starts.get(key);
      starts.delete(key);
      chat.push({ id: chat.nextItemId(), kind: "done", seconds: began === undefined ? 0 : Math.max(0, Math.round((now() - began) / 1000)) });
    } else if (payload.type === "item_completed" && payload.item && typeof payload.item === "object") {
      const item = payload.item as LogItem;
      if (item.type === "UserMessage") {
        const text = textParts(item.content);
        if (text) chat.push({ id: chat.nextItemId(), kind: "user", text, remote: true });
      } else if (item.type === "AgentMessage") {
        const text = textParts(item.content) || item.text || "";
        if (text) chat.push({ id: chat.nextItemId(), kind: "assistant", text, streaming: false });
      } else {
        const tool = logTool(item);
        if (tool) chat.push(tool);
      }
    }
  }

  function onExit(mine: number): void {
    if (mine !== generation) return;
    const all = [...pending.values()];
    pending = new Map();
    for (const p of all) p.reject(new Error(t("agent.rc.codexEnded")));
    state.codexRc = null;
    void deps.unfollow().catch(() => {});
    starts = new Map();
    if (state.remoteProvider === "codex") {
      state.remoteRunning = false;
      state.remoteProvider = null;
    }
    if (!stopAsked) {
      const detail = errors.map((l) => l.replace(COLOURS, "")).join("\n").trim() || t("agent.chat.noDetail");
      chat.notice("error", t("agent.chat.endedCli", { name: "Codex Remote Control", detail }));
    }
  }

  async function registerFolders(): Promise<void> {
    try {
      const listed = await request("project/list", { limit: 500 });
      const known = new Set<string>();
      for (const p of Array.isArray(listed.data) ? listed.data : []) for (const r of Array.isArray(p?.roots) ? p.roots : []) if (typeof r?.path === "string") known.add(projectKey(r.path));
      for (const path of deps.folders()) {
        const key = projectKey(path);
        if (known.has(key)) continue;
        known.add(key);
        const name = path.replace(/[\\/]+$/, "").split(/[\\/]/).pop() || path;
        await request("project/create", { name, roots: [{ path }], idempotencyKey: `kiv-code:${key}` }).catch(() => {});
      }
    } catch {
      // The phone's project list is a convenience: the remote control works without it.
    }
  }

  let starting: Promise<void> | null = null;
  function startCodexRemote(): Promise<void> {
    if (state.codexRc) return Promise.resolve();
    // A second click while the MCP server comes up joins the start under way.
    starting ??= startServer().finally(() => (starting = null));
    return starting;
  }

  async function startServer(): Promise<void> {
    await deps.ensureMcp();
    const { url, token } = deps.mcp();
    state.codexRc = { status: "starting", server: "" };
    errors = [];
    stopAsked = false;
    pending = new Map();
    nextId = 1;
    const mine = ++generation;
    try {
      await deps.start(id, "codex", codexRemoteArgs(url, deps.windowLabel, deps.mode()), deps.folder(), [[CODEX_TOKEN_ENV, token]], (m) => {
        if (mine !== generation) return;
        const ev = (m ?? {}) as { kind?: string; line?: string };
        if (ev.kind === "err" && typeof ev.line === "string") {
          if (!quietLine(ev.line)) remember(ev.line);
        } else if (ev.kind === "out" && typeof ev.line === "string") onLine(ev.line);
        else if (ev.kind === "exit") onExit(mine);
      });
      await request("initialize", { clientInfo: { name: "kiv-code", title: "Kiv Zova", version: "1" }, capabilities: { experimentalApi: true, requestAttestation: false } });
      await send({ method: "initialized" });
      onStatus(await request("remoteControl/enable", { ephemeral: true }));
      await deps.follow(onFollow);
      await registerFolders();
    } catch (e) {
      if (mine === generation) {
        stopAsked = true;
        await deps.stop(id).catch(() => {});
        // The process may be gone before it ever started: nothing else clears the state then.
        if (state.codexRc && mine === generation) {
          generation++;
          state.codexRc = null;
          void deps.unfollow().catch(() => {});
          if (state.remoteProvider === "codex") {
            state.remoteRunning = false;
            state.remoteProvider = null;
          }
        }
      }
      throw e;
    }
  }

  async function stopCodexRemote(): Promise<void> {
    if (!state.codexRc) return;
    stopAsked = true;
    await deps.stop(id).catch(() => {});
  }

  async function startCodexPairing(): Promise<CodexPairing> {
    const r = await request("remoteControl/pairing/start", { manualCode: true });
    if (typeof r.pairingCode !== "string" || !r.pairingCode) throw new Error(t("agent.chat.noDetail"));
    return {
      code: r.pairingCode,
      manual: typeof r.manualPairingCode === "string" && r.manualPairingCode ? r.manualPairingCode : null,
      expires: Number(r.expiresAt) * 1000,
    };
  }

  async function codexPairingClaimed(p: { code: string; manual: string | null }): Promise<boolean> {
    const r = await request("remoteControl/pairing/status", p.manual ? { manualPairingCode: p.manual } : { pairingCode: p.code });
    return r.claimed === true;
  }

  return { startCodexRemote, stopCodexRemote, startCodexPairing, codexPairingClaimed, onLine, onFollow };
}

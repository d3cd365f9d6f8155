/**
 * Codex answering the chat: one `codex exec --json` process per message, the conversation resumed
 * by its thread id, pointed at the editor's MCP server.
 */
import type { ChatItem, PermissionMode, Translate } from "../../base/agentChat";
import type { Chat, ChatEngine } from "./chat";
import { CLI_CHAT_PROMPT } from "./claudeEngine";

/** The environment variable through which Codex gets the MCP token (kept out of the process list). */
export const CODEX_TOKEN_ENV = "KIV_CODE_MCP_TOKEN";

export interface CliProcessDeps {
  chat: Chat;
  translate: Translate;
  ensureMcp(): Promise<void>;
  mode(): PermissionMode;
  folder(): string | null;
  start(id: string, program: string, args: string[], cwd: string | null, env: [string, string][], onEvent: (m: unknown) => void): Promise<unknown>;
  write(id: string, text: string): Promise<unknown>;
  closeInput(id: string): Promise<unknown>;
  stop(id: string): Promise<unknown>;
  refreshSignIn(): Promise<void> | void;
  prompt?: string;
}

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
    const label = minutes >= 8640 ? t("agent.chat.window.week") : minutes >= 60 ? t("agent.chat.window.hours", { n: Math.round(minutes / 60) }) : `${minutes} min`;
    windows.push({ label, pct: Math.round(w.used_percent) });
  }
  if (!windows.length) return null;
  return { utilization: Math.max(...windows.map((w) => w.pct)) / 100, window: "", status: "", windows };
}

/** The last six error lines of a process, or "no details". */
export function ringDetail(ring: string[], t: Translate, skip?: (line: string) => boolean): string {
  const lines = skip ? ring.filter((l) => !skip(l)) : ring;
  return lines.slice(-6).join("\n").trim() || t("agent.chat.noDetail");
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
  const id = chat.chatSessionKey;
  let ring: string[] = [];
  let generation = 0;

  const findTool = (toolId: string) => state.items.find((i): i is Extract<ChatItem, { kind: "tool" }> => i.kind === "tool" && i.id === toolId);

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
    const toolId = `codex-${item.id ?? ""}`;
    let card = findTool(toolId);
    if (!card) card = chat.push({ id: toolId, kind: "tool", name: tool.name, input: tool.input, result: null, error: false, open: false });
    if (type === "item.completed") {
      const { result, error } = codexResult(item);
      card.result = result;
      card.error = error;
    }
  }

  function onLine(line: string): void {
    let e: Record<string, unknown>;
    try {
      e = JSON.parse(line);
    } catch {
      return;
    }
    if (!e || typeof e !== "object") return;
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

  function onEvent(m: unknown, mine: number): void {
    if (mine !== generation) return;
    const ev = (m ?? {}) as { kind?: string; line?: string; code?: unknown; zova?: unknown };
    if (ev.kind === "err" && typeof ev.line === "string") {
      ring.push(ev.line);
      if (ring.length > 40) ring = ring.slice(-40);
    } else if (ev.kind === "out" && typeof ev.line === "string") onLine(ev.line);
    else if (ev.kind === "exit") {
      state.running = false;
      if (!state.busy) return;
      const code = ev.code ?? ev.zova;
      if (code === 0) chat.endTurn();
      else {
        const detail = ringDetail(ring, t, (l) => l.toLowerCase().startsWith("reading additional input"));
        chat.notice("error", t("agent.chat.endedCli", { name: "Codex", detail }));
        chat.endTurn({ done: false });
        void deps.refreshSignIn();
      }
    }
  }

  async function runCodexTurn(text: string): Promise<void> {
    await deps.ensureMcp();
    const { url, token } = deps.mcp();
    const thread = state.codexThread;
    const args = codexArgs(url, deps.windowLabel, deps.mode(), thread);
    ring = [];
    const mine = ++generation;
    await deps.start(id, "codex", args, deps.folder(), [[CODEX_TOKEN_ENV, token]], (m) => onEvent(m, mine));
    state.running = true;
    await deps.write(id, thread ? text : `${deps.prompt ?? CLI_CHAT_PROMPT}\n\n${text}`);
    await deps.closeInput(id);
  }

  async function stopCliAgent(): Promise<void> {
    generation++;
    const wasRunning = state.running;
    state.running = false;
    if (wasRunning) await deps.stop(id).catch(() => {});
  }

  const engine: ChatEngine = {
    send: runCodexTurn,
    async stop() {
      await stopCliAgent();
      if (state.busy) chat.endTurn({ done: false });
    },
    reset: stopCliAgent,
    endProcess: stopCliAgent,
  };
  return { engine, runCodexTurn, stopCliAgent, onLine, readCodexLimits };
}

/**
 * Antigravity CLI answering the chat: one `agy acp` process for the conversation, spoken to in
 * the Agent Client Protocol (JSON-RPC lines) with its requests matched to answers by id.
 */
import type { ChatEngine } from "./chat";
import { CLI_CHAT_PROMPT, createCliProcess, createTurnItems, jsonLine, ringDetail, type CliProcessDeps } from "./cliEngine";

export interface AntigravityDeps extends CliProcessDeps {
  windowLabel: string;
  mcp(): { url: string; token: string };
}

type Pending = { method: string; resolve(v: unknown): void; reject(e: Error): void };
type Option = { optionId?: string; kind?: string };
type ToolCall = { toolCallId?: string; name?: string; title?: string; rawInput?: unknown; args?: unknown; content?: unknown; status?: string };

/** The tool's name as the chat shows it: the agent writes MCP tools "mcp_<server>_<tool>". */
export function agyToolName(call: ToolCall): string {
  const name = call.name || call.title || "tool";
  return name.replace(/^mcp_kiv-code_/, "mcp__kiv-code__");
}

/** A tool call's content as text: text parts, and a diff as its path and new text. */
export function agyContentText(content: unknown): string {
  if (!Array.isArray(content)) return "";
  return content
    .map((e: { type?: string; content?: { text?: string }; text?: string; path?: string; newText?: string }) =>
      e?.content?.text ?? e?.text ?? (e?.type === "diff" ? `${e.path ?? ""}\n${e.newText ?? ""}` : ""),
    )
    .filter((s) => s !== "")
    .join("\n");
}

/** The option answering a permission request, or null when the agent offered none that fits. */
export function agyOption(options: Option[], allowed: boolean, always: boolean): string | null {
  const find = (kind: string) => options.find((o) => o?.kind === kind)?.optionId ?? null;
  if (allowed) return always ? (find("allow_always") ?? find("allow_once")) : (find("allow_once") ?? find("allow_always"));
  return find("reject_once") ?? find("reject_always");
}

export function createAntigravityEngine(deps: AntigravityDeps) {
  const { chat } = deps;
  const state = chat.state;
  const t = deps.translate;
  const items = createTurnItems(chat);
  const proc = createCliProcess(deps, "agy", { line: onLine, exit: onExit });
  let pending = new Map<number, Pending>();
  let nextId = 1;
  let current: { session: string; loading: boolean } | null = null;
  let stopAsked = false;
  let turn = 0;

  function send(message: Record<string, unknown>): Promise<unknown> {
    return deps.write(proc.id, JSON.stringify({ jsonrpc: "2.0", ...message }));
  }

  function request(method: string, params: unknown): Promise<unknown> {
    const rid = nextId++;
    return new Promise((resolve, reject) => {
      pending.set(rid, { method, resolve, reject });
      send({ id: rid, method, params }).catch((e) => {
        pending.delete(rid);
        reject(e instanceof Error ? e : new Error(String(e)));
      });
    });
  }

  function failPending(text: string): void {
    const all = [...pending.values()];
    pending = new Map();
    for (const p of all) p.reject(new Error(text));
  }

  async function answerPermission(rid: unknown, params: { options?: Option[]; toolCall?: ToolCall }): Promise<void> {
    const call = params.toolCall ?? {};
    const tool = call.name || call.title || "tool";
    const result = await chat.requestPermission({ tool_name: tool, input: call.rawInput ?? {} });
    const optionId = agyOption(Array.isArray(params.options) ? params.options : [], result.behavior === "allow", chat.alwaysAllowed().has(tool));
    await send({ id: rid, result: { outcome: optionId ? { outcome: "selected", optionId } : { outcome: "cancelled" } } });
  }

  function onUpdate(update: Record<string, unknown>): void {
    const kind = update.sessionUpdate;
    if (kind === "agent_message_chunk") {
      items.appendText((update.content as { text?: string } | undefined)?.text ?? "");
    } else if (kind === "tool_call" || kind === "tool_call_update") {
      items.endText();
      const call = update as ToolCall;
      const card = items.toolCard(`agy-${call.toolCallId ?? ""}`, agyToolName(call), call.rawInput ?? call.args ?? {});
      const text = agyContentText(call.content);
      if (text) card.result = text;
      if (call.status === "completed" || call.status === "failed") {
        card.error = call.status === "failed";
        if (!card.result) card.result = t(card.error ? "agent.chat.toolFailed" : "agent.chat.toolDone");
      }
    }
  }

  function onLine(line: string): void {
    const m = jsonLine(line);
    if (!m) return;
    const method = typeof m.method === "string" ? m.method : null;
    if (m.id !== undefined && m.id !== null && !method) {
      const p = pending.get(m.id as number);
      if (!p) return;
      pending.delete(m.id as number);
      const error = m.error as { message?: string } | undefined;
      if (error) p.reject(new Error(error.message || p.method));
      else p.resolve(m.result);
      return;
    }
    if (method === "session/request_permission" && m.id !== undefined) {
      void answerPermission(m.id, (m.params ?? {}) as { options?: Option[]; toolCall?: ToolCall }).catch(() => {});
      return;
    }
    if (method && m.id !== undefined) {
      // Requests this client does not serve (files, terminals) are refused, never left waiting.
      void send({ id: m.id, error: { code: -32601, message: `${method} is not supported` } }).catch(() => {});
      return;
    }
    if (method === "session/update" && !current?.loading) {
      const update = (m.params as { update?: Record<string, unknown> } | undefined)?.update;
      if (update) onUpdate(update);
    }
  }

  function onExit(code: unknown): void {
    items.endText();
    current = null;
    failPending(t("agent.chat.endedCli", { name: "Antigravity CLI", detail: ringDetail(proc.ring(), t) }));
    if (!stopAsked && code !== 0 && code !== null && code !== undefined) void deps.refreshSignIn();
    stopAsked = false;
  }

  async function startAntigravity(): Promise<void> {
    await deps.ensureMcp();
    const { url, token } = deps.mcp();
    const headers = [
      { name: "Authorization", value: `Bearer ${token}` },
      { name: "X-KivCode-Window", value: deps.windowLabel },
    ];
    if (deps.mode() === "ask") headers.push({ name: "X-KivCode-Ask", value: "1" });
    const mcpServers = [{ type: "http", name: "kiv-code", url, headers }];
    stopAsked = false;
    await proc.start(["acp"]);
    const init = ((await request("initialize", {
      protocolVersion: 1,
      clientCapabilities: { fs: { readTextFile: false, writeTextFile: false }, terminal: false },
      clientInfo: { name: "kiv-code", title: "Kiv Zova", version: "1" },
    })) ?? {}) as { agentCapabilities?: { loadSession?: boolean } };
    const cwd = deps.folder() ?? ".";
    let answer: { sessionId?: string; models?: { availableModels?: { modelId?: string; name?: string }[]; currentModelId?: string } };
    if (state.agySession && init.agentCapabilities?.loadSession === true) {
      current = { session: state.agySession, loading: true };
      answer = ((await request("session/load", { sessionId: state.agySession, cwd, mcpServers })) ?? {}) as typeof answer;
      current.loading = false;
    } else {
      answer = ((await request("session/new", { cwd, mcpServers })) ?? {}) as typeof answer;
      if (typeof answer.sessionId !== "string") throw new Error(t("agent.chat.noDetail"));
      current = { session: answer.sessionId, loading: false };
      state.agySession = answer.sessionId;
    }
    const models = answer.models;
    const model = models?.availableModels?.find((m) => m?.modelId === models.currentModelId);
    if (model?.name) state.model = model.name;
  }

  async function runAntigravityTurn(text: string): Promise<void> {
    const mine = ++turn;
    const first = !state.agySession;
    if (!current) await startAntigravity();
    const session = current!.session;
    const answer = ((await request("session/prompt", { sessionId: session, prompt: [{ type: "text", text: first ? `${deps.prompt ?? CLI_CHAT_PROMPT}\n\n${text}` : text }] })) ?? {}) as {
      stopReason?: string;
      usage?: { totalTokens?: unknown };
    };
    items.endText();
    if (typeof answer.usage?.totalTokens === "number") state.usage = { utilization: 0, window: "", status: "", tokens: (state.usage?.tokens ?? 0) + answer.usage.totalTokens };
    if (mine !== turn || !state.busy) return;
    if (answer.stopReason === "cancelled") return chat.endTurn({ done: false });
    if (answer.stopReason && answer.stopReason !== "end_turn") chat.notice("info", t("agent.chat.stopReason", { reason: answer.stopReason }));
    chat.endTurn();
  }

  /** Whether a session was there to cancel. */
  function cancelAntigravityTurn(): boolean {
    if (!current) return false;
    void send({ method: "session/cancel", params: { sessionId: current.session } }).catch(() => {});
    return true;
  }

  async function stopCliAgent(): Promise<void> {
    if (current) {
      stopAsked = true;
      current = null;
    }
    items.endText();
    failPending(t("agent.chat.stopped"));
    // The exit is still heard: it fails what the stop left pending.
    await proc.stop(true);
  }

  async function ensureAntigravitySession(): Promise<string | null> {
    if (state.agySession) return state.agySession;
    await startAntigravity();
    const session = state.agySession;
    await stopCliAgent();
    return session;
  }

  const engine: ChatEngine = {
    async send(text) {
      const mine = turn + 1;
      try {
        await runAntigravityTurn(text);
      } catch (e) {
        // A stop already ended the turn; its failed requests say nothing new.
        if (mine === turn && state.busy) throw e;
      }
    },
    async stop() {
      turn++;
      if (!cancelAntigravityTurn()) await stopCliAgent();
      items.endText();
      if (state.busy) chat.endTurn({ done: false });
    },
    reset: stopCliAgent,
    endProcess: stopCliAgent,
  };
  return { engine, runAntigravityTurn, cancelAntigravityTurn, ensureAntigravitySession, stopCliAgent, onLine };
}

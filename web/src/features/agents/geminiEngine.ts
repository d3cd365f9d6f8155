/**
 * Gemini CLI answering the chat: one `gemini --output-format stream-json` process per message,
 * the conversation resumed by its session id; the MCP server comes from a settings file.
 */
import type { ChatItem, PermissionMode } from "../../base/agentChat";
import type { ChatEngine } from "./chat";
import { CLI_CHAT_PROMPT } from "./claudeEngine";
import { ringDetail, type CliProcessDeps } from "./codexEngine";

export interface GeminiDeps extends CliProcessDeps {
  /** The settings file holding the MCP server for this window (ask: every tool asks first). */
  settingsFile(ask: boolean): Promise<string>;
  newId?(): string;
}

export function geminiArgs(mode: PermissionMode, session: string | null, newId: string): string[] {
  const args = ["--output-format", "stream-json", "--skip-trust"];
  if (mode === "all") args.push("--approval-mode", "yolo");
  args.push(...(session ? ["--resume", session] : ["--session-id", newId]));
  return args;
}

export function createGeminiEngine(deps: GeminiDeps) {
  const { chat } = deps;
  const state = chat.state;
  const t = deps.translate;
  const id = chat.chatSessionKey;
  const newId = deps.newId ?? (() => crypto.randomUUID());
  let ring: string[] = [];
  let streaming: Extract<ChatItem, { kind: "assistant" }> | null = null;
  let generation = 0;

  const findTool = (toolId: string) => state.items.find((i): i is Extract<ChatItem, { kind: "tool" }> => i.kind === "tool" && i.id === toolId);

  function endStreaming(): void {
    if (streaming) streaming.streaming = false;
    streaming = null;
  }

  function onLine(line: string): void {
    let e: Record<string, unknown>;
    try {
      e = JSON.parse(line);
    } catch {
      return;
    }
    if (!e || typeof e !== "object") return;
    switch (e.type) {
      case "init":
        if (typeof e.session_id === "string") state.geminiSession = e.session_id;
        if (typeof e.model === "string") state.model = e.model;
        return;
      case "message":
        if (e.role !== "assistant" || typeof e.content !== "string") return;
        if (!streaming) streaming = chat.push({ id: chat.nextItemId(), kind: "assistant", text: "", streaming: true });
        streaming.text += e.content;
        return;
      case "tool_use": {
        endStreaming();
        const toolId = `gemini-${String(e.tool_id ?? "")}`;
        if (!findTool(toolId)) chat.push({ id: toolId, kind: "tool", name: String(e.tool_name ?? ""), input: e.parameters ?? {}, result: null, error: false, open: false });
        return;
      }
      case "tool_result": {
        const card = findTool(`gemini-${String(e.tool_id ?? "")}`);
        if (!card) return;
        const message = (e.error as { message?: string } | undefined)?.message;
        card.error = e.status === "error";
        card.result = message ?? (typeof e.output === "string" ? e.output : e.output === undefined ? "" : JSON.stringify(e.output));
        return;
      }
      case "error": {
        endStreaming();
        const message = typeof e.message === "string" ? e.message : "";
        if (message) chat.notice(e.severity === "warning" ? "info" : "error", message);
        return;
      }
      case "result": {
        endStreaming();
        const tokens = (e.stats as { total_tokens?: unknown } | undefined)?.total_tokens;
        if (typeof tokens === "number") state.usage = { utilization: 0, window: "", status: "", tokens: (state.usage?.tokens ?? 0) + tokens };
        const message = (e.error as { message?: string } | undefined)?.message;
        if (e.status === "error" && message) chat.notice("error", message);
        if (state.busy) chat.endTurn();
        return;
      }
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
      endStreaming();
      if (!state.busy) return;
      if ((ev.code ?? ev.zova) === 0) chat.endTurn();
      else {
        chat.notice("error", t("agent.chat.endedCli", { name: "Gemini CLI", detail: ringDetail(ring, t) }));
        chat.endTurn({ done: false });
        void deps.refreshSignIn();
      }
    }
  }

  async function runGeminiTurn(text: string): Promise<void> {
    await deps.ensureMcp();
    const mode = deps.mode();
    const path = await deps.settingsFile(mode === "ask");
    const session = state.geminiSession;
    ring = [];
    endStreaming();
    const mine = ++generation;
    await deps.start(id, "gemini", geminiArgs(mode, session, newId()), deps.folder(), [["GEMINI_CLI_SYSTEM_SETTINGS_PATH", path]], (m) => onEvent(m, mine));
    state.running = true;
    await deps.write(id, session ? text : `${deps.prompt ?? CLI_CHAT_PROMPT}\n\n${text}`);
    await deps.closeInput(id);
  }

  async function stopCliAgent(): Promise<void> {
    generation++;
    endStreaming();
    const wasRunning = state.running;
    state.running = false;
    if (wasRunning) await deps.stop(id).catch(() => {});
  }

  const engine: ChatEngine = {
    send: runGeminiTurn,
    async stop() {
      await stopCliAgent();
      if (state.busy) chat.endTurn({ done: false });
    },
    reset: stopCliAgent,
    endProcess: stopCliAgent,
  };
  return { engine, runGeminiTurn, stopCliAgent, onLine };
}

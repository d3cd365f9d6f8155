/**
 * Gemini CLI answering the chat: one `gemini --output-format stream-json` process per message,
 * the conversation resumed by its session id; the MCP server comes from a settings file.
 */
import type { PermissionMode } from "../../base/agentChat";
import { CLI_CHAT_PROMPT, cliChatEngine, createCliProcess, createTurnItems, exitOfTurn, jsonLine, ringDetail, type CliProcessDeps } from "./cliEngine";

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
  const newId = deps.newId ?? (() => crypto.randomUUID());
  const items = createTurnItems(chat);
  const endOfTurn = exitOfTurn(deps, "Gemini CLI", () => ringDetail(proc.ring(), t));
  const proc = createCliProcess(deps, "gemini", {
    line: onLine,
    exit(code) {
      items.endText();
      endOfTurn(code);
    },
  });

  function onLine(line: string): void {
    const e = jsonLine(line);
    if (!e) return;
    switch (e.type) {
      case "init":
        if (typeof e.session_id === "string") state.geminiSession = e.session_id;
        if (typeof e.model === "string") state.model = e.model;
        return;
      case "message":
        if (e.role !== "assistant" || typeof e.content !== "string") return;
        items.appendText(e.content);
        return;
      case "tool_use":
        items.endText();
        items.toolCard(`gemini-${String(e.tool_id ?? "")}`, String(e.tool_name ?? ""), e.parameters ?? {});
        return;
      case "tool_result": {
        const card = items.findTool(`gemini-${String(e.tool_id ?? "")}`);
        if (!card) return;
        const message = (e.error as { message?: string } | undefined)?.message;
        card.error = e.status === "error";
        card.result = message ?? (typeof e.output === "string" ? e.output : e.output === undefined ? "" : JSON.stringify(e.output));
        return;
      }
      case "error": {
        items.endText();
        const message = typeof e.message === "string" ? e.message : "";
        if (message) chat.notice(e.severity === "warning" ? "info" : "error", message);
        return;
      }
      case "result": {
        items.endText();
        const tokens = (e.stats as { total_tokens?: unknown } | undefined)?.total_tokens;
        if (typeof tokens === "number") state.usage = { utilization: 0, window: "", status: "", tokens: (state.usage?.tokens ?? 0) + tokens };
        const message = (e.error as { message?: string } | undefined)?.message;
        if (e.status === "error" && message) chat.notice("error", message);
        if (state.busy) chat.endTurn();
        return;
      }
    }
  }

  async function runGeminiTurn(text: string): Promise<void> {
    await deps.ensureMcp();
    const mode = deps.mode();
    const path = await deps.settingsFile(mode === "ask");
    const session = state.geminiSession;
    items.endText();
    await proc.start(geminiArgs(mode, session, newId()), [["GEMINI_CLI_SYSTEM_SETTINGS_PATH", path]]);
    await deps.write(proc.id, session ? text : `${deps.prompt ?? CLI_CHAT_PROMPT}\n\n${text}`);
    await deps.closeInput(proc.id);
  }

  async function stopCliAgent(): Promise<void> {
    items.endText();
    await proc.stop();
  }

  const engine = cliChatEngine(chat, runGeminiTurn, stopCliAgent);
  return { engine, runGeminiTurn, stopCliAgent, onLine };
}

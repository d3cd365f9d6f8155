/**
 * Claude Code answering the chat: one long-lived `claude -p` process speaking stream-json, pointed
 * at the editor's MCP server, whose permission questions come back through "approve".
 */
import type { PermissionMode, Translate } from "../../base/agentChat";
import { CLI_CHAT_PROMPT, cliChatEngine, createCliProcess, createTurnItems, jsonLine, ringDetail, type CliProcessDeps } from "./cliEngine";

export interface ClaudeDeps extends Omit<CliProcessDeps, "closeInput"> {
  /** The MCP client configuration file for this window (made by the backend, token inside). */
  mcpConfig(): Promise<string>;
}

type Block = { type?: string; id?: string; name?: string; input?: unknown; text?: string; tool_use_id?: string; content?: unknown; is_error?: boolean };

/** A tool result's content as text: text parts as they are, "[image]" for each image part. */
export function toolResultText(content: unknown, t: Translate): string {
  if (typeof content === "string") return content;
  if (!Array.isArray(content)) return content === undefined || content === null ? "" : JSON.stringify(content);
  return content
    .map((p: Block) => (p?.type === "text" ? (p.text ?? "") : p?.type === "image" ? t("agent.chat.image") : ""))
    .filter((s) => s !== "")
    .join("\n");
}

/** Claude Code's arguments for a chat process; the window's tools are allowed without asking in mode "kiv". */
export function claudeArgs(config: string, mode: PermissionMode, sessionId: string | null, prompt: string): string[] {
  const args = [
    "-p",
    "--input-format",
    "stream-json",
    "--output-format",
    "stream-json",
    "--verbose",
    "--include-partial-messages",
    "--mcp-config",
    config,
    "--permission-prompt-tool",
    "mcp__kiv-code__approve",
    "--append-system-prompt",
    prompt,
  ];
  if (mode === "kiv") args.push("--allowedTools", "mcp__kiv-code");
  if (mode === "all") args.push("--permission-mode", "bypassPermissions");
  if (sessionId) args.push("--resume", sessionId);
  return args;
}

export function createClaudeEngine(deps: ClaudeDeps) {
  const { chat } = deps;
  const state = chat.state;
  const t = deps.translate;
  const items = createTurnItems(chat);
  const proc = createCliProcess(deps, "claude", {
    line: onLine,
    exit() {
      items.endText();
      if (!state.busy) return;
      chat.notice("error", t("agent.chat.ended", { detail: ringDetail(proc.ring(), t) }));
      chat.endTurn({ done: false });
      void deps.refreshSignIn();
    },
  });

  function onLine(line: string): void {
    const e = jsonLine(line);
    if (!e) return;
    const type = e.type;
    if (type === "system" && e.subtype === "init") {
      if (typeof e.session_id === "string") state.sessionId = e.session_id;
      state.model = typeof e.model === "string" ? e.model : null;
      const servers = Array.isArray(e.mcp_servers) ? (e.mcp_servers as { name?: string; status?: string }[]) : [];
      const ours = servers.find((s) => s?.name === "kiv-code");
      if (ours && ours.status !== "connected") chat.notice("error", t("agent.chat.mcpNotConnected", { status: ours.status ?? "" }));
      return;
    }
    if (type === "rate_limit_event") {
      const info = (e.rate_limit_info ?? {}) as { utilization?: unknown; rateLimitType?: unknown; status?: unknown };
      if (typeof info.utilization === "number")
        state.usage = { utilization: info.utilization, window: typeof info.rateLimitType === "string" ? info.rateLimitType : "", status: typeof info.status === "string" ? info.status : "" };
      return;
    }
    if (type === "stream_event") {
      if (e.parent_tool_use_id) return;
      const ev = (e.event ?? {}) as { type?: string; content_block?: Block; delta?: { type?: string; text?: string } };
      if (ev.type === "content_block_start" && ev.content_block?.type === "text") items.startText(ev.content_block.text ?? "");
      else if (ev.type === "content_block_delta" && ev.delta?.type === "text_delta") items.appendText(ev.delta.text ?? "", true);
      else if (ev.type === "content_block_stop") items.endText();
      return;
    }
    if (type === "assistant") {
      if (e.parent_tool_use_id) return;
      const blocks = ((e.message as { content?: Block[] } | undefined)?.content ?? []) as Block[];
      for (const b of blocks) {
        if (b?.type === "tool_use" && b.id && b.name !== "ToolSearch") items.toolCard(b.id, b.name ?? "", b.input ?? {});
        if (b?.type === "text" && b.text?.trim()) {
          const text = b.text.trim();
          if (!state.items.some((i) => i.kind === "assistant" && i.text.trim() === text)) chat.push({ id: chat.nextItemId(), kind: "assistant", text: b.text, streaming: false });
        }
      }
      return;
    }
    if (type === "user") {
      const blocks = ((e.message as { content?: Block[] } | undefined)?.content ?? []) as Block[];
      for (const b of Array.isArray(blocks) ? blocks : []) {
        if (b?.type !== "tool_result" || !b.tool_use_id) continue;
        const item = items.findTool(b.tool_use_id);
        if (!item) continue;
        item.result = toolResultText(b.content, t);
        item.error = b.is_error === true;
      }
      return;
    }
    if (type === "result") {
      items.endText();
      if (e.is_error && typeof e.result === "string") chat.notice("error", e.result);
      chat.endTurn();
    }
  }

  async function startClaudeChat(): Promise<void> {
    await deps.ensureMcp();
    const config = await deps.mcpConfig();
    await proc.start(claudeArgs(config, deps.mode(), state.sessionId, deps.prompt ?? CLI_CHAT_PROMPT));
  }

  async function stopCliAgent(): Promise<void> {
    items.endText();
    await proc.stop();
  }

  // The process ends on a stop; the next message resumes the same session.
  const engine = cliChatEngine(
    chat,
    async (text) => {
      if (!state.running) await startClaudeChat();
      await deps.write(proc.id, JSON.stringify({ type: "user", message: { role: "user", content: [{ type: "text", text }] } }));
    },
    stopCliAgent,
  );
  return { engine, startClaudeChat, stopCliAgent, onLine };
}

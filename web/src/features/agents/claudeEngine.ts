/**
 * Claude Code answering the chat: one long-lived `claude -p` process speaking stream-json, pointed
 * at the editor's MCP server, whose permission questions come back through "approve".
 */
import type { ChatItem, PermissionMode, Translate } from "../../base/agentChat";
import type { Chat, ChatEngine } from "./chat";

export const CLI_CHAT_PROMPT =
  "You are running inside Kiv Zova's chat panel (a code editor on the user's computer). Do the work through the kiv-code MCP tools whenever they can: they act in the editor the user is looking at (files and tabs, search, terminals of this computer and of SSH servers, saved connections, command batches, the Problems panel, the project X-ray, Git) and every shell command goes to Kiv Zova's audit log. Prefer run_command in a Kiv Zova terminal over your own shell for commands, and connect_server for servers (the user types passwords in Kiv Zova itself; never ask for them). Take screenshots only when the user asks to see the screen. Answer in the language the user writes in. When you end by suggesting a next step the user may want (check the backup, run the tests, see the log), offer it with offer_actions as a button instead of telling them what to type: a click sends its prompt as their message. When a real decision is the user's (which of two approaches, what to name it, where to put it), ask with ask_user (the question, its options and room for their own answer) and end your turn: it does not wait, the answer comes as their next message.";

export interface ClaudeDeps {
  chat: Chat;
  translate: Translate;
  /** The MCP client configuration file for this window (made by the backend, token inside). */
  mcpConfig(): Promise<string>;
  ensureMcp(): Promise<void>;
  mode(): PermissionMode;
  folder(): string | null;
  start(id: string, program: string, args: string[], cwd: string | null, env: [string, string][], onEvent: (m: unknown) => void): Promise<unknown>;
  write(id: string, text: string): Promise<unknown>;
  stop(id: string): Promise<unknown>;
  refreshSignIn(): Promise<void> | void;
  prompt?: string;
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
  const id = chat.chatSessionKey;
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
      if (ev.type === "content_block_start" && ev.content_block?.type === "text") {
        endStreaming();
        streaming = chat.push({ id: chat.nextItemId(), kind: "assistant", text: ev.content_block.text ?? "", streaming: true });
      } else if (ev.type === "content_block_delta" && ev.delta?.type === "text_delta" && streaming) {
        streaming.text += ev.delta.text ?? "";
      } else if (ev.type === "content_block_stop") endStreaming();
      return;
    }
    if (type === "assistant") {
      if (e.parent_tool_use_id) return;
      const blocks = ((e.message as { content?: Block[] } | undefined)?.content ?? []) as Block[];
      for (const b of blocks) {
        if (b?.type === "tool_use" && b.id && b.name !== "ToolSearch" && !findTool(b.id))
          chat.push({ id: b.id, kind: "tool", name: b.name ?? "", input: b.input ?? {}, result: null, error: false, open: false });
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
        const item = findTool(b.tool_use_id);
        if (!item) continue;
        item.result = toolResultText(b.content, t);
        item.error = b.is_error === true;
      }
      return;
    }
    if (type === "result") {
      endStreaming();
      if (e.is_error && typeof e.result === "string") chat.notice("error", e.result);
      chat.endTurn();
    }
  }

  function onEvent(m: unknown, mine: number): void {
    if (mine !== generation) return;
    const ev = (m ?? {}) as { kind?: string; line?: string; zova?: unknown };
    if (ev.kind === "err" && typeof ev.line === "string") {
      ring.push(ev.line);
      if (ring.length > 40) ring = ring.slice(-40);
    } else if (ev.kind === "out" && typeof ev.line === "string") onLine(ev.line);
    else if (ev.kind === "exit") {
      state.running = false;
      endStreaming();
      if (state.busy) {
        const detail = ring.slice(-6).join("\n").trim() || t("agent.chat.noDetail");
        chat.notice("error", t("agent.chat.ended", { detail }));
        chat.endTurn({ done: false });
        void deps.refreshSignIn();
      }
    }
  }

  async function startClaudeChat(): Promise<void> {
    await deps.ensureMcp();
    const config = await deps.mcpConfig();
    const args = claudeArgs(config, deps.mode(), state.sessionId, deps.prompt ?? CLI_CHAT_PROMPT);
    ring = [];
    const mine = ++generation;
    await deps.start(id, "claude", args, deps.folder(), [], (m) => onEvent(m, mine));
    state.running = true;
  }

  async function stopCliAgent(): Promise<void> {
    generation++;
    endStreaming();
    const wasRunning = state.running;
    state.running = false;
    if (wasRunning) await deps.stop(id).catch(() => {});
  }

  const engine: ChatEngine = {
    async send(text) {
      if (!state.running) await startClaudeChat();
      await deps.write(id, JSON.stringify({ type: "user", message: { role: "user", content: [{ type: "text", text }] } }));
    },
    async stop() {
      // The process ends; the next message resumes the same session.
      await stopCliAgent();
      if (state.busy) chat.endTurn({ done: false });
    },
    reset: stopCliAgent,
    endProcess: stopCliAgent,
  };
  return { engine, startClaudeChat, stopCliAgent, onLine };
}

/**
 * What the command-line agents share: their process (start, output lines, the error lines kept, stop),
 * the items of the turn under way and the chat engine around them. Knows no agent's protocol or arguments.
 */
import type { ChatItem, PermissionMode, Translate } from "../../base/agentChat";
import type { Chat, ChatEngine } from "./chat";

export const CLI_CHAT_PROMPT =
  "You are running inside Kiv Zova's chat panel (a code editor on the user's computer). Do the work through the kiv-code MCP tools whenever they can: they act in the editor the user is looking at (files and tabs, search, terminals of this computer and of SSH servers, saved connections, command batches, the Problems panel, the project X-ray, Git) and every shell command goes to Kiv Zova's audit log. Prefer run_command in a Kiv Zova terminal over your own shell for commands, and connect_server for servers (the user types passwords in Kiv Zova itself; never ask for them). Take screenshots only when the user asks to see the screen. Answer in the language the user writes in. When you end by suggesting a next step the user may want (check the backup, run the tests, see the log), offer it with offer_actions as a button instead of telling them what to type: a click sends its prompt as their message. When a real decision is the user's (which of two approaches, what to name it, where to put it), ask with ask_user (the question, its options and room for their own answer) and end your turn: it does not wait, the answer comes as their next message.";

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

/** The last six error lines of a process, or "no details". */
export function ringDetail(ring: string[], t: Translate, skip?: (line: string) => boolean): string {
  const lines = skip ? ring.filter((l) => !skip(l)) : ring;
  return lines.slice(-6).join("\n").trim() || t("agent.chat.noDetail");
}

type ToolItem = Extract<ChatItem, { kind: "tool" }>;

/** The items of the turn under way: the assistant text streaming in and the tool cards by id. */
export function createTurnItems(chat: Chat) {
  let streaming: Extract<ChatItem, { kind: "assistant" }> | null = null;
  const findTool = (toolId: string) => chat.state.items.find((i): i is ToolItem => i.kind === "tool" && i.id === toolId);
  function endText(): void {
    if (streaming) streaming.streaming = false;
    streaming = null;
  }
  return {
    findTool,
    endText,
    /** The tool card `toolId`, pushed with `name` and `input` when the chat has none yet. */
    toolCard(toolId: string, name: string, input: unknown): ToolItem {
      return findTool(toolId) ?? chat.push({ id: toolId, kind: "tool", name, input, result: null, error: false, open: false });
    },
    /** A new streaming text, ending the one before. */
    startText(text: string): void {
      endText();
      streaming = chat.push({ id: chat.nextItemId(), kind: "assistant", text, streaming: true });
    },
    /** Appends to the streaming text, starting one when none streams; `onlyOpen` appends to an open one only. */
    appendText(text: string, onlyOpen = false): void {
      if (!streaming) {
        if (onlyOpen) return;
        streaming = chat.push({ id: chat.nextItemId(), kind: "assistant", text: "", streaming: true });
      }
      streaming.text += text;
    },
  };
}

export type TurnItems = ReturnType<typeof createTurnItems>;

/** One agent program run for the chat under the chat's session key; what an older run says is dropped. */
export function createCliProcess(
  deps: Pick<CliProcessDeps, "chat" | "start" | "stop" | "folder">,
  program: string,
  on: { line(line: string): void; exit(code: unknown): void },
) {
  const state = deps.chat.state;
  const id = deps.chat.chatSessionKey;
  let ring: string[] = [];
  let generation = 0;

  function onEvent(m: unknown, mine: number): void {
    if (mine !== generation) return;
    const ev = (m ?? {}) as { kind?: string; line?: string; code?: unknown; zova?: unknown };
    if (ev.kind === "err" && typeof ev.line === "string") {
      ring.push(ev.line);
      if (ring.length > 40) ring = ring.slice(-40);
    } else if (ev.kind === "out" && typeof ev.line === "string") on.line(ev.line);
    else if (ev.kind === "exit") {
      state.running = false;
      on.exit(ev.code ?? ev.zova);
    }
  }

  return {
    id,
    /** The error lines of the current run (the last 40). */
    ring: () => ring,
    async start(args: string[], env: [string, string][] = []): Promise<void> {
      ring = [];
      const mine = ++generation;
      await deps.start(id, program, args, deps.folder(), env, (m) => onEvent(m, mine));
      state.running = true;
    },
    /** Ends the run, if one is there; its exit is still heard when `hearExit`, its last words otherwise not. */
    async stop(hearExit = false): Promise<void> {
      if (!hearExit) generation++;
      const wasRunning = state.running;
      state.running = false;
      if (wasRunning) await deps.stop(id).catch(() => {});
    },
  };
}

/** The end of a run that answers one message: a clean exit ends the turn, any other shows why. */
export function exitOfTurn(deps: Pick<CliProcessDeps, "chat" | "translate" | "refreshSignIn">, name: string, detail: () => string) {
  return (code: unknown) => {
    const { chat } = deps;
    if (!chat.state.busy) return;
    if (code === 0) return chat.endTurn();
    chat.notice("error", deps.translate("agent.chat.endedCli", { name, detail: detail() }));
    chat.endTurn({ done: false });
    void deps.refreshSignIn();
  };
}

/** The chat engine of an agent whose stop ends its process: the next message starts a fresh one. */
export function cliChatEngine(chat: Chat, send: (text: string) => Promise<void>, stopProcess: () => Promise<void>): ChatEngine {
  return {
    send,
    async stop() {
      await stopProcess();
      if (chat.state.busy) chat.endTurn({ done: false });
    },
    reset: stopProcess,
    endProcess: stopProcess,
  };
}

/** A JSON output line as an object; null when it is not one. */
export function jsonLine(line: string): Record<string, unknown> | null {
  try {
    const e = JSON.parse(line);
    return e && typeof e === "object" ? e : null;
  } catch {
    return null;
  }
}

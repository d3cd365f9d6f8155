/**
 * The window's agent chat: one conversation answered by one engine. Engines write into the state
 * and report the end of a turn through `endTurn`; the panel and remote views call the operations.
 */
import { reactive } from "vue";
import { CANCELLED_TEXT } from "./executor";
import {
  allowedWithoutAsking,
  heldByRemote,
  itemsOfQueues,
  normalizePermissionMode,
  numberedReply as numberedReplyOf,
  promptAsText as promptAsTextOf,
  queueActions,
  questionAnswer,
  turnSeconds,
  type ActionsItem,
  type ChatItem,
  type Device,
  type Engine,
  type PermissionAnswer,
  type PermissionItem,
  type PermissionMode,
  type QueuedQuestion,
  type QuestionItem,
  type QuickAction,
  type Translate,
} from "../../base/agentChat";

export interface ChatState {
  provider: Engine;
  items: ChatItem[];
  running: boolean;
  busy: boolean;
  sessionId: string | null;
  codexThread: string | null;
  agySession: string | null;
  geminiSession: string | null;
  model: string | null;
  cli: undefined | null | { path: string; version: string };
  login: undefined | null | { loggedIn: boolean; method: string; account?: string; blocked?: boolean };
  usage: null | { utilization: number; window: string; status: string; tokens?: number; windows?: { label: string; pct: number }[] };
  draft: string;
  view: "chat" | "rc";
  remoteRunning: boolean;
  remoteProvider: string | null;
  codexRc: null | { status: "starting" | "connected"; server: string };
}

/** What an engine does for the chat; the command-line engines and the API engine register one each. */
export interface ChatEngine {
  send(text: string): Promise<void>;
  stop(): Promise<void> | void;
  /** Ends the engine's process or forgets its conversation. */
  reset(): Promise<void> | void;
  /** Whether ending the process makes sense now (a running child process). */
  endProcess?(): Promise<void> | void;
  /** The sign-in refresh after a change of engine. */
  refreshLogin?(): Promise<void> | void;
}

export interface PermissionResult {
  behavior: "allow" | "deny";
  updatedInput?: unknown;
  message?: string;
}

export interface ChatDeps {
  windowLabel: string;
  translate: Translate;
  errorText(e: unknown): string;
  readMode(): unknown;
  writeMode(mode: PermissionMode): Promise<void> | void;
  mobile?: boolean;
  now?(): number;
}

export function createChat(deps: ChatDeps) {
  const t = deps.translate;
  const now = deps.now ?? (() => Date.now());
  let counter = 0;
  const nextItemId = () => `i${++counter}`;
  const engines = new Map<Engine, ChatEngine>();
  const always = new Set<string>();
  let queuedActions: QuickAction[] = [];
  let queuedQuestion: QueuedQuestion | null = null;
  let turnStart = 0;

  const state: ChatState = reactive({
    provider: deps.mobile ? "api" : "claude",
    items: [],
    running: false,
    busy: false,
    sessionId: null,
    codexThread: null,
    agySession: null,
    geminiSession: null,
    model: null,
    cli: undefined,
    login: undefined,
    usage: null,
    draft: "",
    view: "chat",
    remoteRunning: false,
    remoteProvider: null,
    codexRc: null,
  }) as ChatState;

  const chatSessionKey = `chat-${deps.windowLabel}`;

  function push<T extends ChatItem>(item: T): T {
    state.items.push(item);
    return state.items[state.items.length - 1] as T;
  }
  function notice(level: "error" | "info", text: string) {
    push({ id: nextItemId(), kind: "notice", level, text });
  }
  function closeOpenPrompts() {
    for (const item of state.items) if (item.kind === "actions" || item.kind === "question") item.closed = true;
  }
  function dropQueues() {
    queuedActions = [];
    queuedQuestion = null;
  }

  async function sendMessage(text: string, by?: Device): Promise<void> {
    if (!state.busy) text = numberedReplyOf(state.items, text, t) ?? text;
    closeOpenPrompts();
    const message = text.trim();
    if (!message || state.busy || heldByRemote(state.remoteRunning, state.remoteProvider)) return;
    push(by ? { id: nextItemId(), kind: "user", text: message, remote: true, by } : { id: nextItemId(), kind: "user", text: message });
    if (!by) state.draft = "";
    state.busy = true;
    turnStart = now();
    try {
      const engine = engines.get(state.provider);
      if (!engine) throw new Error(t("agent.chat.soon"));
      await engine.send(message);
    } catch (e) {
      state.busy = false;
      notice("error", deps.errorText(e));
    }
  }

  /** Called by the engine when its turn ends, fails or is stopped: queued prompts become items. */
  function endTurn(extra?: { api?: { requests: number; tokens: number; cache: number }; done?: boolean }) {
    if (extra?.done !== false) {
      const seconds = turnSeconds(turnStart, now());
      push(extra?.api ? { id: nextItemId(), kind: "done", seconds, api: extra.api } : { id: nextItemId(), kind: "done", seconds });
    }
    state.busy = false;
    for (const item of itemsOfQueues(queuedQuestion, queuedActions, nextItemId)) push(item);
    dropQueues();
  }

  async function stopTurn(): Promise<void> {
    dropQueues();
    try {
      await engines.get(state.provider)?.stop();
    } catch {
      // The stop is best effort: the engine may have ended on its own meanwhile.
    }
    notice("info", t("agent.chat.stopped"));
  }

  async function newConversation(): Promise<void> {
    dropQueues();
    for (const engine of engines.values()) {
      try {
        await engine.reset();
      } catch {
        // A process that is already gone leaves nothing to end.
      }
    }
    state.items.splice(0);
    state.sessionId = null;
    state.codexThread = null;
    state.geminiSession = null;
    state.agySession = null;
    always.clear();
  }

  async function switchEngine(provider: Engine): Promise<void> {
    if (provider === state.provider) return;
    await newConversation();
    state.provider = provider;
    state.model = null;
    state.usage = null;
    state.view = "chat";
    await engines.get(provider)?.refreshLogin?.();
  }

  const permissionMode = (): PermissionMode => normalizePermissionMode(deps.readMode());

  async function setPermissionMode(mode: PermissionMode): Promise<void> {
    await deps.writeMode(mode);
    // The next message starts the process again with the flags of the new mode.
    if (state.running && !state.busy) await engines.get(state.provider)?.endProcess?.();
  }

  /** A `signal` that aborts takes the prompt away and denies: nobody waits for the answer any more. */
  function requestPermission(req: { tool_name: string; input: unknown }, signal?: AbortSignal): Promise<PermissionResult> {
    if (allowedWithoutAsking(req.tool_name, permissionMode(), always)) return Promise.resolve({ behavior: "allow", updatedInput: req.input });
    if (signal?.aborted) return Promise.resolve({ behavior: "deny", message: CANCELLED_TEXT });
    return new Promise((resolve) => {
      const item: PermissionItem = push<PermissionItem>({
        id: nextItemId(),
        kind: "permission",
        tool: req.tool_name,
        input: req.input,
        state: "waiting",
        answer: (answer: PermissionAnswer, by: Device | null = null) => {
          if (item.state !== "waiting") return;
          item.state = answer === "deny" ? "denied" : "allowed";
          item.answered = { answer, by };
          if (answer === "always") always.add(req.tool_name);
          resolve(answer === "deny" ? { behavior: "deny", message: t("agent.chat.deniedByUser") } : { behavior: "allow", updatedInput: req.input });
        },
      });
      signal?.addEventListener(
        "abort",
        () => {
          if (item.state !== "waiting") return;
          const at = state.items.indexOf(item);
          if (at >= 0) state.items.splice(at, 1);
          resolve({ behavior: "deny", message: CANCELLED_TEXT });
        },
        { once: true },
      );
    });
  }

  function offerActions(actions: QuickAction[]): false | number {
    if (!state.busy) return false;
    queuedActions = queueActions(queuedActions, actions);
    return queuedActions.length;
  }

  function askUser(q: QueuedQuestion): boolean {
    if (!state.busy) return false;
    queuedQuestion = { question: q.question, options: q.options.map((o) => ({ ...o })), multiple: !!q.multiple, other: !!q.other };
    return true;
  }

  function useAction(item: ActionsItem, action: QuickAction): Promise<void> | void {
    if (item.closed || state.busy) return;
    item.used = action.label;
    return sendMessage(action.prompt);
  }

  function answerQuestion(item: QuestionItem, picked: string[], otherText: string): Promise<void> | void {
    if (item.closed || state.busy) return;
    const answer = questionAnswer(picked, otherText);
    if (!answer) return;
    item.picked = [...picked];
    item.answer = answer;
    return sendMessage(t("agent.chat.ask.answer", { question: item.question, answer }));
  }

  return {
    state,
    chatSessionKey,
    nextItemId,
    engines,
    push,
    notice,
    endTurn,
    sendMessage,
    stopTurn,
    newConversation,
    switchEngine,
    permissionMode,
    setPermissionMode,
    requestPermission,
    offerActions,
    askUser,
    useAction,
    answerQuestion,
    numberedReply: (text: string) => numberedReplyOf(state.items, text, t),
    promptAsText: (item: ChatItem) => promptAsTextOf(item, t),
    alwaysAllowed: () => new Set(always),
  };
}

export type Chat = ReturnType<typeof createChat>;

/**
 * The agent chat's rules that need no window: the items, numbered replies, the numbered text of
 * an open question or action set, the quick-action queue and the permission shortcuts.
 */

export type Engine = "claude" | "codex" | "antigravity" | "gemini" | "api";
export type PermissionMode = "ask" | "kiv" | "all";
export type Device = { deviceId: string; name: string };
export type PermissionAnswer = "allow" | "always" | "deny";

export interface QuickAction {
  label: string;
  prompt: string;
}
export interface QuestionOption {
  label: string;
  description?: string;
}
export interface QueuedQuestion {
  question: string;
  options: QuestionOption[];
  multiple: boolean;
  other: boolean;
}

export type ChatItem =
  | { id: string; kind: "user"; text: string; remote?: true; by?: Device }
  | { id: string; kind: "assistant"; text: string; streaming: boolean }
  | { id: string; kind: "tool"; name: string; input: unknown; result: string | null; error: boolean; open: boolean; image?: { data: string; mime: string } }
  | PermissionItem
  | { id: string; kind: "image"; images: { data?: string; url?: string; mime: string; path: string }[]; caption: string; model: string }
  | { id: string; kind: "notice"; level: "error" | "info"; text: string }
  | ActionsItem
  | QuestionItem
  | { id: string; kind: "done"; seconds: number; api?: { requests: number; tokens: number; cache: number } };

export interface PermissionItem {
  id: string;
  kind: "permission";
  tool: string;
  input: unknown;
  state: "waiting" | "allowed" | "denied";
  answered?: { answer: PermissionAnswer; by: Device | null };
  answer: (answer: PermissionAnswer, by?: Device | null) => void;
}
export interface ActionsItem {
  id: string;
  kind: "actions";
  actions: QuickAction[];
  first: number;
  used: string | null;
  closed: boolean;
}
export interface QuestionItem extends QueuedQuestion {
  id: string;
  kind: "question";
  first: number;
  picked: string[];
  otherText: string;
  answer: string | null;
  closed: boolean;
}

export type Translate = (key: string, values?: Record<string, unknown>) => string;

export const ENGINES: readonly Engine[] = ["claude", "codex", "antigravity", "gemini", "api"];

/** Any stored value other than the three modes reads as the default. */
export function normalizePermissionMode(value: unknown): PermissionMode {
  return value === "ask" || value === "all" || value === "kiv" ? value : "kiv";
}

export const hasRemoteTab = (provider: string) => provider === "claude" || provider === "antigravity" || provider === "codex" || provider === "api";

/** Claude Zova and Antigravity CLI own a remote-controlled conversation in their terminal. */
export const heldByRemote = (remoteRunning: boolean, remoteProvider: string | null) =>
  remoteRunning && remoteProvider !== "codex" && remoteProvider !== "api";

/** The two chat tools never ask: alone or as the MCP server's "mcp__<server>__<name>". */
export function alwaysAllowedTool(name: string): boolean {
  for (const tool of ["offer_actions", "ask_user"]) if (name === tool || name.endsWith(`__${tool}`)) return true;
  return false;
}

export function allowedWithoutAsking(name: string, mode: PermissionMode, always: ReadonlySet<string>): boolean {
  return always.has(name) || mode === "all" || alwaysAllowedTool(name);
}

/** A new action replaces the queued one of the same label and goes last; the queue keeps its last 4. */
export function queueActions(queue: QuickAction[], offered: QuickAction[]): QuickAction[] {
  let next = [...queue];
  for (const a of offered) next = [...next.filter((q) => q.label !== a.label), { label: a.label, prompt: a.prompt }];
  return next.slice(-4);
}

/** The items a turn's end leaves: the queued question first, then the buttons numbered after its options. */
export function itemsOfQueues(question: QueuedQuestion | null, actions: QuickAction[], nextId: () => string): ChatItem[] {
  const out: ChatItem[] = [];
  let first = 1;
  if (question) {
    out.push({ id: nextId(), kind: "question", ...question, first: 1, picked: [], otherText: "", answer: null, closed: false });
    first = 1 + question.options.length;
  }
  if (actions.length) out.push({ id: nextId(), kind: "actions", actions, first, used: null, closed: false });
  return out;
}

const NUMBERS_ONLY = /^\s*\d{1,2}(?:(?:[\s,;]*(?:e|and)[\s,;]*|[\s,;]+)\d{1,2})*\s*$/i;

/** The distinct numbers of a reply made only of them, or null. */
export function replyNumbers(text: string): number[] | null {
  if (!NUMBERS_ONLY.test(text)) return null;
  return [...new Set((text.match(/\d{1,2}/g) ?? []).map(Number))];
}

/**
 * The message that a reply of option numbers stands for, marking the question answered or the
 * button used; null when the text is not such a reply or no open item takes it.
 */
export function numberedReply(items: ChatItem[], text: string, t: Translate): string | null {
  const numbers = replyNumbers(text);
  if (!numbers) return null;
  const open = items.filter((i): i is QuestionItem | ActionsItem => (i.kind === "question" || i.kind === "actions") && !i.closed);
  if (!open.length) return null;
  const question = open.find((i): i is QuestionItem => i.kind === "question");
  if (question) {
    const last = question.first + question.options.length - 1;
    if (numbers.every((n) => n >= question.first && n <= last) && (question.multiple || numbers.length === 1)) {
      const labels = numbers.map((n) => question.options[n - question.first].label);
      question.picked = labels;
      question.answer = labels.join("; ");
      return t("agent.chat.ask.answer", { question: question.question, answer: question.answer });
    }
  }
  if (numbers.length === 1) {
    const n = numbers[0];
    for (const item of open) {
      if (item.kind !== "actions") continue;
      const action = item.actions[n - item.first];
      if (action && n >= item.first) {
        item.used = action.label;
        return action.prompt;
      }
    }
  }
  return null;
}

/** The answer of a question from its picks and own text, or "" when there is none. */
export function questionAnswer(picked: string[], otherText: string): string {
  const own = otherText.trim();
  return [...picked, ...(own ? [own] : [])].join("; ");
}

/** An open question or action set as numbered Markdown, for devices without buttons. */
export function promptAsText(item: ChatItem, t: Translate): string | null {
  if (item.kind === "question") {
    const lines = item.options.map((o, i) => `${item.first + i}. **${o.label}**${o.description ? ` — ${o.description}` : ""}`);
    const hint = item.multiple && item.other ? "agent.chat.ask.howManyOther" : item.multiple ? "agent.chat.ask.howMany" : item.other ? "agent.chat.ask.howOther" : "agent.chat.ask.how";
    return `❓ **${item.question}**\n\n${lines.join("\n")}\n\n_${t(hint)}_`;
  }
  if (item.kind === "actions") {
    const lines = item.actions.map((a, i) => `${item.first + i}. ${a.label}`);
    return `**${t("agent.chat.actionsTitle")}**\n\n${lines.join("\n")}\n\n_${t("agent.chat.actionsHow")}_`;
  }
  return null;
}

/** Seconds of a turn in tenths, rounded to the nearest. */
export const turnSeconds = (startMs: number, endMs: number) => Math.round((endMs - startMs) / 100) / 10;

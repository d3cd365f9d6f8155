/**
 * What the terminal, batch and panel tools of the agents share that needs no window: keys,
 * prompts and questions on a terminal line, the output of a persistent session, terminal
 * descriptions and summaries, and the argument rules of the problems, panel and chat tools.
 */
import { ToolError, type Args } from "./agentTools";

const ESC = "\x1b";
const KEYS: Record<string, string> = {
  enter: "\r",
  tab: "\t",
  escape: ESC,
  esc: ESC,
  backspace: "\x7f",
  space: " ",
  up: `${ESC}[A`,
  down: `${ESC}[B`,
  right: `${ESC}[C`,
  left: `${ESC}[D`,
  home: `${ESC}[H`,
  end: `${ESC}[F`,
  pageup: `${ESC}[5~`,
  pagedown: `${ESC}[6~`,
  delete: `${ESC}[3~`,
};

/** The characters a key name types; a name it does not know fails with the list of known ones. */
export function keyChars(key: string): string {
  const name = key.trim().toLowerCase();
  if (name in KEYS) return KEYS[name];
  const ctrl = /^ctrl\+([a-z])$/.exec(name);
  if (ctrl) return String.fromCharCode(ctrl[1].charCodeAt(0) - 96);
  throw new ToolError(
    `Unknown key "${key}". Use enter, tab, escape, backspace, space, up, down, left, right, home, end, pageup, pagedown, delete or ctrl+<letter>.`,
  );
}

/** A terminal argument: an id (a number, or a text of digits), else null for the active terminal. */
export function terminalIdArg(value: unknown): number | null {
  if (typeof value === "number" && Number.isFinite(value)) return Math.floor(value);
  if (typeof value === "string" && /^\s*\d+\s*$/.test(value)) return Number(value.trim());
  return null;
}

/** The text before the cursor ends like a shell prompt ($, #, > or %, then blanks). */
export const endsWithShellPrompt = (before: string) => /[$#>%]\s*$/.test(before);

/** Whether the line before the cursor asks something: [y/N]-like brackets, (yes/no…), or a final "?" or ":". */
export function isQuestionPrompt(before: string): boolean {
  const t = before.replace(/\s+$/, "");
  if (t === "") return false;
  if (/\[\s*[yYsS]\s*\/\s*[nN]\s*\]$/.test(t) || /\[\s*[nN]\s*\/\s*[yYsS]\s*\]$/.test(t)) return true;
  if (/\(\s*(?:yes\/no|y\/n|s\/n)[^)]*\)\??$/i.test(t)) return true;
  return /[?:]$/.test(t);
}

export interface LineState {
  status: string;
  alternate: boolean;
  before: string;
  persistent: boolean;
}

/** The shell waits for a command: an ordinary terminal off the alternate screen ending in a non-blank, a persistent one ending like a prompt. */
export function promptReady(s: LineState): boolean {
  if (s.status !== "running") return false;
  if (s.persistent) return endsWithShellPrompt(s.before);
  return !s.alternate && /\S\s*$/.test(s.before);
}

/** The output of a command in a persistent session's captured lines: after its echo, before the last prompt. */
export function persistentOutput(captured: readonly string[], command: string): string {
  const lines = captured.map((l) => l.replace(/\s+$/, ""));
  const commandLines = command.split("\n");
  const first = commandLines[0].trim();
  let start = 0;
  if (first !== "")
    for (let i = lines.length - 1; i >= 0; i--)
      if (lines[i].endsWith(first)) {
        start = i + commandLines.length;
        break;
      }
  let end = lines.length;
  for (let i = lines.length - 1; i >= start; i--)
    if (endsWithShellPrompt(lines[i])) {
      end = i;
      break;
    }
  return lines.slice(start, end).join("\n").trim();
}

/** The output between the markers of a command: its echoed lines left out, line ends trimmed. */
export function trimOutputLines(text: string): string {
  const lines = text.split("\n").map((l) => l.replace(/\s+$/, ""));
  while (lines.length > 0 && lines[lines.length - 1] === "") lines.pop();
  return lines.join("\n");
}

export const NOT_STARTED = "not started yet (its shell starts when it is shown; run_command starts it)";
const MEANINGS: Record<string, string> = {
  idle: NOT_STARTED,
  starting: "starting",
  running: "running (shell ready)",
  exited: "ended (the shell exited)",
  failed: "failed to start",
};
export const DROPPED_MEANING = "the connection dropped; it reopens when the server is back";

export function statusMeaning(status: string, dropped: boolean): string {
  return dropped ? DROPPED_MEANING : (MEANINGS[status] ?? status);
}

/** How a persistent terminal is described: `tmux session "build" (survives closing the tab)`. */
export function persistentLabel(persist: { tool: string; name: string } | null): string | null {
  return persist ? `${persist.tool} session "${persist.name}" (survives closing the tab)` : null;
}

export interface TerminalFacts {
  key: number;
  status: string;
  dropped: boolean;
  remote: string | null;
  /** The terminal's connection is connected (server terminals). */
  connected: boolean;
}

export function terminalSummary(list: readonly TerminalFacts[], active: number | null, panelOpen: boolean) {
  const running = (t: TerminalFacts) => t.status === "running" && !t.dropped;
  const servers = list.filter((t) => t.remote !== null);
  return {
    open: list.length,
    running: list.filter(running).length,
    not_started: list.filter((t) => t.status === "idle").length,
    ended_or_failed: list.filter((t) => t.status === "exited" || t.status === "failed").length,
    on_this_computer: list.length - servers.length,
    on_servers: servers.length,
    on_servers_connected: servers.filter((t) => running(t) && t.connected).length,
    on_servers_waiting_connection: servers.filter((t) => t.dropped || !t.connected).length,
    active_terminal: list.some((t) => t.key === active) ? active : null,
    panel_open: panelOpen,
  };
}

/** A tool's wait: the given seconds (else the default), never above 1800. */
export function waitSeconds(args: Args, key: string, fallback: number): number {
  const v = args[key];
  const s = typeof v === "number" && Number.isFinite(v) && v > 0 ? v : fallback;
  return Math.min(s, 1800);
}

// ---- problems

export const SEVERITY_RANK: Record<string, number> = { error: 1, warning: 2, info: 3, hint: 4 };
const SEVERITY_NAME = ["", "error", "warning", "info", "hint"];

export interface ProblemLike {
  path: string;
  line: number;
  col: number;
  severity: number;
  message: string;
  source: string;
}

/** The problems that pass the filters, their counts and the first `limit` as lines. */
export function problemsReport(list: readonly ProblemLike[], o: { path: string; severity: string; limit: number }) {
  const norm = (p: string) => p.replace(/\\/g, "/").toLowerCase();
  const rank = SEVERITY_RANK[o.severity] ?? 4;
  const under = norm(o.path);
  const passing = list.filter((d) => d.severity <= rank && (under === "" || norm(d.path).startsWith(under)));
  return {
    total: passing.length,
    errors: passing.filter((d) => d.severity === 1).length,
    warnings: passing.filter((d) => d.severity === 2).length,
    problems: passing.slice(0, Math.max(0, o.limit)).map((d) => {
      const message = d.message.replace(/\s+/g, " ");
      return `${d.path}:${d.line}:${d.col} ${SEVERITY_NAME[d.severity] ?? "hint"} ${message}${d.source ? ` (${d.source})` : ""}`;
    }),
  };
}

// ---- panels and commands

export const LEFT_PANELS = ["project", "structure", "projects", "connections", "batches"];
export const BOTTOM_PANELS = ["terminal", "problems", "git", "find", "analysis"];

/** What show_panel does: a side and a tool (null hides the side). */
export function panelTarget(panel: string, side: string): { side: "left" | "bottom"; tool: string | null } {
  if (panel === "none") {
    if (side !== "left" && side !== "bottom") throw new ToolError('Missing "side".');
    return { side, tool: null };
  }
  if (LEFT_PANELS.includes(panel)) return { side: "left", tool: panel };
  if (BOTTOM_PANELS.includes(panel)) return { side: "bottom", tool: panel };
  throw new ToolError(`Unknown panel "${panel}".`);
}

/** Whether a command passes list_commands' filter: every word in its id, title and category. */
export function commandMatches(c: { id: string; title: string; category: string }, filter: string): boolean {
  const hay = `${c.id} ${c.title} ${c.category}`.toLowerCase();
  return filter
    .split(/\s+/)
    .filter(Boolean)
    .every((w) => hay.includes(w.toLowerCase()));
}

// ---- Git

/**
 * Why git would not be given one of `args` (the backend's own rules for the arguments a tool
 * may add), or null when it takes them all.
 */
export function gitRefusal(args: readonly string[]): string | null {
  for (const a of args) {
    if (a.startsWith("--output"))
      return `The argument "${a}" is refused: an argument that begins with "--output" makes git write a file, so Kiv Zova never passes one to git.`;
    if (a === "--exec-path") return `The argument "--exec-path" is refused: it points git at another folder of programs, so Kiv Zova never passes it to git.`;
    if (a.includes("\0")) return `The argument ${JSON.stringify(a)} is refused: it holds a NUL character.`;
  }
  return null;
}

// ---- talking to the user

export const NO_PANEL_NOTE =
  "Not shown: there is no Kiv Zova chat panel in this conversation (a CLI in a terminal, or Remote Control). Write it in your answer instead: the question or the next steps as a numbered list, so the user can reply with a number.";

const textOf = (v: unknown) => (typeof v === "string" ? v.trim() : "");

/** The first `max` characters (a surrogate pair is never split). */
export function headOf(text: string, max: number): string {
  if (text.length <= max) return text;
  const code = text.charCodeAt(max - 1);
  return text.slice(0, code >= 0xd800 && code <= 0xdbff ? max - 1 : max);
}

/** `text` cut to `max` characters; a cut is noted in `cuts` for the agent. */
function cut(text: string, max: number, what: string, cuts: string[]): string {
  if (text.length <= max) return text;
  cuts.push(`${what} has ${text.length} characters, cut to ${max}`);
  return headOf(text, max);
}

/** What an agent is told of the texts cut to fit the chat panel, or null. */
export function cutNote(cuts: readonly string[]): string | null {
  return cuts.length ? `Cut to fit the chat panel: ${cuts.join("; ")}.` : null;
}

/** offer_actions' buttons: at most 4, labels cut to 60, prompts to 4000 (the label when empty); cuts noted. */
export function actionsArg(value: unknown, cuts: string[] = []): { label: string; prompt: string }[] {
  if (!Array.isArray(value)) throw new ToolError("actions: a list of { label, prompt }.");
  if (value.length > 4) cuts.push(`${value.length} actions given, the first 4 kept`);
  const out = value.slice(0, 4).map((raw, i) => {
    const o = (raw && typeof raw === "object" ? raw : {}) as Record<string, unknown>;
    const label = cut(textOf(o.label), 60, `actions[${i}].label`, cuts);
    if (label === "") throw new ToolError(`actions[${i}]: label is empty.`);
    const prompt = cut(textOf(o.prompt), 4000, `actions[${i}].prompt`, cuts);
    return { label, prompt: prompt || label };
  });
  if (out.length === 0) throw new ToolError("actions: at least one button.");
  return out;
}

/** ask_user's question: the question cut to 500, at most 6 options (labels 80, descriptions 300), at least two; cuts noted. */
export function questionArg(args: Args, cuts: string[] = []) {
  const question = cut(textOf(args.question), 500, "question", cuts);
  if (!Array.isArray(args.options)) throw new ToolError("options: a list of { label, description }.");
  if (args.options.length > 6) cuts.push(`${args.options.length} options given, the first 6 kept`);
  const options = args.options.slice(0, 6).map((raw, i) => {
    const o = (raw && typeof raw === "object" ? raw : {}) as Record<string, unknown>;
    const label = cut(textOf(o.label), 80, `options[${i}].label`, cuts);
    if (label === "") throw new ToolError(`options[${i}]: label is empty.`);
    const description = cut(textOf(o.description), 300, `options[${i}].description`, cuts);
    return description ? { label, description } : { label };
  });
  if (options.length < 2) throw new ToolError("options: at least two.");
  return { question, options, multiple: args.multiple === true, other: args.other !== false };
}

/** The most of a corner message that shows: characters, and lines (each is at least one row). */
export const NOTICE_CHARS = 500;
export const NOTICE_LINES = 12;

/** A corner message as it shows: its head within both limits, and whether it was cut. */
export function noticeText(message: string): { text: string; cut: boolean } {
  let text = headOf(message, NOTICE_CHARS);
  let at = -1;
  for (let n = 0; n < NOTICE_LINES && (at = text.indexOf("\n", at + 1)) >= 0; n++);
  if (at >= 0) text = text.slice(0, at);
  return { text, cut: text.length < message.length };
}

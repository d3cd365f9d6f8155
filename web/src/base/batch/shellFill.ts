/**
 * Saved results put into a command that is about to be typed, so that a server's text never
 * runs as a command. The filler does not try to quote for every construct a shell has: it
 * fills a placeholder only where it can show the value stays data, and refuses every other
 * place with the reason. A value may be:
 * - a whole argument word, or a double-quoted part of one, of a command that only reads its
 *   arguments (`DATA_COMMANDS`), in a pipeline of such commands;
 * - the value of an assignment, or a word of a `for` list, for a lower-case name, in a batch
 *   that does no arithmetic and runs nothing that could evaluate the variable later;
 * - a line of a here-document with a quoted delimiter, read by such a command.
 * Counts and codes are numbers and go in anywhere; placeholders in comments stay as written.
 */
import { quoteWord, type ShellDialect } from "../shellQuote";
import { placeholderKind, placeholderValue, type SavedResult } from "./conditions";
import { DATA_COMMANDS, RUNNING_COMMANDS, isPlainName, runningForm } from "./shellCommands";
import { readCommand, type CommandNode, type PlaceWhy, type Simple, type Slot, type Use } from "./shellRead";

export type { PlaceWhy } from "./shellRead";

interface Verdict {
  why: PlaceWhy;
  about: string;
}

/** What a simple command does with a value it is given: null when it stays data. */
function commandVerdict(node: Simple): Verdict | null {
  if (node.procSub) return { why: "pipe", about: node.procSub };
  if (node.raw === "") return null;
  if (node.word === null) return { why: "unknownCommand", about: node.raw };
  const form = runningForm(node.word, node.args);
  if (form) return { why: "runs", about: form };
  if (RUNNING_COMMANDS.has(node.word)) return { why: "runs", about: node.word };
  if (!DATA_COMMANDS.has(node.word)) return { why: "unknownCommand", about: node.word };
  return null;
}

function dataOnly(node: CommandNode): boolean {
  if (node.kind === "simple") return commandVerdict(node) === null;
  if (node.kind === "opaque") return false;
  return node.pipelines.every((p) => p.cmds.every(dataOnly));
}

function describe(node: CommandNode): string {
  if (node.kind === "simple") return commandVerdict(node)?.about ?? node.raw;
  if (node.kind === "opaque") return node.label;
  for (const p of node.pipelines) for (const c of p.cmds) if (!dataOnly(c)) return describe(c);
  return "";
}

/** The first command that the node's output reaches through pipes and does not leave alone. */
function pipePartner(node: CommandNode): string | null {
  for (let n: CommandNode = node; ; ) {
    for (const m of n.parent.cmds) if (m !== n && !dataOnly(m)) return describe(m);
    if (!n.parent.parent) return null;
    n = n.parent.parent;
  }
}

/**
 * The first thing in these commands that could evaluate a variable's text later: a command
 * outside the known ones, arithmetic, or a construct the reader keeps whole.
 */
export function batchEvaluator(texts: readonly string[]): string | null {
  for (const text of texts) {
    const r = readCommand(text);
    if (r.broken) return r.broken.about || r.opaque[0] || "…";
    for (const node of r.simples) if (!dataOnly(node)) return describe(node);
    if (r.opaque.length > 0) return r.opaque[0];
  }
  return null;
}

function judge(p: Slot, evaluator: () => string | null): Verdict | null {
  if (p.why) return { why: p.why, about: p.about };
  const u = p.use as Use;
  if (u.role === "for" || u.role === "assign") {
    if (!isPlainName(u.name)) return { why: "assignName", about: u.name };
    if (u.role === "assign") {
      const v = commandVerdict(u.owner) ?? (pipePartner(u.owner) !== null ? { why: "pipe" as const, about: pipePartner(u.owner)! } : null);
      if (v) return v;
    }
    const e = evaluator();
    return e === null ? null : { why: "assignLater", about: e };
  }
  const owner = u.owner;
  if (owner.kind === "simple") {
    const v = commandVerdict(owner);
    if (v) return v;
  } else if (!dataOnly(owner)) return { why: "unknownCommand", about: describe(owner) };
  const partner = pipePartner(owner);
  return partner === null ? null : { why: "pipe", about: partner };
}

const CONTROL = /[\u0000-\u001f\u007f]/g;

/** Text without control characters, which a terminal acts on even inside quotes; a tab is a blank. */
function stripped(text: string): string {
  return text.replaceAll("\t", " ").replace(CONTROL, "");
}

/** A word the dialect reads back unchanged; where it has no escaped form, control characters are left out. */
function quoted(word: string, dialect: ShellDialect): string {
  return quoteWord(word, dialect) ?? quoteWord(stripped(word), dialect)!;
}

const words = (value: string) => value.split(/\s+/).filter((w) => w !== "");

/** The value as typed where it is used, or "option" when a word of it would be read as an option. */
function render(value: string, use: Use, dialect: ShellDialect): string | "option" {
  switch (use.role) {
    case "arg":
      if (!use.afterDashes && words(value).some((w) => w.startsWith("-"))) return "option";
      return words(value)
        .map((w) => quoted(w, dialect))
        .join(" ");
    case "for":
      return words(value)
        .map((w) => quoted(w, dialect))
        .join(" ");
    case "dq":
      if (use.atWordStart && !use.afterDashes && value.startsWith("-")) return "option";
      return `"${quoted(value, dialect)}"`;
    case "assign":
      return use.quoted ? `"${quoted(value, dialect)}"` : quoted(value, dialect);
    case "heredoc":
      return stripped(value);
  }
}

const POSIX_READERS: ReadonlySet<ShellDialect> = new Set(["posix", "bash", "zsh"]);

export interface PlaceRefusal {
  name: string;
  /** 0-based line of the text. */
  line: number;
  why: PlaceWhy;
  /** The command or construct that the reason names. */
  about: string;
}

export interface PlaceOptions {
  /** Names filled with the author's own text (the items of a written list). */
  asIs?: ReadonlySet<string>;
  /** Every command of the batch, which decides whether a variable may take a value. */
  batch?: readonly string[];
}

/** Every placeholder of saved text that cannot be filled where it stands, whatever the value. */
export function placeRefusals(text: string, dialect: ShellDialect, options: PlaceOptions = {}): PlaceRefusal[] {
  const asIs = options.asIs ?? new Set();
  let evaluated: { e: string | null } | null = null;
  const evaluator = () => (evaluated ??= { e: batchEvaluator(options.batch ?? [text]) }).e;
  const out: PlaceRefusal[] = [];
  for (const p of readCommand(text).slots) {
    if (p.comment || asIs.has(p.name.toLowerCase()) || placeholderKind(p.suffix) !== "words") continue;
    const v = POSIX_READERS.has(dialect) ? judge(p, evaluator) : { why: "shell" as const, about: dialect };
    if (v) out.push({ name: p.name, line: p.line, ...v });
  }
  return out;
}

export type FillWhy = PlaceWhy | "option" | "delimiter" | "number";
export type FillResult = { text: string } | { refused: FillWhy; name: string; value: string; line: number; about: string };

/**
 * The text with the placeholders of saved results filled for typing, or the first one that
 * cannot be filled; names in `asIs` (the items of a written list) go in as written, and
 * unknown names stay as they are.
 */
export function fillForShell(
  text: string,
  saved: ReadonlyMap<string, SavedResult>,
  dialect: ShellDialect,
  asIs: ReadonlySet<string> = new Set(),
  batch?: readonly string[],
): FillResult {
  let evaluated: { e: string | null } | null = null;
  const evaluator = () => (evaluated ??= { e: batchEvaluator(batch ?? [text]) }).e;
  let out = "";
  let at = 0;
  const docs: { at: number; word: string; strip: boolean; p: Slot }[] = [];
  for (const p of readCommand(text).slots) {
    const key = p.name.toLowerCase();
    const r = saved.get(key);
    if (!r || p.comment) continue;
    const kind = placeholderKind(p.suffix);
    const value = placeholderValue(r, kind);
    const refuse = (why: FillWhy, about = ""): FillResult => ({ refused: why, name: p.name, value, line: p.line, about });
    let typed: string;
    if (asIs.has(key)) typed = value;
    else if (kind !== "words") {
      if (!/^-?[0-9]*$/.test(value)) return refuse("number");
      typed = value;
    } else {
      const v = POSIX_READERS.has(dialect) ? judge(p, evaluator) : { why: "shell" as const, about: dialect };
      if (v) return refuse(v.why, v.about);
      const use = p.use as Use;
      const r2 = render(value, use, dialect);
      if (r2 === "option") return refuse("option");
      typed = r2;
      if (use.role === "heredoc") docs.push({ at: out.length + (p.start - at), word: use.word, strip: use.strip, p });
    }
    out += text.slice(at, p.start) + typed;
    at = p.end;
  }
  out += text.slice(at);
  // A filled line that reads as its here-document's delimiter would end the document early.
  for (const d of docs) {
    const from = out.lastIndexOf("\n", d.at - 1) + 1;
    const to = out.indexOf("\n", d.at) < 0 ? out.length : out.indexOf("\n", d.at);
    const line = out.slice(from, to);
    if ((d.strip ? line.replace(/^\t+/, "") : line) === d.word) return { refused: "delimiter", name: d.p.name, value: line, line: d.p.line, about: d.word };
  }
  return { text: out };
}

/** What the batch's refusals need of each step: its text and the loops around it. */
export interface StepForFill {
  text: string;
  loops: readonly { item: string; values: readonly string[] | null }[];
}

/**
 * Every placeholder of the steps that cannot be filled where it stands, with the step's
 * index; a written list's items are the author's text and go in as written.
 */
export function batchRefusals(steps: readonly StepForFill[], dialect: ShellDialect): { step: number; refusal: PlaceRefusal }[] {
  const batch = steps.map((s) => s.text);
  return steps.flatMap((s, step) => {
    const asIs = new Set(s.loops.filter((l) => l.values !== null).map((l) => l.item.toLowerCase()));
    return placeRefusals(s.text, dialect, { asIs, batch }).map((refusal) => ({ step, refusal }));
  });
}

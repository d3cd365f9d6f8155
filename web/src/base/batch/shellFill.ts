/**
 * Saved results put into a command that is about to be typed, so that a server's text never
 * runs as a command. A value never becomes part of the command's text: before the command, one
 * fixed assignment per dialect gives it to the shell as a variable (`assignVariable`), and the
 * placeholder becomes a double-quoted expansion of that variable, which the shell expands
 * once, as exactly its text, with no splitting, globbing or alias. So the filler needs no list
 * of safe commands; it refuses only the places where the shell, or the command it starts,
 * would read the text again: the command's name, `eval` and its kin, the string of `sh -c`, a
 * remote command, arithmetic, a variable's name, single quotes; a value starting with "-" or
 * "@" as a whole argument with no "--" before it; and a variable assigned from a placeholder
 * that the batch later expands unquoted or in one of those places. Counts and codes are
 * numbers and go in anywhere; placeholders in comments stay as written.
 */
import { assignVariable, VARIABLE_DIALECTS, type ShellDialect } from "../shellQuote";
import { placeholderKind, placeholderValue, type SavedResult } from "./conditions";
import { argumentVerdict, commandRuns, inlineCode, inputTargets, isEnvironmentName, isPlainName, leadingSigns, readsCodeFromInput } from "./shellCommands";
import { findEvaluator, programName } from "./shellPrograms";
import { readCommand, type CommandNode, type Group, type PlaceWhy, type Reading, type Ref, type Simple, type Slot } from "./shellRead";

export type { PlaceWhy } from "./shellRead";

interface Verdict {
  why: PlaceWhy;
  about: string;
}

/** The program that runs what the node reads: a shell or interpreter on its input, or one in a process substitution of its words. */
function codeReader(node: CommandNode): string | null {
  if (node.kind === "opaque") return null;
  if (node.kind === "group") return groupReader(node);
  if (node.raw !== "") {
    const r = readsCodeFromInput(node.word, node.args);
    if (r !== null) return r;
  }
  for (const g of node.subs) {
    const r = groupReader(g);
    if (r !== null) return r;
  }
  return null;
}

/** A command of the group that runs what it reads. */
function groupReader(g: Group): string | null {
  for (const p of g.pipelines) for (const m of p.cmds) {
    const r = codeReader(m);
    if (r !== null) return r;
  }
  return null;
}

/** The first command that the node's input or output reaches through pipes, or that it feeds itself, and that runs what it reads. */
function pipeReader(node: CommandNode): string | null {
  if (node.kind === "simple") {
    for (const g of node.subs) {
      const r = groupReader(g);
      if (r !== null) return r;
    }
  }
  for (let n: CommandNode = node; ; ) {
    for (const m of n.parent.cmds) {
      if (m === n) continue;
      const r = codeReader(m);
      if (r !== null) return r;
    }
    const up = n.parent.parent;
    if (!up || !up.parent) return null;
    n = up;
  }
}

const baseName = (file: string) => file.split("/").pop()!;

/** The files the batch runs as code: a shell's or interpreter's script, what `.` and `source` read, a program named by its path. */
function filesRun(readings: readonly Reading[]): Set<string> {
  const out = new Set<string>();
  for (const r of readings)
    for (const node of r.simples) {
      const words = [node.word, ...node.args];
      if ((node.word === "." || node.word === "source") && node.args[0]) out.add(baseName(node.args[0]));
      else if (node.word?.includes("/")) out.add(baseName(node.word));
      findEvaluator(words)?.roles.forEach((role, k) => {
        const w = words[k];
        if (role === "script" && w) out.add(baseName(w));
      });
    }
  return out;
}

/**
 * A file among `files` that the node's output goes to: its own redirection, or tee or a
 * redirection further down its pipeline; and the same for every compound command around it,
 * whose redirection takes the output of each command inside.
 */
function writtenRunFile(node: CommandNode, files: ReadonlySet<string>): string | null {
  if (files.size === 0) return null;
  for (let n: CommandNode = node; ; ) {
    const cmds = n.parent.cmds;
    for (const m of cmds.slice(Math.max(0, cmds.indexOf(n)))) {
      if (m.kind === "opaque") continue;
      const tee = m.kind === "simple" && m.word !== null && programName(m.word) === "tee" ? m.args : [];
      for (const f of [...m.writes, ...tee]) if (f !== null && !f.startsWith("-") && files.has(baseName(f))) return f;
    }
    // A process substitution's list has no pipeline of its own above it.
    const up = n.parent.parent;
    if (!up || !up.parent) return null;
    n = up;
  }
}

/** What happens to a value given to `owner` as argument `index`: null when it stays data. */
function argVerdict(owner: CommandNode, index: number, dialect: ShellDialect, prefix: string, files: ReadonlySet<string>): Verdict | null {
  if (owner.kind === "simple") {
    const v = argumentVerdict(owner.word, owner.args, index, dialect, prefix, owner.leads);
    if (v) return v;
  }
  const f = writtenRunFile(owner, files);
  if (f !== null) return { why: "fileRuns", about: f };
  const r = pipeReader(owner);
  return r === null ? null : { why: "pipe", about: r };
}

/** The literal text of a word before the part at `at`. */
function prefixOf(parts: readonly { lit?: string }[], at: number): string {
  let out = "";
  for (let k = 0; k < at; k++) out += parts[k].lit ?? "";
  return out;
}

/**
 * Variables that take a saved value, and what the batch then does with each: the first place
 * where it is expanded unquoted (sh, bash, zsh) or where the shell reads it again, or null.
 */
class Taint {
  private readonly readings: Reading[];
  private readonly cache = new Map<string, Verdict | null>();
  /** What makes every such variable unsafe: a file run in the shell itself (source, .). */
  private readonly poison: string | null;
  /** Names the batch reads again where it does not expand them: arithmetic, code given inline, text not read. */
  private readonly named = new Map<string, Verdict>();
  /** The files the batch runs as code, by their last path part. */
  readonly runFiles: ReadonlySet<string>;

  constructor(
    texts: readonly string[],
    private readonly dialect: ShellDialect,
  ) {
    this.readings = texts.map((t) => readCommand(t, dialect === "fish"));
    this.runFiles = filesRun(this.readings);
    let poison: string | null = null;
    const name = (text: string, v: Verdict) => {
      for (const m of text.matchAll(/[A-Za-z_][A-Za-z0-9_]*/g)) if (!this.named.has(m[0])) this.named.set(m[0], v);
    };
    for (const r of this.readings) {
      for (const n of r.mathNames) if (!this.named.has(n)) this.named.set(n, { why: "arithmetic", about: n });
      for (const u of r.unread) name(u.text, { why: "assignLater", about: u.about });
      for (const node of r.simples) {
        const runs = commandRuns(node.word, node.args);
        if (runs === "source" || runs === ".") poison ??= runs;
        // A literal word that the command reads again (eval 'echo $x', bash -c '…$x…', exit x in zsh) reads the names in it;
        // a command of more words than any batch writes is taken to read them all.
        if (node.args.length > 500) for (const a of node.args) if (a !== null) name(a, { why: "assignLater", about: node.raw });
        if (node.args.length <= 500) node.args.forEach((a, k) => {
          if (a === null) return;
          const v = argumentVerdict(node.word, node.args, k, dialect, "", node.leads);
          if (v && (v.why === "runs" || v.why === "arithmetic")) name(a, { why: "assignLater", about: v.about });
        });
      }
    }
    this.poison = poison;
  }

  /** Variables assigned from this one (y="$x", fish's set y $x, read y <<< "$x"). */
  private derived(ref: Ref): string[] {
    if (ref.role === "assign") return [ref.assignTo];
    if (ref.role === "arg" && ref.owner && this.dialect === "fish" && ref.owner.word === "set") {
      const at = ref.owner.args.findIndex((a) => a === null || !a.startsWith("-"));
      const name = ref.owner.args[at];
      return at >= 0 && at < ref.index && name ? [name] : [];
    }
    if (ref.role === "redirect" && ref.owner) return inputTargets(ref.owner.word, ref.owner.args);
    return [];
  }

  private refVerdict(ref: Ref): Verdict | null {
    const text = `$${ref.name}`;
    if (ref.role === "command") return { why: "commandWord", about: text };
    if (ref.nested) return { why: "nested", about: text };
    if (ref.evaluates) return { why: "assignLater", about: ref.evaluates };
    if (ref.role === "other") return { why: "assignLater", about: text };
    // [[ ]] neither splits nor globs its words.
    if (!ref.quoted && this.dialect !== "fish" && ref.owner?.word !== "[[") return { why: "assignLater", about: text };
    if (ref.role === "arg" && ref.owner) return argVerdict(ref.owner, ref.index, this.dialect, "", this.runFiles);
    return null;
  }

  verdict(name: string, seen = new Set<string>()): Verdict | null {
    if (this.poison !== null) return { why: "assignLater", about: this.poison };
    if (this.named.has(name)) return this.named.get(name)!;
    if (this.cache.has(name)) return this.cache.get(name)!;
    if (seen.has(name)) return null;
    seen.add(name);
    let out: Verdict | null = null;
    for (const r of this.readings) {
      for (const ref of r.refs) {
        if (ref.name !== name) continue;
        out = this.refVerdict(ref);
        // Code that reads the variable: it is the variable that is read again.
        if (out?.why === "runs") out = { why: "assignLater", about: out.about };
        for (const next of this.derived(ref)) {
          if (out) break;
          out = isPlainName(next) ? this.verdict(next, seen) : { why: "assignName", about: next };
        }
        if (out) break;
      }
      if (out) break;
    }
    this.cache.set(name, out);
    return out;
  }

  /** Whether the variable is expanded somewhere as the start of an argument, where a leading "-" or "@" counts as an option. */
  startsArgument(name: string): boolean {
    return this.readings.some((r) => r.refs.some((ref) => ref.name === name && ref.role === "arg" && ref.atStart && !ref.afterDashes && this.derived(ref).length === 0));
  }
}

/** The program among a command's words that reads a leading sign as a command (vim, less, ed). */
function commandOf(owner: CommandNode): string {
  if (owner.kind !== "simple") return "";
  const words = [owner.word, ...owner.args];
  const ev = findEvaluator(words);
  return ev ? (words[ev.at] ?? ev.name).split("/").pop()! : "";
}

/** Whether argument `index` of a command running curl is a form field (-F) or a value to URL-encode, both of which may name a file to send. */
function curlForm(owner: Simple, index: number): "form" | "urlencode" | null {
  const words = [owner.word, ...owner.args];
  const at = words.findIndex((w) => w !== null && programName(w) === "curl");
  if (at < 0 || index + 1 <= at) return null;
  const prev = owner.args[index - 1] ?? "";
  if (/^(-F|--form)$/.test(prev)) return "form";
  if (prev === "--data-urlencode") return "urlencode";
  return null;
}

/** The name of the variable a slot's value is assigned to, when the slot is where a variable gets its value. */
function assignedName(p: Slot, dialect: ShellDialect): string | null {
  const u = p.use;
  if (!u) return null;
  if (u.role === "assign") return u.name;
  if (u.role === "arg" && dialect === "fish" && u.owner.word === "set") {
    const at = u.owner.args.findIndex((a) => a === null || !a.startsWith("-"));
    return at >= 0 && at < u.index ? u.owner.args[at] : null;
  }
  if ((u.role === "redirect" || u.role === "heredoc") && u.owner.kind === "simple") return inputTargets(u.owner.word, u.owner.args)[0] ?? null;
  return null;
}

function judge(p: Slot, dialect: ShellDialect, taint: () => Taint): Verdict | null {
  if (p.why) return { why: p.why, about: p.about };
  const u = p.use!;
  let v: Verdict | null = null;
  if (u.role === "arg") {
    const at = u.word.parts.findIndex((q) => "slot" in q && q.slot === p);
    v = argVerdict(u.owner, u.index, dialect, prefixOf(u.word.parts as { lit?: string }[], at), taint().runFiles);
  } else if (u.role === "heredoc" || u.role === "redirect") {
    const r = pipeReader(u.owner) ?? codeReader(u.owner);
    const f = u.role === "heredoc" ? writtenRunFile(u.owner, taint().runFiles) : null;
    if (r !== null) v = { why: "pipe", about: r };
    else if (f !== null) v = { why: "fileRuns", about: f };
  } else if (u.owner.raw !== "") {
    // x=VALUE cmd: the value is in cmd's environment only, unless cmd expands its environment (make) or its inline code names it.
    if (!isEnvironmentName(u.name)) return { why: "assignName", about: u.name };
    const words = [u.owner.word, ...u.owner.args];
    const ev = findEvaluator(words);
    if (ev && ev.name === "make") return { why: "runs", about: "make" };
    const inline = inlineCode(u.owner.word, u.owner.args);
    if (inline && inline.code.some((t) => new RegExp(`\\b${u.name}\\b`).test(t))) return { why: "runs", about: inline.name };
    return null;
  }
  if (v) return v;
  const name = assignedName(p, dialect);
  if (name === null) return null;
  // fish's set -x puts it in the environment, where an upper-case name is the common one.
  const exported = u.role === "arg" && u.owner.kind === "simple" && u.owner.args.some((a) => a !== null && /^(-[a-zA-Z]*x|--export)$/.test(a));
  if (!isPlainName(name) && !(exported && isEnvironmentName(name))) return { why: "assignName", about: name };
  return taint().verdict(name);
}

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
  /** Every command of the batch, which decides what may become of a variable. */
  batch?: readonly string[];
  /** The shell's name, for the refusal of a shell whose rules are not known. */
  shell?: string;
}

function refusalsOf(text: string, dialect: ShellDialect, options: PlaceOptions, taintOf: () => Taint): PlaceRefusal[] {
  const asIs = options.asIs ?? new Set();
  const out: PlaceRefusal[] = [];
  for (const p of readCommand(text, dialect === "fish").slots) {
    if (p.comment || asIs.has(p.name.toLowerCase()) || placeholderKind(p.suffix) !== "words") continue;
    const v = VARIABLE_DIALECTS.has(dialect) ? judge(p, dialect, taintOf) : { why: "shell" as const, about: options.shell || dialect };
    if (v) out.push({ name: p.name, line: p.line, ...v });
  }
  return out;
}

/** Every placeholder of saved text that cannot be filled where it stands, whatever the value. */
export function placeRefusals(text: string, dialect: ShellDialect, options: PlaceOptions = {}): PlaceRefusal[] {
  let taint: Taint | null = null;
  return refusalsOf(text, dialect, options, () => (taint ??= new Taint(options.batch ?? [text], dialect)));
}

export type FillWhy = PlaceWhy | "option" | "commandSign" | "sendsFile" | "number" | "control";

/**
 * The bytes of one typed line that the shell takes whole: sh and dash read the terminal in
 * canonical mode, where the kernel keeps 4,095 bytes of a line and drops the rest; bash's
 * readline, zsh's editor and fish read raw and hold any length.
 */
export const LINE_BYTES: Partial<Record<ShellDialect, number>> = { posix: 4095 };

const utf8 = new TextEncoder();
const byteLength = (s: string) => utf8.encode(s).length;

/** The first line of the text longer than the dialect's shell takes, as its 0-based index and bytes; null when all fit. */
export function longLine(text: string, dialect: ShellDialect): { line: number; bytes: number } | null {
  const limit = LINE_BYTES[dialect];
  if (limit === undefined) return null;
  const lines = text.split("\n");
  for (let line = 0; line < lines.length; line++) {
    const bytes = byteLength(lines[line]);
    if (bytes > limit) return { line, bytes };
  }
  return null;
}

/**
 * The assignment of a value as pieces that each fit on a line of their own after a blank: the
 * whole assignment, or the value cut at character boundaries, the first piece assigned and the
 * others appended; null when the value cannot be held.
 */
export function assignmentPieces(name: string, value: string, dialect: ShellDialect): string[] | null {
  const whole = assignVariable(name, value, dialect);
  const limit = LINE_BYTES[dialect];
  if (whole === null || limit === undefined || byteLength(` ${whole}`) <= limit) return whole === null ? null : [whole];
  const chars = Array.from(value);
  const pieces: string[] = [];
  const piece = (from: number, n: number) => assignVariable(name, chars.slice(from, from + n).join(""), dialect, pieces.length > 0)!;
  for (let from = 0; from < chars.length; ) {
    // The most characters whose line fits: each takes at least one byte.
    let lo = 0;
    let hi = Math.min(chars.length - from, limit);
    while (lo < hi) {
      const mid = Math.ceil((lo + hi) / 2);
      if (byteLength(` ${piece(from, mid)}`) <= limit) lo = mid;
      else hi = mid - 1;
    }
    if (lo === 0) return null;
    pieces.push(piece(from, lo));
    from += lo;
  }
  return pieces;
}

/** Pieces joined by "; " into as few lines as the dialect's shell takes, each led by a blank that keeps it out of the history. */
function packLines(pieces: readonly string[], dialect: ShellDialect): string[] {
  const limit = LINE_BYTES[dialect] ?? Infinity;
  const lines: string[] = [];
  for (const p of pieces) {
    const joined = lines.length > 0 ? `${lines[lines.length - 1]}; ${p}` : "";
    if (joined !== "" && byteLength(joined) <= limit) lines[lines.length - 1] = joined;
    else lines.push(` ${p}`);
  }
  return lines;
}

/** A command ready to type: what is typed, what is shown, and the variables it sets. */
export interface Filled {
  /** The assignments of the values, then the command with each placeholder a variable. */
  typed: string;
  /** The command as written with the values filled in, for the step headers and the log. */
  text: string;
  /** The variables `typed` sets, to be unset when the step ends. */
  vars: string[];
  /** `typed` in two: the assignment lines alone, each led by a blank ("" when none), and the command that uses them. */
  assign: string;
  command: string;
}
export type FillResult = Filled | { refused: FillWhy; name: string; value: string; line: number; about: string };

/** The variable of the n-th saved value of a command: a name of the filler's own, lower case, never a user's. */
const varName = (n: number) => `__kiv_v${n}`;

/**
 * The command with the placeholders of saved results filled for typing, or the first one that
 * cannot be filled; names in `asIs` (the items of a written list) go in as written, and
 * unknown names stay as they are.
 */
export function fillForShell(
  text: string,
  saved: ReadonlyMap<string, SavedResult>,
  dialect: ShellDialect,
  asIs: ReadonlySet<string> = new Set(),
  batch?: readonly string[],
  shell?: string,
): FillResult {
  let taint: Taint | null = null;
  const taintOf = () => (taint ??= new Taint(batch ?? [text], dialect));
  const reading = readCommand(text, dialect === "fish");
  const vars = new Map<string, string>();
  const assigns: string[] = [];
  let typed = "";
  let shown = "";
  let at = 0;
  const valueOf = (p: Slot) => {
    const r = saved.get(p.name.toLowerCase());
    return r ? placeholderValue(r, placeholderKind(p.suffix)) : null;
  };
  for (const p of reading.slots) {
    const key = p.name.toLowerCase();
    const value = valueOf(p);
    if (value === null || p.comment) continue;
    const kind = placeholderKind(p.suffix);
    const refuse = (why: FillWhy, about = ""): FillResult => ({ refused: why, name: p.name, value, line: p.line, about });
    let put: string;
    if (asIs.has(key)) put = value;
    else if (kind !== "words") {
      if (!/^-?[0-9]*$/.test(value)) return refuse("number");
      put = value;
    } else {
      const v = VARIABLE_DIALECTS.has(dialect) ? judge(p, dialect, taintOf) : { why: "shell" as const, about: shell || dialect };
      if (v) return refuse(v.why, v.about);
      const u = p.use!;
      // fish's set reads no options after the variable's name.
      if (u.role === "arg" && !u.word.afterDashes && assignedName(p, dialect) === null) {
        const signs = u.owner.kind === "simple" ? leadingSigns(u.owner.word, u.owner.args) : "-@";
        // The word's text starts with the first piece that is not empty.
        for (const q of u.word.parts) {
          if ("lit" in q && q.lit !== "") break;
          if (!("slot" in q)) continue;
          const first = valueOf(q.slot) ?? "";
          if (first === "") continue;
          if (signs.includes(first[0])) {
            const program = "-@".includes(first[0]) ? "" : commandOf(u.owner);
            return { refused: program ? "commandSign" : "option", name: q.slot.name, value: first, line: q.slot.line, about: program };
          }
          break;
        }
      }
      // curl -F name=@file and name=<file, and --data-urlencode name@file, read a local file and send it.
      const curl = u.role === "arg" && u.owner.kind === "simple" ? curlForm(u.owner, u.index) : null;
      if (curl && u.role === "arg") {
        const text = u.word.parts.map((q) => ("lit" in q ? q.lit : "slot" in q ? (valueOf(q.slot) ?? "") : "")).join("");
        const reads = curl === "form" ? /^[^=]*=[@<]/.test(text) : /^[^=@]*@/.test(text);
        const slot = u.word.parts.find((q): q is { slot: Slot } => "slot" in q && /[@<]/.test(valueOf(q.slot) ?? ""))?.slot ?? p;
        if (reads) return { refused: "sendsFile", name: slot.name, value: valueOf(slot) ?? value, line: slot.line, about: u.owner.args[u.index - 1] ?? "" };
      }
      // A value that starts its variable, which a later "$x" puts first in an argument.
      const target = assignedName(p, dialect);
      const first = u.role === "assign" ? u.atStart : u.role === "arg" && u.word.parts[0] !== undefined && "slot" in u.word.parts[0] && u.word.parts[0].slot === p;
      if (target && first && /^[-@]/.test(value) && taintOf().startsArgument(target)) return refuse("option");
      if (!vars.has(key)) {
        const name = varName(vars.size + 1);
        const pieces = assignmentPieces(name, value, dialect);
        if (pieces === null) return refuse("control");
        vars.set(key, name);
        assigns.push(...pieces);
      }
      const name = vars.get(key)!;
      if (dialect === "fish") put = `"$${name}"`;
      else put = u.role === "heredoc" || ("quoted" in u && u.quoted) ? `\${${name}}` : `"\${${name}}"`;
    }
    typed += text.slice(at, p.start) + put;
    shown += text.slice(at, p.start) + value;
    at = p.end;
  }
  typed += text.slice(at);
  shown += text.slice(at);
  const command = typed;
  const long = longLine(command, dialect);
  if (long) return { refused: "tooLong", name: "", value: "", line: long.line, about: String(long.bytes) };
  const lines = packLines(assigns, dialect);
  if (lines.length === 1) {
    const lead = typed.match(/^\s*/)![0];
    typed = `${lead}${lines[0].slice(1)}; ${typed.slice(lead.length)}`;
  } else if (lines.length > 1) typed = `${lines.join("\n")}\n${typed}`;
  return { typed, text: shown, vars: [...vars.values()], assign: lines.join("\n"), command };
}

/** What the batch's refusals need of each step: its text and the loops around it. */
export interface StepForFill {
  text: string;
  loops: readonly { item: string; values: readonly string[] | null }[];
}

/**
 * Every placeholder of the steps that cannot be filled where it stands, with the step's
 * index; a written list's items are the author's text and go in as written. With `lines`,
 * also every line longer than the terminal's shell takes (known only once the shell is).
 */
export function batchRefusals(steps: readonly StepForFill[], dialect: ShellDialect, shell?: string, lines = false): { step: number; refusal: PlaceRefusal }[] {
  const batch = steps.map((s) => s.text);
  let taint: Taint | null = null;
  const taintOf = () => (taint ??= new Taint(batch, dialect));
  return steps.flatMap((s, step) => {
    const asIs = new Set(s.loops.filter((l) => l.values !== null).map((l) => l.item.toLowerCase()));
    const long = lines ? longLine(s.text, dialect) : null;
    const over: PlaceRefusal[] = long ? [{ name: "", line: long.line, why: "tooLong", about: String(long.bytes) }] : [];
    return [...over, ...refusalsOf(s.text, dialect, { asIs, batch, shell }, taintOf)].map((refusal) => ({ step, refusal }));
  });
}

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
import { argumentVerdict, commandRuns, inputTargets, isPlainName, readsCodeFromInput } from "./shellCommands";
import { readCommand, type CommandNode, type PlaceWhy, type Reading, type Ref, type Slot } from "./shellRead";

export type { PlaceWhy } from "./shellRead";

interface Verdict {
  why: PlaceWhy;
  about: string;
}

/** The first command that the node's output reaches through pipes and that runs what it reads. */
function pipeReader(node: CommandNode): string | null {
  for (let n: CommandNode = node; ; ) {
    for (const m of n.parent.cmds) {
      if (m === n || m.kind !== "simple") continue;
      const r = readsCodeFromInput(m.word, m.args);
      if (r !== null && m.raw !== "") return r;
    }
    if (!n.parent.parent) return null;
    n = n.parent.parent;
  }
}

/** What happens to a value given to `owner` as argument `index`: null when it stays data. */
function argVerdict(owner: CommandNode, index: number, dialect: ShellDialect, prefix: string): Verdict | null {
  if (owner.kind === "simple") {
    const v = argumentVerdict(owner.word, owner.args, index, dialect, prefix);
    if (v) return v;
  }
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
  /** What makes every such variable unsafe: arithmetic, text not read, a command that runs text. */
  private readonly poison: string | null;

  constructor(
    texts: readonly string[],
    private readonly dialect: ShellDialect,
  ) {
    this.readings = texts.map(readCommand);
    let poison: string | null = null;
    for (const r of this.readings) {
      poison ??= r.broken ? r.broken.about || "…" : null;
      poison ??= r.opaque[0] ?? null;
      for (const node of r.simples) poison ??= commandRuns(node.word, node.args);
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
    if (ref.role === "other") return { why: "assignLater", about: text };
    if (!ref.quoted && this.dialect !== "fish") return { why: "assignLater", about: text };
    if (ref.role === "arg" && ref.owner) return argVerdict(ref.owner, ref.index, this.dialect, "");
    return null;
  }

  verdict(name: string, seen = new Set<string>()): Verdict | null {
    if (this.poison !== null) return { why: "assignLater", about: this.poison };
    if (this.cache.has(name)) return this.cache.get(name)!;
    if (seen.has(name)) return null;
    seen.add(name);
    let out: Verdict | null = null;
    for (const r of this.readings) {
      for (const ref of r.refs) {
        if (ref.name !== name) continue;
        out = this.refVerdict(ref);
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
    v = argVerdict(u.owner, u.index, dialect, prefixOf(u.word.parts as { lit?: string }[], at));
  } else if (u.role === "heredoc" || u.role === "redirect") {
    const r = pipeReader(u.owner) ?? (u.owner.kind === "simple" ? readsCodeFromInput(u.owner.word, u.owner.args) : null);
    if (r !== null) v = { why: "pipe", about: r };
  } else if (u.owner.raw !== "") {
    // x=VALUE cmd: the value is in cmd's environment only.
    if (!isPlainName(u.name)) return { why: "assignName", about: u.name };
    return null;
  }
  if (v) return v;
  const name = assignedName(p, dialect);
  if (name === null) return null;
  if (!isPlainName(name)) return { why: "assignName", about: name };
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
  for (const p of readCommand(text).slots) {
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

export type FillWhy = PlaceWhy | "option" | "number" | "control";

/** A command ready to type: what is typed, what is shown, and the variables it sets. */
export interface Filled {
  /** The assignments of the values, then the command with each placeholder a variable. */
  typed: string;
  /** The command as written with the values filled in, for the step headers and the log. */
  text: string;
  /** The variables `typed` sets, to be unset when the step ends. */
  vars: string[];
  /** `typed` in two: the assignments alone ("" when none), and the command that uses them. */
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
  const reading = readCommand(text);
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
        // The word's text starts with the first piece that is not empty.
        for (const q of u.word.parts) {
          if ("lit" in q && q.lit !== "") break;
          if (!("slot" in q)) continue;
          const first = valueOf(q.slot) ?? "";
          if (first === "") continue;
          if (/^[-@]/.test(first)) return refuse("option");
          break;
        }
      }
      // curl -F name=@file and name=<file read a local file and send it.
      if (u.role === "arg" && u.owner.word === "curl" && /^(-F|--form)$/.test(u.owner.args[u.index - 1] ?? "") && /^[@<]/.test(value)) {
        const at = u.word.parts.findIndex((q) => "slot" in q && q.slot === p);
        if (/=$/.test(prefixOf(u.word.parts as { lit?: string }[], at))) return refuse("option");
      }
      // A value that starts its variable, which a later "$x" puts first in an argument.
      const target = assignedName(p, dialect);
      const first = u.role === "assign" ? u.atStart : u.role === "arg" && u.word.parts[0] !== undefined && "slot" in u.word.parts[0] && u.word.parts[0].slot === p;
      if (target && first && /^[-@]/.test(value) && taintOf().startsArgument(target)) return refuse("option");
      if (!vars.has(key)) {
        const name = varName(vars.size + 1);
        const assign = assignVariable(name, value, dialect);
        if (assign === null) return refuse("control");
        vars.set(key, name);
        assigns.push(assign);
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
  if (assigns.length > 0) {
    const lead = typed.match(/^\s*/)![0];
    typed = `${lead}${assigns.join("; ")}; ${typed.slice(lead.length)}`;
  }
  return { typed, text: shown, vars: [...vars.values()], assign: assigns.join("; "), command };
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
export function batchRefusals(steps: readonly StepForFill[], dialect: ShellDialect, shell?: string): { step: number; refusal: PlaceRefusal }[] {
  const batch = steps.map((s) => s.text);
  let taint: Taint | null = null;
  const taintOf = () => (taint ??= new Taint(batch, dialect));
  return steps.flatMap((s, step) => {
    const asIs = new Set(s.loops.filter((l) => l.values !== null).map((l) => l.item.toLowerCase()));
    return refusalsOf(s.text, dialect, { asIs, batch, shell }, taintOf).map((refusal) => ({ step, refusal }));
  });
}

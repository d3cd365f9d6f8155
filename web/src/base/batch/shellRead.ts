/**
 * Reads a command the way bash, zsh and the POSIX shells agree on, far enough to say where
 * each placeholder stands: a whole argument word, a double-quoted part of one, the value of
 * an assignment, a word of a `for` list, a line of a here-document, or somewhere no filler
 * may go. Commands are kept as a small tree of pipelines and groups, so that the judge can
 * see which commands a value reaches. Whatever the reader does not know (`case`, functions,
 * an unclosed quote, quotes inside `${…}`) ends the reading: every placeholder of the text
 * is then refused. Positions are UTF-16 indices of the text.
 */
import { PLACEHOLDER } from "./conditions";

/** Why a placeholder cannot be filled where it stands. */
export type PlaceWhy =
  | "singleQuotes"
  | "joined"
  | "commandWord"
  | "runs"
  | "unknownCommand"
  | "nested"
  | "arithmetic"
  | "construct"
  | "redirect"
  | "heredoc"
  | "pipe"
  | "assignName"
  | "assignLater"
  | "unclosed"
  | "shell";

export interface Simple {
  kind: "simple";
  parent: Pipeline;
  /** The command word with its quotes removed, or null when it expands or is missing. */
  word: string | null;
  /** The command word as written ("" when there is none). */
  raw: string;
  /** Each argument's literal value, or null where it expands. */
  args: (string | null)[];
  /** A process substitution among its words, as written. */
  procSub: string | null;
}
export interface Group {
  kind: "group";
  parent: Pipeline;
  pipelines: Pipeline[];
}
export interface Opaque {
  kind: "opaque";
  parent: Pipeline;
  label: string;
}
export type CommandNode = Simple | Group | Opaque;
export interface Pipeline {
  cmds: CommandNode[];
  parent: Group | null;
}

/** A place where a value may go, as far as the words are concerned; the judge decides on the commands. */
export type Use =
  | { role: "arg"; owner: Simple; afterDashes: boolean }
  | { role: "dq"; owner: Simple; atWordStart: boolean; afterDashes: boolean }
  | { role: "assign"; owner: Simple; name: string; quoted: boolean }
  | { role: "for"; owner: Group; name: string }
  | { role: "heredoc"; owner: CommandNode; word: string; strip: boolean };

export interface Slot {
  start: number;
  end: number;
  name: string;
  suffix: string | undefined;
  /** 0-based line of the text the placeholder starts on. */
  line: number;
  comment: boolean;
  use: Use | null;
  why: PlaceWhy | null;
  /** The command or construct a refusal names. */
  about: string;
}

export interface Reading {
  slots: Slot[];
  /** Every simple command, nested ones too. */
  simples: Simple[];
  /** Constructs the reader keeps whole: `(( ))`, `[[ ]]`, backquotes and what ended the reading. */
  opaque: string[];
  /** Arithmetic of any form, `[[ ]]` or a subscript: these evaluate variables' text. */
  arithmetic: boolean;
  /** Where the reading stopped, with why, or null when it read everything. */
  broken: { why: PlaceWhy; about: string } | null;
}

const META = new Set([" ", "\t", "\n", ";", "&", "|", "<", ">", "(", ")"]);
const RESERVED = new Set(["then", "elif", "else", "fi", "do", "done", "esac", "}", "in"]);
const UNKNOWN_CONSTRUCTS = new Set(["case", "select", "function", "coproc"]);
const MAX_NESTING = 64;

class Stop {}

interface Word {
  start: number;
  end: number;
  /** Quotes removed; meaningful when `literal`. */
  value: string;
  literal: boolean;
  bare: Slot[];
  dq: { slot: Slot; first: boolean }[];
}

interface PendingDoc {
  word: string;
  strip: boolean;
  quoted: boolean;
  owner: CommandNode;
}

/** Reads the command text and places every placeholder in it. */
export function readCommand(s: string): Reading {
  const lineStarts = [0];
  for (let k = 0; k < s.length; k++) if (s[k] === "\n") lineStarts.push(k + 1);
  const lineOf = (pos: number) => {
    let lo = 0;
    while (lo + 1 < lineStarts.length && lineStarts[lo + 1] <= pos) lo++;
    return lo;
  };
  const slots: Slot[] = [...s.matchAll(PLACEHOLDER)].map((m) => ({
    start: m.index!,
    end: m.index! + m[0].length,
    name: m[1],
    suffix: m[2],
    line: lineOf(m.index!),
    comment: false,
    use: null,
    why: null,
    about: "",
  }));
  const slotAt = new Map(slots.map((p) => [p.start, p]));
  const reading: Reading = { slots, simples: [], opaque: [], arithmetic: false, broken: null };
  const pending: PendingDoc[] = [];
  let i = 0;
  let depth = 0;

  /** Arithmetic evaluates the text of the variables it names. */
  const arith = (label: string) => {
    reading.arithmetic = true;
    if (!reading.opaque.includes(label)) reading.opaque.push(label);
  };
  const fail = (why: PlaceWhy, about = ""): never => {
    reading.broken = { why, about };
    throw new Stop();
  };
  /** Marks every placeholder starting in [from, to); `force` overrides what inner readers said. */
  const claim = (from: number, to: number, why: PlaceWhy, about = "", force = false) => {
    for (const p of slots) {
      if (p.start < from || p.start >= to || p.comment) continue;
      if (!force && (p.use || p.why)) continue;
      p.use = null;
      p.why = why;
      p.about = about;
    }
  };
  /** A backslash before a placeholder's first brace: filled, the backslash would escape the quote that follows. */
  const escapedSlot = (at: number) => {
    const p = slotAt.get(at);
    if (p && !p.use && !p.why) p.why = "joined";
  };
  /** The match of a sticky pattern at `pos`, without copying the rest of the text. */
  const at = (re: RegExp, pos: number) => {
    re.lastIndex = pos;
    return re.exec(s);
  };
  const skipBlanks = () => {
    while (i < s.length && (s[i] === " " || s[i] === "\t" || (s[i] === "\\" && s[i + 1] === "\n"))) i += s[i] === "\\" ? 2 : 1;
  };

  // ---- words

  const readSingle = () => {
    const close = s.indexOf("'", i + 1);
    if (close < 0) fail("unclosed", "'");
    claim(i, close, "singleQuotes");
    const text = s.slice(i + 1, close);
    i = close + 1;
    return text;
  };
  /** Skips arithmetic from `from` to its close; whatever is inside evaluates. */
  const readArith = (start: number, from: number, close: "))" | "]") => {
    let j = from;
    let d = 0;
    for (;;) {
      if (j >= s.length) fail("unclosed", close === "]" ? "$[" : "((");
      const c = s[j];
      if (c === "\\") j += 2;
      else if (c === "'") {
        const q = s.indexOf("'", j + 1);
        if (q < 0) fail("unclosed", "'");
        j = q + 1;
      } else if (c === '"' || c === "`") {
        let q = j + 1;
        while (q < s.length && s[q] !== c) q += s[q] === "\\" ? 2 : 1;
        if (q >= s.length) fail("unclosed", c);
        j = q + 1;
      } else if (close === "))" && c === ")" && d === 0) {
        if (s[j + 1] !== ")") fail("construct", "$((");
        j += 2;
        break;
      } else if (close === "]" && c === "]" && d === 0) {
        j++;
        break;
      } else {
        if (c === "(" || c === "[") d++;
        if (c === ")" || c === "]") d--;
        j++;
      }
    }
    arith(s[start] === "$" ? (close === "]" ? "$[ ]" : "$(( ))") : "(( ))");
    claim(start, j, "arithmetic", "", true);
    i = j;
  };
  const readBackquote = () => {
    const start = i;
    let j = i + 1;
    while (j < s.length && s[j] !== "`") j += s[j] === "\\" ? 2 : 1;
    if (j >= s.length) fail("unclosed", "`");
    i = j + 1;
    reading.opaque.push("` `");
    claim(start, i, "nested", "` `", true);
  };
  const readBrace = () => {
    const start = i;
    let j = i + 2;
    let d = 1;
    for (;;) {
      if (j >= s.length) fail("unclosed", "${");
      const c = s[j];
      // Shells differ on quotes inside ${…}, and a nested command may hold a "}".
      if (c === "'" || c === '"' || c === "`" || (c === "$" && s[j + 1] === "(")) fail("construct", "${…}");
      if (c === "\\") j += 2;
      else {
        if (c === "{") d++;
        if (c === "}" && --d === 0) break;
        j++;
      }
    }
    const inside = s.slice(start + 2, j);
    if (inside.includes("[") || /^[#!]?(?:[A-Za-z_][A-Za-z0-9_]*|[0-9]+|[@*#?$!-]):(?![-=+?])/.test(inside)) arith("${…}");
    i = j + 1;
    claim(start, i, "nested", "${…}", true);
  };
  const readNested = () => {
    const start = i;
    i += 2;
    depth++;
    readList(new Set(), true);
    depth--;
    i++;
    claim(start, i, "nested", "$( )", true);
  };
  /** A `$`-construct at i; returns whether it expands. */
  const readDollar = (inDouble: boolean): boolean => {
    const n = s[i + 1];
    if (n === "(" && s[i + 2] === "(") {
      readArith(i, i + 3, "))");
      return true;
    }
    if (n === "(") {
      readNested();
      return true;
    }
    if (n === "[") {
      readArith(i, i + 2, "]");
      return true;
    }
    if (n === "{") {
      readBrace();
      return true;
    }
    if (n === "'" && !inDouble) {
      // dash reads `$'…'` as "$" and a single-quoted word: they agree unless a quote is escaped.
      const start = i;
      let j = i + 2;
      while (j < s.length && s[j] !== "'") {
        if (s[j] === "\\" && s[j + 1] === "'") fail("construct", "$'…'");
        j += s[j] === "\\" ? 2 : 1;
      }
      if (j >= s.length) fail("unclosed", "$'");
      i = j + 1;
      claim(start, i, "singleQuotes");
      return true;
    }
    const name = at(/[A-Za-z_][A-Za-z0-9_]*|[0-9]|[@*#?$!-]/y, i + 1);
    if (name) {
      i += 1 + name[0].length;
      return true;
    }
    i++;
    return false;
  };
  const readDouble = (w: Word, empty: () => boolean) => {
    const start = i;
    let first = empty();
    i++;
    for (;;) {
      if (i >= s.length) fail("unclosed", '"');
      const c = s[i];
      if (c === '"') {
        i++;
        return;
      }
      if (c === "\\") {
        const n = s[i + 1];
        escapedSlot(i + 1);
        if (n === "\n") i += 2;
        else {
          w.value += n !== undefined && '$`"\\'.includes(n) ? n : `\\${n ?? ""}`;
          i += 2;
        }
        first = false;
        continue;
      }
      if (c === "$") {
        if (readDollar(true)) w.literal = false;
        else w.value += "$";
        first = false;
        continue;
      }
      if (c === "`") {
        readBackquote();
        w.literal = false;
        first = false;
        continue;
      }
      const p = c === "{" ? slotAt.get(i) : undefined;
      if (p && !p.use && !p.why) {
        w.dq.push({ slot: p, first: first && i === start + 1 });
        w.literal = false;
        i = p.end;
        first = false;
        continue;
      }
      w.value += c;
      i++;
      first = false;
    }
  };
  const readWord = (): Word => {
    const w: Word = { start: i, end: i, value: "", literal: true, bare: [], dq: [] };
    const empty = () => i === w.start;
    while (i < s.length && !META.has(s[i])) {
      const c = s[i];
      if (c === "\\") {
        if (i + 1 >= s.length) fail("unclosed", "\\");
        escapedSlot(i + 1);
        if (s[i + 1] !== "\n") w.value += s[i + 1];
        i += 2;
      } else if (c === "'") w.value += readSingle();
      else if (c === '"') readDouble(w, empty);
      else if (c === "$") {
        if (readDollar(false)) w.literal = false;
        else w.value += "$";
      } else if (c === "`") {
        readBackquote();
        w.literal = false;
      } else if (c === "=" && s[i + 1] === "(" && empty()) {
        fail("construct", "=( )");
      } else {
        const p = c === "{" ? slotAt.get(i) : undefined;
        if (p && !p.use && !p.why) {
          w.bare.push(p);
          w.literal = false;
          i = p.end;
        } else {
          w.value += c;
          i++;
        }
      }
    }
    w.end = i;
    return w;
  };
  const wordText = (w: Word) => s.slice(w.start, w.end);

  // ---- here-documents

  const readBodies = () => {
    while (pending.length > 0) {
      const doc = pending.shift()!;
      for (;;) {
        if (i >= s.length) fail("unclosed", `<<${doc.word}`);
        const eol = s.indexOf("\n", i) < 0 ? s.length : s.indexOf("\n", i);
        const line = s.slice(i, eol);
        if ((doc.strip ? line.replace(/^\t+/, "") : line) === doc.word) {
          i = Math.min(eol + 1, s.length);
          break;
        }
        for (const p of slots) {
          if (p.start < i || p.start >= eol || p.use || p.why) continue;
          if (doc.quoted) p.use = { role: "heredoc", owner: doc.owner, word: doc.word, strip: doc.strip };
          else p.why = "heredoc";
        }
        i = eol + 1;
        if (eol >= s.length) fail("unclosed", `<<${doc.word}`);
      }
    }
  };
  const newline = () => {
    i++;
    readBodies();
  };

  // ---- redirections

  const readRedirect = (owner: CommandNode) => {
    const procSub = () => {
      const start = i;
      const label = `${s[i]}( )`;
      i += 2;
      depth++;
      readList(new Set(), true);
      depth--;
      i++;
      claim(start, i, "nested", label, true);
      if (owner.kind === "simple") owner.procSub ??= label;
    };
    // <( ) and >( ) as a word of their own, or as what a redirection reads or writes.
    if ((s[i] === "<" || s[i] === ">") && s[i + 1] === "(") return procSub();
    const op = at(/<<<|<<-|<<|<>|<&|>>|>\||>&|&>>|&>|<|>/y, i)![0];
    i += op.length;
    skipBlanks();
    if ((s[i] === "<" || s[i] === ">") && s[i + 1] === "(") return procSub();
    if (i >= s.length || META.has(s[i])) fail("construct", op);
    const w = readWord();
    claim(w.start, w.end, "redirect", op);
    if (op === "<<" || op === "<<-") {
      const written = wordText(w);
      if (depth > 0 || /[$`]/.test(written)) fail("construct", op);
      pending.push({ word: w.value, strip: op === "<<-", quoted: /['"\\]/.test(written), owner });
    }
  };
  const atRedirect = () => s[i] === "<" || s[i] === ">" || (s[i] === "&" && s[i + 1] === ">");

  // ---- commands

  const newSimple = (parent: Pipeline): Simple => {
    const node: Simple = { kind: "simple", parent, word: null, raw: "", args: [], procSub: null };
    parent.cmds.push(node);
    reading.simples.push(node);
    return node;
  };
  /** The words of a simple command, up to an operator; its first word was peeked by the caller. */
  const readSimple = (parent: Pipeline) => {
    const node = newSimple(parent);
    let commandSeen = false;
    let dashes = false;
    for (;;) {
      skipBlanks();
      if (i >= s.length) return;
      const c = s[i];
      if (c === "\n" || c === ";" || c === "|" || c === ")" || (c === "&" && s[i + 1] !== ">")) return;
      if (c === "#") return;
      if (c === "(") fail("construct", commandSeen ? `${node.raw}( )` : "( )");
      if (atRedirect()) {
        readRedirect(node);
        continue;
      }
      const w = readWord();
      // A descriptor before a redirection: 2>file, {fd}>file.
      if ((s[i] === "<" || s[i] === ">") && /^(?:[0-9]+|\{[A-Za-z_][A-Za-z0-9_]*\})$/.test(wordText(w))) {
        readRedirect(node);
        continue;
      }
      if (!commandSeen) {
        const assign = wordText(w).match(/^([A-Za-z_][A-Za-z0-9_]*)(\[|\+?=)/);
        if (assign) {
          readAssignment(w, assign[1], assign[2] === "[", node);
          continue;
        }
        commandSeen = true;
        node.raw = wordText(w);
        node.word = w.literal ? w.value : null;
        claim(w.start, w.end, "commandWord");
        continue;
      }
      for (const p of w.bare) {
        if (p.start === w.start && p.end === w.end) p.use = { role: "arg", owner: node, afterDashes: dashes };
        else p.why = "joined";
      }
      for (const { slot, first } of w.dq) slot.use = { role: "dq", owner: node, atWordStart: first, afterDashes: dashes };
      node.args.push(w.literal ? w.value : null);
      // test reads "--" as an operand, not as the end of its options.
      if (w.literal && w.value === "--" && node.word !== "test" && node.word !== "[") dashes = true;
    }
  };
  const readAssignment = (w: Word, name: string, subscript: boolean, node: Simple) => {
    const text = wordText(w);
    if (subscript) {
      arith(`${name}[…]=`);
      claim(w.start, w.end, "arithmetic", "", true);
      return;
    }
    if (s[i] === "(" && text.endsWith("=")) {
      // An array assignment: its elements may carry subscripts.
      const start = i;
      let d = 0;
      do {
        if (i >= s.length) fail("unclosed", "(");
        if (s[i] === "(") d++;
        else if (s[i] === ")") d--;
        else if (s[i] === "[") arith(`${name}=( )`);
        else if (s[i] === "'" || s[i] === '"' || s[i] === "`" || s[i] === "$") fail("construct", `${name}=( )`);
        i++;
      } while (d > 0);
      claim(start, i, "construct", `${name}=( )`);
      return;
    }
    const valueAt = w.start + text.indexOf("=") + 1;
    for (const p of w.bare) {
      if (p.start === valueAt && p.end === w.end) p.use = { role: "assign", owner: node, name, quoted: false };
      else p.why = "joined";
    }
    for (const { slot } of w.dq) if (!slot.why) slot.use = { role: "assign", owner: node, name, quoted: true };
  };
  /** `for NAME in WORDS; do … done`, from after the word "for". */
  const readFor = (group: Group) => {
    skipBlanks();
    if (s.startsWith("((", i)) {
      readArith(i, i + 2, "))");
    } else {
      const w = readWord();
      const name = w.literal ? w.value : "";
      claim(w.start, w.end, "assignName", name);
      skipBlanks();
      while (s[i] === "\n") newline(), skipBlanks();
      if (s.startsWith("in", i) && (i + 2 >= s.length || META.has(s[i + 2]))) {
        i += 2;
        for (;;) {
          skipBlanks();
          if (i >= s.length || s[i] === ";" || s[i] === "\n") break;
          if (META.has(s[i])) fail("construct", "for");
          const item = readWord();
          for (const p of item.bare) {
            if (p.start === item.start && p.end === item.end) p.use = { role: "for", owner: group, name };
            else p.why = "joined";
          }
          for (const { slot } of item.dq) slot.use = { role: "for", owner: group, name };
        }
      }
    }
    expectWord(readList(new Set(["do"])), "do");
    expectWord(readList(new Set(["done"])), "done");
  };
  const expectWord = (got: string, want: string) => {
    if (got !== want) fail("unclosed", want);
  };
  const newGroup = (parent: Pipeline): Group => {
    const g: Group = { kind: "group", parent, pipelines: [] };
    parent.cmds.push(g);
    return g;
  };
  /** The word at i when it is a reserved word (a literal, ended by an operator or a blank). */
  const reservedAt = (): string | null => {
    const m = at(/\[\[|[A-Za-z]+|[{}!]/y, i);
    if (!m) return null;
    const after = s[i + m[0].length];
    if (after !== undefined && !META.has(after)) return null;
    return m[0];
  };

  const groups: Group[] = [];
  let nesting = 0;
  /**
   * A list of pipelines up to one of `stops` (consumed and returned), a ")" when `paren`
   * (left for the caller), or the end of the text.
   */
  function readList(stops: ReadonlySet<string>, paren = false): string {
    // A pasted text may nest without end: past this depth nothing is read for placeholders.
    if (++nesting > MAX_NESTING) fail("construct", "…");
    try {
      return readListIn(stops, paren);
    } finally {
      nesting--;
    }
  }
  function readListIn(stops: ReadonlySet<string>, paren: boolean): string {
    const into = groups[groups.length - 1] ?? null;
    let pipe: Pipeline | null = null;
    let piped = false;
    const current = (): Pipeline => {
      if (!pipe || !piped) {
        pipe = { cmds: [], parent: into };
        into?.pipelines.push(pipe);
      }
      piped = false;
      return pipe;
    };
    for (;;) {
      skipBlanks();
      if (i >= s.length) {
        if (paren || stops.size > 0) fail("unclosed", paren ? ")" : [...stops][0]);
        return "";
      }
      const c = s[i];
      if (c === "#") {
        const eol = s.indexOf("\n", i) < 0 ? s.length : s.indexOf("\n", i);
        for (const p of slots) if (p.start >= i && p.start < eol) p.comment = true;
        i = eol;
        continue;
      }
      if (c === "\n") {
        newline();
        if (!piped) pipe = null;
        continue;
      }
      if (c === ";") {
        if (s[i + 1] === ";" || s[i + 1] === "&") fail("construct", ";;");
        i++;
        pipe = null;
        continue;
      }
      if (c === "&" && s[i + 1] !== ">") {
        i += s[i + 1] === "&" ? 2 : 1;
        pipe = null;
        continue;
      }
      if (c === "|") {
        if (s[i + 1] === "|") {
          i += 2;
          pipe = null;
        } else {
          i += s[i + 1] === "&" ? 2 : 1;
          piped = true;
        }
        continue;
      }
      if (c === ")") {
        if (!paren) fail("construct", ")");
        return ")";
      }
      const parent = current();
      if (c === "(") {
        if (s[i + 1] === "(") {
          parent.cmds.push({ kind: "opaque", parent, label: "(( ))" });
          readArith(i, i + 2, "))");
        } else {
          const g = newGroup(parent);
          i++;
          groups.push(g);
          readList(new Set(), true);
          groups.pop();
          i++;
        }
        afterCompound(lastOf(parent));
        continue;
      }
      const word = reservedAt();
      if (word !== null && stops.has(word)) {
        i += word.length;
        return word;
      }
      if (word !== null && (RESERVED.has(word) || UNKNOWN_CONSTRUCTS.has(word))) fail("construct", word);
      if (word === "!") {
        i++;
        piped = true;
        pipe = parent;
        continue;
      }
      if (word === "[[") {
        const start = i;
        i += 2;
        for (;;) {
          skipBlanks();
          if (i >= s.length) fail("unclosed", "[[");
          if (s[i] === "\n") {
            newline();
            continue;
          }
          if (s.startsWith("]]", i) && (i + 2 >= s.length || META.has(s[i + 2]))) break;
          if (META.has(s[i])) i++;
          else readWord();
        }
        i += 2;
        arith("[[ ]]");
        parent.cmds.push({ kind: "opaque", parent, label: "[[ ]]" });
        claim(start, i, "arithmetic", "[[ ]]", true);
        afterCompound(lastOf(parent));
        continue;
      }
      if (word === "{" || word === "if" || word === "while" || word === "until" || word === "for") {
        i += word.length;
        const g = newGroup(parent);
        groups.push(g);
        if (word === "{") expectWord(readList(new Set(["}"])), "}");
        else if (word === "for") readFor(g);
        else if (word === "if") {
          let got = "elif";
          while (got === "elif") {
            expectWord(readList(new Set(["then"])), "then");
            got = readList(new Set(["elif", "else", "fi"]));
          }
          if (got === "else") got = readList(new Set(["fi"]));
          expectWord(got, "fi");
        } else {
          expectWord(readList(new Set(["do"])), "do");
          expectWord(readList(new Set(["done"])), "done");
        }
        groups.pop();
        afterCompound(g);
        continue;
      }
      // A function definition: NAME ( ).
      if (at(/[A-Za-z_][A-Za-z0-9_-]*[ \t]*\(/y, i) && !at(/[A-Za-z_][A-Za-z0-9_]*=/y, i)) fail("construct", "( )");
      readSimple(parent);
    }
  }
  const lastOf = (parent: Pipeline): CommandNode => parent.cmds[parent.cmds.length - 1];
  /** Redirections after a compound command; a word there is a syntax error. */
  const afterCompound = (node: CommandNode) => {
    for (;;) {
      skipBlanks();
      if (i < s.length && (atRedirect() || at(/[0-9]+[<>]/y, i))) {
        while (/[0-9]/.test(s[i])) i++;
        readRedirect(node);
        continue;
      }
      if (i < s.length && !META.has(s[i]) && s[i] !== "#") fail("construct", at(/[^\s;&|<>()]*/y, i)![0]);
      return;
    }
  };

  try {
    readList(new Set());
    if (pending.length > 0) fail("unclosed", `<<${pending[0].word}`);
  } catch (e) {
    if (!(e instanceof Stop)) throw e;
    const why = reading.broken!.why;
    const about = reading.broken!.about;
    if (about) reading.opaque.push(about);
    // Nothing of this text is understood well enough: even a placeholder placed before the
    // stop may sit in a pipeline that goes on into what was not read.
    for (const p of slots) {
      if (p.comment) continue;
      if (p.use || !p.why) {
        p.why = why;
        p.about = about;
      }
      p.use = null;
    }
  }
  for (const p of slots) if (!p.comment && !p.use && !p.why) p.why = "unclosed";
  return reading;
}

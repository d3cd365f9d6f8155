/**
 * Reads a command the way bash, zsh and the POSIX shells agree on, far enough to say where
 * each placeholder stands: a whole argument word, a double-quoted part of one, the value of
 * an assignment, a word of a `for` list, a line of a here-document, or somewhere no filler
 * may go. Commands are kept as a small tree of pipelines and groups, so that the judge can
 * see which commands a value reaches. Whatever the reader does not know (`case`, functions,
 * an unclosed quote, quotes inside `${…}`) ends the reading: every placeholder of the text
 * is then refused. Positions are UTF-16 indices of the text.
 * This file reads the commands, lists and compound commands; words are read in `shellWords`,
 * redirections and here-documents in `shellRedirects`. It knows nothing of filling.
 */
import { META, ShellCursor, Stop } from "./shellCursor";
import { atRedirect, newline, readRedirect } from "./shellRedirects";
import type { CommandNode, Group, Pipeline, Reading, Simple } from "./shellTree";
import { readArith, readWord, wordText, type Word } from "./shellWords";

export type { CommandNode, Group, Opaque, Part, Pipeline, PlaceWhy, Reading, Ref, Simple, Slot, Use, WordShape } from "./shellTree";

const RESERVED = new Set(["then", "elif", "else", "fi", "do", "done", "esac", "}", "in"]);
const UNKNOWN_CONSTRUCTS = new Set(["case", "select", "function", "coproc"]);
const MAX_NESTING = 64;

/** Reads the command text and places every placeholder in it. */
export function readCommand(s: string): Reading {
  const c = new ShellCursor(s);
  const { slots, reading } = c;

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
      c.skipBlanks();
      if (c.i >= s.length) return;
      const ch = s[c.i];
      if (ch === "\n" || ch === ";" || ch === "|" || ch === ")" || (ch === "&" && s[c.i + 1] !== ">")) return;
      if (ch === "#") return;
      if (ch === "(") c.fail("construct", commandSeen ? `${node.raw}( )` : "( )");
      if (atRedirect(c)) {
        readRedirect(c, node);
        continue;
      }
      const w = readWord(c);
      // A descriptor before a redirection: 2>file, {fd}>file.
      if ((s[c.i] === "<" || s[c.i] === ">") && /^(?:[0-9]+|\{[A-Za-z_][A-Za-z0-9_]*\})$/.test(wordText(c, w))) {
        readRedirect(c, node);
        continue;
      }
      if (!commandSeen) {
        const assign = wordText(c, w).match(/^([A-Za-z_][A-Za-z0-9_]*)(\[|\+?=)/);
        if (assign) {
          readAssignment(w, assign[1], assign[2] === "[", node);
          continue;
        }
        commandSeen = true;
        node.raw = wordText(c, w);
        node.word = w.literal ? w.value : null;
        c.claim(w.start, w.end, "commandWord");
        for (const { ref } of w.refs) Object.assign(ref, { role: "command", owner: node });
        continue;
      }
      const index = node.args.length;
      const word = { parts: w.parts, afterDashes: dashes };
      for (const p of w.bare) if (!p.why) p.use = { role: "arg", owner: node, index, quoted: false, word };
      for (const p of w.dq) if (!p.why) p.use = { role: "arg", owner: node, index, quoted: true, word };
      for (const { ref, at } of w.refs) {
        const atStart = w.parts.slice(0, at).every((q) => !("lit" in q) || q.lit === "");
        Object.assign(ref, { role: "arg", owner: node, index, afterDashes: dashes, atStart });
      }
      node.args.push(w.literal ? w.value : null);
      // test reads "--" as an operand, not as the end of its options.
      if (w.literal && w.value === "--" && node.word !== "test" && node.word !== "[") dashes = true;
    }
  };
  const readAssignment = (w: Word, name: string, subscript: boolean, node: Simple) => {
    const text = wordText(c, w);
    if (subscript) {
      c.arith(`${name}[…]=`);
      c.claim(w.start, w.end, "arithmetic", "", true);
      return;
    }
    if (s[c.i] === "(" && text.endsWith("=")) {
      // An array assignment: its elements may carry subscripts.
      const start = c.i;
      let d = 0;
      do {
        if (c.i >= s.length) c.fail("unclosed", "(");
        if (s[c.i] === "(") d++;
        else if (s[c.i] === ")") d--;
        else if (s[c.i] === "[") c.arith(`${name}=( )`);
        else if (s[c.i] === "'" || s[c.i] === '"' || s[c.i] === "`" || s[c.i] === "$") c.fail("construct", `${name}=( )`);
        c.i++;
      } while (d > 0);
      c.claim(start, c.i, "construct", `${name}=( )`);
      return;
    }
    // The value starts after "=", or after `="`.
    const valueAt = w.start + text.indexOf("=") + 1;
    const atStart = (p: { start: number }) => p.start === valueAt || (p.start === valueAt + 1 && s[valueAt] === '"');
    for (const p of w.bare) if (!p.why) p.use = { role: "assign", owner: node, name, quoted: false, atStart: atStart(p) };
    for (const p of w.dq) if (!p.why) p.use = { role: "assign", owner: node, name, quoted: true, atStart: atStart(p) };
    for (const { ref } of w.refs) Object.assign(ref, { role: "assign", owner: node, assignTo: name });
  };
  /** `for NAME in WORDS; do … done`, from after the word "for". */
  const readFor = () => {
    c.skipBlanks();
    if (s.startsWith("((", c.i)) {
      readArith(c, c.i, c.i + 2, "))");
    } else {
      const w = readWord(c);
      const name = w.literal ? w.value : "";
      c.claim(w.start, w.end, "assignName", name);
      c.skipBlanks();
      while (s[c.i] === "\n") newline(c), c.skipBlanks();
      if (s.startsWith("in", c.i) && (c.i + 2 >= s.length || META.has(s[c.i + 2]))) {
        c.i += 2;
        for (;;) {
          c.skipBlanks();
          if (c.i >= s.length || s[c.i] === ";" || s[c.i] === "\n") break;
          if (META.has(s[c.i])) c.fail("construct", "for");
          const item = readWord(c);
          // The list's words are split by the shell: a saved list goes through #kiv foreach.
          for (const p of [...item.bare, ...item.dq]) if (!p.why) Object.assign(p, { why: "forList", about: name });
        }
      }
    }
    expectWord(readList(new Set(["do"])), "do");
    expectWord(readList(new Set(["done"])), "done");
  };
  const expectWord = (got: string, want: string) => {
    if (got !== want) c.fail("unclosed", want);
  };
  const newGroup = (parent: Pipeline): Group => {
    const g: Group = { kind: "group", parent, pipelines: [] };
    parent.cmds.push(g);
    return g;
  };
  /** The word at i when it is a reserved word (a literal, ended by an operator or a blank). */
  const reservedAt = (): string | null => {
    const m = c.at(/\[\[|[A-Za-z]+|[{}!]/y, c.i);
    if (!m) return null;
    const after = s[c.i + m[0].length];
    if (after !== undefined && !META.has(after)) return null;
    return m[0];
  };

  const groups: Group[] = [];
  /**
   * A list of pipelines up to one of `stops` (consumed and returned), a ")" when `paren`
   * (left for the caller), or the end of the text.
   */
  function readList(stops: ReadonlySet<string>, paren = false): string {
    // A pasted text may nest without end: past this depth nothing is read for placeholders.
    if (++c.nesting > MAX_NESTING) c.fail("construct", "…");
    try {
      return readListIn(stops, paren);
    } finally {
      c.nesting--;
    }
  }
  c.readList = readList;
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
      c.skipBlanks();
      if (c.i >= s.length) {
        if (paren || stops.size > 0) c.fail("unclosed", paren ? ")" : [...stops][0]);
        return "";
      }
      const ch = s[c.i];
      if (ch === "#") {
        const eol = s.indexOf("\n", c.i) < 0 ? s.length : s.indexOf("\n", c.i);
        for (const p of slots) if (p.start >= c.i && p.start < eol) p.comment = true;
        c.i = eol;
        continue;
      }
      if (ch === "\n") {
        newline(c);
        if (!piped) pipe = null;
        continue;
      }
      if (ch === ";") {
        if (s[c.i + 1] === ";" || s[c.i + 1] === "&") c.fail("construct", ";;");
        c.i++;
        pipe = null;
        continue;
      }
      if (ch === "&" && s[c.i + 1] !== ">") {
        c.i += s[c.i + 1] === "&" ? 2 : 1;
        pipe = null;
        continue;
      }
      if (ch === "|") {
        if (s[c.i + 1] === "|") {
          c.i += 2;
          pipe = null;
        } else {
          c.i += s[c.i + 1] === "&" ? 2 : 1;
          piped = true;
        }
        continue;
      }
      if (ch === ")") {
        if (!paren) c.fail("construct", ")");
        return ")";
      }
      const parent = current();
      if (ch === "(") {
        if (s[c.i + 1] === "(") {
          parent.cmds.push({ kind: "opaque", parent, label: "(( ))" });
          readArith(c, c.i, c.i + 2, "))");
        } else {
          const g = newGroup(parent);
          c.i++;
          groups.push(g);
          readList(new Set(), true);
          groups.pop();
          c.i++;
        }
        afterCompound(lastOf(parent));
        continue;
      }
      const word = reservedAt();
      if (word !== null && stops.has(word)) {
        c.i += word.length;
        return word;
      }
      if (word !== null && (RESERVED.has(word) || UNKNOWN_CONSTRUCTS.has(word))) c.fail("construct", word);
      if (word === "!") {
        c.i++;
        piped = true;
        pipe = parent;
        continue;
      }
      if (word === "[[") {
        const start = c.i;
        c.i += 2;
        for (;;) {
          c.skipBlanks();
          if (c.i >= s.length) c.fail("unclosed", "[[");
          if (s[c.i] === "\n") {
            newline(c);
            continue;
          }
          if (s.startsWith("]]", c.i) && (c.i + 2 >= s.length || META.has(s[c.i + 2]))) break;
          if (META.has(s[c.i])) c.i++;
          else readWord(c);
        }
        c.i += 2;
        c.arith("[[ ]]");
        parent.cmds.push({ kind: "opaque", parent, label: "[[ ]]" });
        c.claim(start, c.i, "arithmetic", "[[ ]]", true);
        afterCompound(lastOf(parent));
        continue;
      }
      if (word === "{" || word === "if" || word === "while" || word === "until" || word === "for") {
        c.i += word.length;
        const g = newGroup(parent);
        groups.push(g);
        if (word === "{") expectWord(readList(new Set(["}"])), "}");
        else if (word === "for") readFor();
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
      if (c.at(/[A-Za-z_][A-Za-z0-9_-]*[ \t]*\(/y, c.i) && !c.at(/[A-Za-z_][A-Za-z0-9_]*=/y, c.i)) c.fail("construct", "( )");
      readSimple(parent);
    }
  }
  const lastOf = (parent: Pipeline): CommandNode => parent.cmds[parent.cmds.length - 1];
  /** Redirections after a compound command; a word there is a syntax error. */
  const afterCompound = (node: CommandNode) => {
    for (;;) {
      c.skipBlanks();
      if (c.i < s.length && (atRedirect(c) || c.at(/[0-9]+[<>]/y, c.i))) {
        while (/[0-9]/.test(s[c.i])) c.i++;
        readRedirect(c, node);
        continue;
      }
      if (c.i < s.length && !META.has(s[c.i]) && s[c.i] !== "#") c.fail("construct", c.at(/[^\s;&|<>()]*/y, c.i)![0]);
      return;
    }
  };

  try {
    readList(new Set());
    if (c.pending.length > 0) c.fail("unclosed", `<<${c.pending[0].word}`);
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

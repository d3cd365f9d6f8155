/**
 * Reads a command the way bash, zsh and the POSIX shells agree on (and fish's blocks, when
 * asked), far enough to say where each placeholder stands: a whole argument word, a
 * double-quoted part of one, the value of an assignment or an array's element, a word of a
 * `for` list, `case` or `[[ ]]`, a line of a here-document, or somewhere no filler may go.
 * Commands are kept as a small tree of pipelines and groups (process substitutions too), so
 * that the judge can see which commands a value reaches. Whatever the reader does not know
 * (functions, select, an unclosed quote, quotes inside `${…}`) ends the reading: every
 * placeholder of the text is then refused. Positions are UTF-16 indices of the text.
 * This file reads the commands, lists and compound commands; words are read in `shellWords`,
 * redirections and here-documents in `shellRedirects`. It knows nothing of filling.
 */
import { META, ShellCursor, Stop } from "./shellCursor";
import { atRedirect, newline, readRedirect } from "./shellRedirects";
import type { CommandNode, Group, Pipeline, Reading, Simple } from "./shellTree";
import { readArith, readWord, wordText, type Word } from "./shellWords";

export type { CommandNode, Group, Opaque, Part, Pipeline, PlaceWhy, Reading, Ref, Simple, Slot, Use, WordShape } from "./shellTree";

/** The literal text of a word before its first expansion. */
const leadOf = (w: Word) => {
  let out = "";
  for (const p of w.parts) {
    if (!("lit" in p)) break;
    out += p.lit;
  }
  return out;
};

const RESERVED = new Set(["then", "elif", "else", "fi", "do", "done", "esac", "}", "in"]);
const UNKNOWN_CONSTRUCTS = new Set(["select", "function", "coproc"]);
const MAX_NESTING = 64;

/** Reads the command text and places every placeholder in it. */
export function readCommand(s: string, fish = false): Reading {
  const c = new ShellCursor(s);
  const { slots, reading } = c;

  const newSimple = (parent: Pipeline): Simple => {
    const node: Simple = { kind: "simple", parent, word: null, raw: "", args: [], leads: [], procSub: null, subs: [], writes: [] };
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
      node.leads.push(leadOf(w));
      // test reads "--" as an operand, not as the end of its options.
      if (w.literal && w.value === "--" && node.word !== "test" && node.word !== "[") dashes = true;
    }
  };
  const readAssignment = (w: Word, name: string, subscript: boolean, node: Simple) => {
    const text = wordText(c, w);
    if (subscript) {
      c.arith(`${name}[…]=`, text.slice(name.length));
      c.claim(w.start, w.end, "arithmetic", "", true);
      return;
    }
    if (s[c.i] === "(" && text.endsWith("=")) {
      // An array assignment: each element a value of its own; a subscript ([k]=v) evaluates.
      c.i++;
      for (;;) {
        c.skipBlanks();
        if (c.i >= s.length) c.fail("unclosed", "(");
        if (s[c.i] === "\n") {
          newline(c);
          continue;
        }
        if (s[c.i] === ")") break;
        if (META.has(s[c.i])) c.fail("construct", `${name}=( )`);
        const e = readWord(c);
        if (s[e.start] === "[") {
          c.arith(`${name}=( )`, wordText(c, e));
          c.claim(e.start, e.end, "arithmetic", `${name}=( )`, true);
          continue;
        }
        for (const p of e.bare) if (!p.why) p.use = { role: "assign", owner: node, name, quoted: false, atStart: p.start === e.start };
        for (const p of e.dq) if (!p.why) p.use = { role: "assign", owner: node, name, quoted: true, atStart: p.start === e.start + 1 };
        for (const { ref } of e.refs) Object.assign(ref, { role: "assign", owner: node, assignTo: name });
      }
      c.i++;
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
    const g: Group = { kind: "group", parent, pipelines: [], writes: [] };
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
        if ((s[c.i + 1] === ";" || s[c.i + 1] === "&") && stops.has(";;")) {
          c.i += s.startsWith(";;&", c.i) ? 3 : 2;
          return ";;";
        }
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
        // Read as a command of its own, "[[" with its words: the judge knows which operators evaluate.
        const node = newSimple(parent);
        node.word = node.raw = "[[";
        c.i += 2;
        for (;;) {
          c.skipBlanks();
          if (c.i >= s.length) c.fail("unclosed", "[[");
          if (s[c.i] === "\n") {
            newline(c);
            continue;
          }
          if (s.startsWith("]]", c.i) && (c.i + 2 >= s.length || META.has(s[c.i + 2]))) break;
          const op = c.at(/&&|\|\||[()!<>]/y, c.i);
          if (op) {
            node.args.push(op[0]);
            node.leads.push(op[0]);
            c.i += op[0].length;
            continue;
          }
          if (META.has(s[c.i])) c.fail("construct", "[[ ]]");
          const w = readWord(c);
          const index = node.args.length;
          const shape = { parts: w.parts, afterDashes: true };
          for (const p of w.bare) if (!p.why) p.use = { role: "arg", owner: node, index, quoted: false, word: shape };
          for (const p of w.dq) if (!p.why) p.use = { role: "arg", owner: node, index, quoted: true, word: shape };
          for (const { ref } of w.refs) Object.assign(ref, { role: "arg", owner: node, index, afterDashes: true, atStart: false });
          node.args.push(w.literal ? w.value : null);
          node.leads.push(leadOf(w));
        }
        c.i += 2;
        afterCompound(lastOf(parent));
        continue;
      }
      if (word === "case" && !fish) {
        readCase(parent);
        continue;
      }
      if (fish && (word === "if" || word === "while" || word === "begin" || word === "for" || word === "switch")) {
        readFishBlock(parent, word);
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
  /** A word of a compound command (the subject and patterns of case), given to `node` as an argument. */
  const readArgWord = (node: Simple) => {
    const w = readWord(c);
    const index = node.args.length;
    const shape = { parts: w.parts, afterDashes: true };
    for (const p of w.bare) if (!p.why) p.use = { role: "arg", owner: node, index, quoted: false, word: shape };
    for (const p of w.dq) if (!p.why) p.use = { role: "arg", owner: node, index, quoted: true, word: shape };
    for (const { ref } of w.refs) Object.assign(ref, { role: "arg", owner: node, index, afterDashes: true, atStart: false });
    node.args.push(w.literal ? w.value : null);
    node.leads.push(leadOf(w));
  };
  /** The head command of a compound's group: the reserved word itself, whose words follow as its arguments. */
  const headOf = (g: Group, word: string): Simple => {
    const head: Pipeline = { cmds: [], parent: g };
    g.pipelines.push(head);
    const node = newSimple(head);
    node.word = node.raw = word;
    return node;
  };
  /** The words up to the end of the line, each an argument of `node`; an operator among them is not read. */
  const wordsToLineEnd = (node: Simple, construct: string) => {
    for (;;) {
      c.skipBlanks();
      if (c.i >= s.length || s[c.i] === ";" || s[c.i] === "\n") break;
      if (META.has(s[c.i])) c.fail("construct", construct);
      readArgWord(node);
    }
  };
  const skipLines = () => {
    for (;;) {
      c.skipBlanks();
      if (s[c.i] !== "\n") return;
      newline(c);
    }
  };
  /** case WORD in PATTERN) LIST ;; … esac: the subject and the patterns are words that stay data. */
  const readCase = (parent: Pipeline) => {
    c.i += 4;
    const g = newGroup(parent);
    groups.push(g);
    const node = headOf(g, "case");
    c.skipBlanks();
    readArgWord(node);
    skipLines();
    if (!c.at(/in(?=[\s;]|$)/y, c.i)) c.fail("construct", "case");
    c.i += 2;
    for (;;) {
      skipLines();
      if (c.i >= s.length) c.fail("unclosed", "esac");
      if (reservedAt() === "esac") {
        c.i += 4;
        break;
      }
      if (s[c.i] === "(") c.i++;
      for (;;) {
        c.skipBlanks();
        if (c.i >= s.length || META.has(s[c.i])) c.fail("construct", "case");
        readArgWord(node);
        c.skipBlanks();
        if (s[c.i] === "|") c.i++;
        else if (s[c.i] === ")") break;
        else c.fail("construct", "case");
      }
      c.i++;
      if (readList(new Set([";;", "esac"])) === "esac") break;
    }
    groups.pop();
    afterCompound(g);
  };
  /** fish's blocks: if, while, begin, for and switch, each up to its "end"; else, else if and case go on inside it. */
  const readFishBlock = (parent: Pipeline, word: string) => {
    c.i += word.length;
    const g = newGroup(parent);
    groups.push(g);
    if (word === "for") {
      c.skipBlanks();
      const w = readWord(c);
      c.claim(w.start, w.end, "assignName", w.literal ? w.value : "");
      c.skipBlanks();
      if (!c.at(/in(?=[\s;]|$)/y, c.i)) c.fail("construct", "for");
      c.i += 2;
      // fish does not split a variable's value: the list's words go in whole.
      wordsToLineEnd(headOf(g, "for"), "for");
    } else if (word === "switch") {
      const node = headOf(g, "switch");
      c.skipBlanks();
      readArgWord(node);
    }
    for (;;) {
      const got = readList(new Set(["end", "else", "case"]));
      if (got === "end") break;
      if (got === "else") {
        c.skipBlanks();
        if (reservedAt() === "if") c.i += 2;
      } else if (got === "case") {
        // The patterns, up to the end of the line.
        wordsToLineEnd(headOf(g, "case"), "case");
      } else c.fail("unclosed", "end");
    }
    groups.pop();
    afterCompound(g);
  };
  c.readSub = () => {
    const g: Group = { kind: "group", parent: null as never, pipelines: [], writes: [] };
    groups.push(g);
    try {
      readList(new Set(), true);
    } finally {
      groups.pop();
    }
    return g;
  };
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
    reading.unread.push({ text: s, about: about || "…" });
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

/**
 * The word reader: quotes, escapes, `$`-constructs and backquotes, and the placeholders a word
 * holds bare or double-quoted. Knows no commands; what a word nests is read through `readList`.
 */
import { META, type ShellCursor } from "./shellCursor";
import type { Part, Ref, Slot } from "./shellTree";

export interface Word {
  start: number;
  end: number;
  /** Quotes removed; meaningful when `literal`. */
  value: string;
  literal: boolean;
  bare: Slot[];
  dq: Slot[];
  parts: Part[];
  /** The variables the word expands, with their place in `parts`. */
  refs: { ref: Ref; at: number }[];
}

/** Literal text added to the word. */
const lit = (w: Word, text: string) => {
  w.value += text;
  const last = w.parts[w.parts.length - 1];
  if (last && "lit" in last) last.lit += text;
  else w.parts.push({ lit: text });
};

/** An expansion of the template's own; a variable's is kept as a reference. */
const expand = (c: ShellCursor, w: Word | null, quoted: boolean, name: string | null, at: number, evaluates: string | null = null) => {
  if (!w) return;
  w.literal = false;
  if (name !== null) {
    const ref: Ref = { name, quoted, nested: c.depth > 0, evaluates, role: "other", owner: null, index: -1, assignTo: "", atStart: false, afterDashes: false, line: c.lineOf(at) };
    c.reading.refs.push(ref);
    w.refs.push({ ref, at: w.parts.length });
  }
  w.parts.push({ expand: true });
};

const readSingle = (c: ShellCursor) => {
  const close = c.s.indexOf("'", c.i + 1);
  if (close < 0) c.fail("unclosed", "'");
  c.claim(c.i, close, "singleQuotes");
  const text = c.s.slice(c.i + 1, close);
  c.i = close + 1;
  return text;
};

/** Skips arithmetic from `from` to its close; whatever is inside evaluates. */
export const readArith = (c: ShellCursor, start: number, from: number, close: "))" | "]") => {
  const s = c.s;
  let j = from;
  let d = 0;
  for (;;) {
    if (j >= s.length) c.fail("unclosed", close === "]" ? "$[" : "((");
    const ch = s[j];
    if (ch === "\\") j += 2;
    else if (ch === "'") {
      const q = s.indexOf("'", j + 1);
      if (q < 0) c.fail("unclosed", "'");
      j = q + 1;
    } else if (ch === '"' || ch === "`") {
      let q = j + 1;
      while (q < s.length && s[q] !== ch) q += s[q] === "\\" ? 2 : 1;
      if (q >= s.length) c.fail("unclosed", ch);
      j = q + 1;
    } else if (close === "))" && ch === ")" && d === 0) {
      if (s[j + 1] !== ")") c.fail("construct", "$((");
      j += 2;
      break;
    } else if (close === "]" && ch === "]" && d === 0) {
      j++;
      break;
    } else {
      if (ch === "(" || ch === "[") d++;
      if (ch === ")" || ch === "]") d--;
      j++;
    }
  }
  c.arith(s[start] === "$" ? (close === "]" ? "$[ ]" : "$(( ))") : "(( ))", s.slice(from, j));
  c.claim(start, j, "arithmetic", "", true);
  c.i = j;
};

const readBackquote = (c: ShellCursor) => {
  const s = c.s;
  const start = c.i;
  let j = c.i + 1;
  while (j < s.length && s[j] !== "`") j += s[j] === "\\" ? 2 : 1;
  if (j >= s.length) c.fail("unclosed", "`");
  c.i = j + 1;
  // Not read as commands: whatever variable it names may be read again there.
  c.reading.unread.push({ text: s.slice(start + 1, j), about: "` `" });
  c.claim(start, c.i, "nested", "` `", true);
};

const readBrace = (c: ShellCursor, w: Word | null, quoted: boolean) => {
  const s = c.s;
  const start = c.i;
  let j = c.i + 2;
  let d = 1;
  for (;;) {
    if (j >= s.length) c.fail("unclosed", "${");
    const ch = s[j];
    // Shells differ on quotes inside ${…}, and a nested command may hold a "}".
    if (ch === "'" || ch === '"' || ch === "`" || (ch === "$" && s[j + 1] === "(")) c.fail("construct", "${…}");
    if (ch === "\\") j += 2;
    else {
      if (ch === "{") d++;
      if (ch === "}" && --d === 0) break;
      j++;
    }
  }
  const inside = s.slice(start + 2, j);
  // zsh's flags and modifiers before the name: ${(e)x}, ${~x}, ${=x}, ${^x}; bash's ${!x}.
  const m = inside.match(/^(\(([^)]*)\))?([~=^+#!]*)([A-Za-z_][A-Za-z0-9_]*|[0-9]+|[@*#?$!-])?/)!;
  const flags = m[2] ?? "";
  const signs = m[3];
  const name = m[4] && /^[A-Za-z_]/.test(m[4]) ? m[4] : null;
  const rest = inside.slice(m[0].length);
  if (rest.startsWith("[") || /^:(?![-=+?])/.test(rest)) c.arith("${…}", rest);
  // Forms that read the value again: as a prompt, as code, as a pattern, as a name, or split into words.
  let evaluates: string | null = null;
  if (/[ePs%fz0Z=@~]/.test(flags)) evaluates = `\${(${flags})…}`;
  else if (/[~=]/.test(signs)) evaluates = `\${${signs.replace(/[^~=]/g, "")}…}`;
  else if (signs === "!" && name && rest === "") evaluates = "${!…}";
  else if (/^@[PE]/.test(rest)) evaluates = `\${…${rest.slice(0, 2)}}`;
  c.i = j + 1;
  c.claim(start, c.i, "nested", "${…}", true);
  expand(c, w, quoted, name, start, evaluates);
  // The word of ${x:-word} and its kin expands as well.
  if (w) for (const n of rest.matchAll(/\$\{?([A-Za-z_][A-Za-z0-9_]*)/g)) expand(c, w, quoted, n[1], start);
};

const readNested = (c: ShellCursor) => {
  const start = c.i;
  c.i += 2;
  c.depth++;
  c.readList(new Set(), true);
  c.depth--;
  c.i++;
  c.claim(start, c.i, "nested", "$( )", true);
};

/** A `$`-construct at i; returns whether it expands. */
const readDollar = (c: ShellCursor, inDouble: boolean, w: Word | null): boolean => {
  const s = c.s;
  const n = s[c.i + 1];
  const at = c.i;
  if (n === "(" && s[c.i + 2] === "(") {
    readArith(c, c.i, c.i + 3, "))");
    expand(c, w, inDouble, null, at);
    return true;
  }
  if (n === "(") {
    readNested(c);
    expand(c, w, inDouble, null, at);
    return true;
  }
  if (n === "[") {
    readArith(c, c.i, c.i + 2, "]");
    expand(c, w, inDouble, null, at);
    return true;
  }
  if (n === "{") {
    readBrace(c, w, inDouble);
    return true;
  }
  if (n === "'" && !inDouble) {
    // dash reads `$'…'` as "$" and a single-quoted word: they agree unless a quote is escaped.
    const start = c.i;
    let j = c.i + 2;
    while (j < s.length && s[j] !== "'") {
      if (s[j] === "\\" && s[j + 1] === "'") c.fail("construct", "$'…'");
      j += s[j] === "\\" ? 2 : 1;
    }
    if (j >= s.length) c.fail("unclosed", "$'");
    c.i = j + 1;
    c.claim(start, c.i, "singleQuotes");
    expand(c, w, false, null, at);
    return true;
  }
  // zsh's $=x and $~x split the value into words, or read it as a pattern.
  const sign = c.at(/[=~^+]+([A-Za-z_][A-Za-z0-9_]*)/y, c.i + 1);
  if (sign) {
    c.i += 1 + sign[0].length;
    const forms = sign[0].slice(0, -sign[1].length).replace(/[^~=]/g, "");
    expand(c, w, inDouble, sign[1], at, forms ? `$${forms}…` : null);
    return true;
  }
  const name = c.at(/[A-Za-z_][A-Za-z0-9_]*|[0-9]|[@*#?$!-]/y, c.i + 1);
  if (name) {
    c.i += 1 + name[0].length;
    expand(c, w, inDouble, /^[A-Za-z_]/.test(name[0]) ? name[0] : null, at);
    return true;
  }
  c.i++;
  return false;
};

const readDouble = (c: ShellCursor, w: Word) => {
  const s = c.s;
  c.i++;
  lit(w, "");
  for (;;) {
    if (c.i >= s.length) c.fail("unclosed", '"');
    const ch = s[c.i];
    if (ch === '"') {
      c.i++;
      return;
    }
    if (ch === "\\") {
      const n = s[c.i + 1];
      c.escapedSlot(c.i + 1);
      if (n === "\n") c.i += 2;
      else {
        lit(w, n !== undefined && '$`"\\'.includes(n) ? n : `\\${n ?? ""}`);
        c.i += 2;
      }
      continue;
    }
    if (ch === "$") {
      if (!readDollar(c, true, w)) lit(w, "$");
      continue;
    }
    if (ch === "`") {
      readBackquote(c);
      expand(c, w, true, null, c.i);
      continue;
    }
    const p = ch === "{" ? c.slotAt.get(c.i) : undefined;
    if (p && !p.use && !p.why) {
      w.dq.push(p);
      w.parts.push({ slot: p });
      w.literal = false;
      c.i = p.end;
      continue;
    }
    lit(w, ch);
    c.i++;
  }
};

/** The word at i, up to a blank or an operator. */
export const readWord = (c: ShellCursor): Word => {
  const s = c.s;
  const w: Word = { start: c.i, end: c.i, value: "", literal: true, bare: [], dq: [], parts: [], refs: [] };
  const empty = () => c.i === w.start;
  while (c.i < s.length && !META.has(s[c.i])) {
    const ch = s[c.i];
    if (ch === "\\") {
      if (c.i + 1 >= s.length) c.fail("unclosed", "\\");
      c.escapedSlot(c.i + 1);
      lit(w, s[c.i + 1] !== "\n" ? s[c.i + 1] : "");
      c.i += 2;
    } else if (ch === "'") lit(w, readSingle(c));
    else if (ch === '"') readDouble(c, w);
    else if (ch === "$") {
      if (!readDollar(c, false, w)) lit(w, "$");
    } else if (ch === "`") {
      readBackquote(c);
      expand(c, w, false, null, c.i);
    } else if (ch === "=" && s[c.i + 1] === "(" && empty()) {
      c.fail("construct", "=( )");
    } else {
      const p = ch === "{" ? c.slotAt.get(c.i) : undefined;
      if (p && !p.use && !p.why) {
        w.bare.push(p);
        w.parts.push({ slot: p });
        w.literal = false;
        c.i = p.end;
      } else {
        lit(w, ch);
        c.i++;
      }
    }
  }
  w.end = c.i;
  return w;
};

export const wordText = (c: ShellCursor, w: Word) => c.s.slice(w.start, w.end);

/**
 * A small PHP reader for Laravel config files: tokens, expressions and a config file's return
 * value. Knows nothing of how a value is resolved or shown.
 */
import { unescapeDouble } from "./laravelEnv";

export interface Token {
  kind: "str" | "raw" | "num" | "var" | "id" | "op" | "eof";
  text: string;
  start: number;
  end: number;
  /** Strings: the value; `interp` marks a double-quoted string that interpolates. */
  value?: string;
  interp?: boolean;
}

const OPS3 = ["...", "===", "!==", "<=>", "**=", "??=", "?->", "<<=", ">>="];
const OPS2 = ["=>", "::", "->", "??", "==", "!=", "<=", ">=", "&&", "||", ".=", "+=", "-=", "*=", "/=", "%=", "++", "--", "**", "<<", ">>", "<>"];
const isIdStart = (c: string) => /[A-Za-z_\\]/.test(c) || c.charCodeAt(0) >= 0x80;
const isIdChar = (c: string) => /[A-Za-z0-9_\\]/.test(c) || c.charCodeAt(0) >= 0x80;

/** PHP tokens of text[from, to), comments and white space skipped, ending with `eof`. */
export function tokenizePhp(text: string, from = 0, to = text.length): Token[] {
  const out: Token[] = [];
  let i = from;
  const push = (kind: Token["kind"], start: number, extra: Partial<Token> = {}) => out.push({ kind, text: text.slice(start, i), start, end: i, ...extra });
  while (i < to) {
    const c = text[i];
    if (" \t\n\r\f\v".includes(c)) {
      i++;
      continue;
    }
    const two = text.slice(i, i + 2);
    if (two === "//" || (c === "#" && text[i + 1] !== "[")) {
      while (i < to && text[i] !== "\n") i++;
      continue;
    }
    if (two === "/*") {
      const e = text.indexOf("*/", i + 2);
      i = e < 0 || e + 2 > to ? to : e + 2;
      continue;
    }
    const start = i;
    if (c === "'") {
      let v = "";
      i++;
      while (i < to && text[i] !== "'") {
        if (text[i] === "\\" && (text[i + 1] === "'" || text[i + 1] === "\\") && i + 1 < to) {
          v += text[i + 1];
          i += 2;
        } else v += text[i++];
      }
      if (i < to) i++;
      push("str", start, { value: v, interp: false });
      continue;
    }
    if (c === '"') {
      let body = "";
      i++;
      while (i < to && text[i] !== '"') {
        if (text[i] === "\\" && i + 1 < to) {
          body += text.slice(i, i + 2);
          i += 2;
        } else body += text[i++];
      }
      if (i < to) i++;
      const interp = /\$[A-Za-z_{]|\{\$/.test(body.replace(/\\\\/g, "").replace(/\\\$/g, ""));
      push("str", start, { value: unescapeDouble(body), interp });
      continue;
    }
    if (text.startsWith("<<<", i)) {
      const m = /^<<<[ \t]*(["']?)([A-Za-z_][A-Za-z0-9_]*)\1\r?\n/.exec(text.slice(i, to));
      if (m) {
        const end = new RegExp(`\\n[ \\t]*${m[2]}\\b`, "g");
        end.lastIndex = i + m[0].length - 1;
        const found = end.exec(text);
        i = found && found.index + found[0].length <= to ? found.index + found[0].length : to;
        push("raw", start);
        continue;
      }
    }
    if (/[0-9]/.test(c) || (c === "." && /[0-9]/.test(text[i + 1] ?? ""))) {
      const rest = text.slice(i, to);
      const m = /^(0[xX][0-9a-fA-F_]+|0[bB][01_]+|(?:[0-9][0-9_]*)?(?:\.[0-9_]*)?(?:[eE][+-]?[0-9_]+)?)/.exec(rest)!;
      i += Math.max(1, m[0].length);
      push("num", start);
      continue;
    }
    if (c === "$" && isIdStart(text[i + 1] ?? "") && text[i + 1] !== "\\") {
      i += 2;
      while (i < to && isIdChar(text[i]) && text[i] !== "\\") i++;
      push("var", start);
      continue;
    }
    if (isIdStart(c)) {
      i++;
      while (i < to && isIdChar(text[i])) i++;
      push("id", start);
      continue;
    }
    const three = text.slice(i, i + 3);
    if (OPS3.includes(three)) i += 3;
    else if (OPS2.includes(two)) i += 2;
    else i++;
    push("op", start);
  }
  out.push({ kind: "eof", text: "", start: to, end: to });
  return out;
}

// ---------- expressions ----------

export type PhpNode = (
  | { kind: "str"; v: string }
  | { kind: "num"; v: number }
  | { kind: "bool"; v: boolean }
  | { kind: "null" }
  | { kind: "arr"; items: { key: string; value: PhpNode; line: number }[] }
  | { kind: "env"; key: string; fallback: PhpNode | null }
  | { kind: "concat"; parts: PhpNode[] }
  | { kind: "cast"; to: "int" | "float" | "bool" | "string"; of: PhpNode }
  | { kind: "slug"; of: PhpNode; sep: PhpNode | null }
  | { kind: "expr"; envs: string[] }
) & { raw: string };

const CASTS: Record<string, "int" | "float" | "bool" | "string"> = { int: "int", integer: "int", float: "float", double: "float", bool: "bool", boolean: "bool", string: "string" };
const ENV_IN_TEXT = /(?<![A-Za-z0-9_$>:])\\?env\s*\(\s*(["'])([A-Za-z0-9_.]+)\1/g;

export function envKeysIn(text: string): string[] {
  return [...text.matchAll(ENV_IN_TEXT)].map((m) => m[2]);
}
const lastPart = (name: string) => (name.split("\\").pop() ?? name).toLowerCase();
export const collapse = (text: string) => text.replace(/\s+/g, " ").trim();

class Fail extends Error {}

/** Reads PHP expressions from tokens of `text`. */
export class PhpExprReader {
  pos = 0;
  constructor(
    private readonly tokens: Token[],
    private readonly text: string,
  ) {}

  private peek(n = 0): Token {
    return this.tokens[Math.min(this.pos + n, this.tokens.length - 1)];
  }
  private isOp(t: Token, ...ops: string[]) {
    return t.kind === "op" && ops.includes(t.text);
  }
  private atEnd(inItem: boolean): boolean {
    const t = this.peek();
    return t.kind === "eof" || this.isOp(t, ",", ";", ")", "]", "}") || (inItem && this.isOp(t, "=>"));
  }
  private lineAt(offset: number): number {
    let n = 1;
    for (let i = 0; i < offset && i < this.text.length; i++) if (this.text[i] === "\n") n++;
    return n;
  }

  /** One expression up to its end; anything unreadable becomes an `expr` node. */
  expression(inItem = false): PhpNode {
    const startPos = this.pos;
    try {
      const parts = [this.operand(inItem)];
      while (this.isOp(this.peek(), ".")) {
        this.pos++;
        parts.push(this.operand(inItem));
      }
      if (!this.atEnd(inItem)) throw new Fail();
      if (parts.length === 1) return parts[0];
      return { kind: "concat", parts, raw: this.text.slice(this.tokens[startPos].start, this.peek(-1).end) };
    } catch (e) {
      if (!(e instanceof Fail)) throw e;
      this.pos = startPos;
      return this.skipExpression(inItem);
    }
  }

  private skipExpression(inItem: boolean): PhpNode {
    const startTok = this.peek();
    let depth = 0;
    let consumed = false;
    for (;;) {
      const t = this.peek();
      if (t.kind === "eof") break;
      if (depth === 0 && this.atEnd(inItem) && (consumed || this.isOp(t, ")", "]", "}"))) break;
      if (this.isOp(t, "(", "[", "{")) depth++;
      else if (this.isOp(t, ")", "]", "}")) {
        if (depth === 0) break;
        depth--;
      }
      this.pos++;
      consumed = true;
    }
    const end = consumed ? this.tokens[this.pos - 1].end : startTok.start;
    const raw = this.text.slice(startTok.start, end);
    return { kind: "expr", envs: envKeysIn(raw), raw };
  }

  private operand(inItem: boolean): PhpNode {
    const t = this.peek();
    const from = t.start;
    const rawFrom = () => this.text.slice(from, this.peek(-1).end);
    if (t.kind === "str") {
      if (t.interp) throw new Fail();
      this.pos++;
      return { kind: "str", v: t.value ?? "", raw: t.text };
    }
    if (t.kind === "num") {
      this.pos++;
      return { kind: "num", v: numberOf(t.text), raw: t.text };
    }
    if (this.isOp(t, "[")) {
      this.pos++;
      return this.array("]", from);
    }
    if (this.isOp(t, "-", "+")) {
      const n = this.peek(1);
      if (n.kind !== "num") throw new Fail();
      this.pos += 2;
      const v = numberOf(n.text);
      return { kind: "num", v: t.text === "-" ? -v : v, raw: rawFrom() };
    }
    if (this.isOp(t, "(")) {
      const w = this.peek(1);
      if (w.kind === "id" && CASTS[w.text.toLowerCase()] && this.isOp(this.peek(2), ")")) {
        this.pos += 3;
        const of = this.operand(inItem);
        return { kind: "cast", to: CASTS[w.text.toLowerCase()], of, raw: rawFrom() };
      }
      this.pos++;
      const inner = this.expression();
      if (!this.isOp(this.peek(), ")")) throw new Fail();
      this.pos++;
      return inner.kind === "expr" ? { ...inner, raw: rawFrom() } : { ...inner, raw: rawFrom() };
    }
    if (t.kind === "id") {
      const name = lastPart(t.text);
      if (name === "true" || name === "false") {
        this.pos++;
        return { kind: "bool", v: name === "true", raw: t.text };
      }
      if (name === "null") {
        this.pos++;
        return { kind: "null", raw: t.text };
      }
      const next = this.peek(1);
      if (name === "array" && this.isOp(next, "(")) {
        this.pos += 2;
        return this.array(")", from);
      }
      if (name === "env" && this.isOp(next, "(")) {
        this.pos += 2;
        return this.envCall(from);
      }
      if (this.isOp(next, "::") && this.peek(2).kind === "id" && this.isOp(this.peek(3), "(")) {
        const method = lastPart(this.peek(2).text);
        if (name === "env" && method === "get") {
          this.pos += 4;
          return this.envCall(from);
        }
        if (name === "str" && method === "slug") {
          this.pos += 4;
          const of = this.expression();
          let sep: PhpNode | null = null;
          if (this.isOp(this.peek(), ",")) {
            this.pos++;
            if (!this.isOp(this.peek(), ")")) sep = this.expression();
          }
          if (!this.isOp(this.peek(), ")")) throw new Fail();
          this.pos++;
          return { kind: "slug", of, sep, raw: rawFrom() };
        }
      }
    }
    throw new Fail();
  }

  private envCall(from: number): PhpNode {
    const k = this.peek();
    if (k.kind !== "str" || k.interp) throw new Fail();
    this.pos++;
    let fallback: PhpNode | null = null;
    if (this.isOp(this.peek(), ",")) {
      this.pos++;
      if (!this.isOp(this.peek(), ")")) fallback = this.expression();
    }
    if (!this.isOp(this.peek(), ")")) throw new Fail();
    this.pos++;
    return { kind: "env", key: k.value ?? "", fallback, raw: this.text.slice(from, this.peek(-1).end) };
  }

  private array(close: "]" | ")", from: number): PhpNode {
    const items: { key: string; value: PhpNode; line: number }[] = [];
    let nextIndex = 0;
    for (;;) {
      const t = this.peek();
      if (t.kind === "eof") break;
      if (this.isOp(t, close)) {
        this.pos++;
        break;
      }
      if (this.isOp(t, ",")) {
        this.pos++;
        continue;
      }
      if (this.isOp(t, "...")) {
        this.pos++;
        this.expression(true);
      } else {
        const line = this.lineAt(t.start);
        const first = this.expression(true);
        if (this.isOp(this.peek(), "=>")) {
          this.pos++;
          const value = this.expression(true);
          const key = keyText(first);
          const n = /^-?\d+$/.test(key) ? Number(key) : NaN;
          if (Number.isInteger(n) && n >= nextIndex) nextIndex = n + 1;
          items.push({ key, value, line });
        } else {
          items.push({ key: String(nextIndex), value: first, line });
          nextIndex++;
        }
      }
      const after = this.peek();
      if (this.isOp(after, ",")) continue;
      if (this.isOp(after, close)) continue;
      // Skip at depth 0 to the next "," or closing bracket.
      let depth = 0;
      while (this.peek().kind !== "eof") {
        const s = this.peek();
        if (depth === 0 && (this.isOp(s, ",") || this.isOp(s, close))) break;
        if (this.isOp(s, "(", "[", "{")) depth++;
        else if (this.isOp(s, ")", "]", "}")) {
          if (depth === 0) {
            this.pos++;
            break;
          }
          depth--;
        }
        this.pos++;
      }
    }
    return { kind: "arr", items, raw: this.text.slice(from, this.peek(-1).end) };
  }
}

function numberOf(text: string): number {
  const t = text.replaceAll("_", "");
  if (/^0[xX]/.test(t)) return parseInt(t.slice(2), 16);
  if (/^0[bB]/.test(t)) return parseInt(t.slice(2), 2);
  return Number(t);
}
function keyText(node: PhpNode): string {
  if (node.kind === "str") return node.v;
  if (node.kind === "num") return String(Math.trunc(node.v));
  if (node.kind === "bool") return node.v ? "1" : "0";
  return collapse(node.raw);
}

/** The return value of a config file, or null. */
export function readConfigFile(text: string): PhpNode | null {
  try {
    const open = text.indexOf("<?php");
    const tokens = tokenizePhp(text, open >= 0 ? open + 5 : 0);
    let depth = 0;
    for (let i = 0; i < tokens.length; i++) {
      const t = tokens[i];
      if (t.kind === "op" && "([{".includes(t.text)) depth++;
      else if (t.kind === "op" && ")]}".includes(t.text)) depth--;
      else if (depth === 0 && t.kind === "id" && t.text.toLowerCase() === "return") {
        let start = i + 1;
        const v = tokens[start];
        if (v?.kind === "var" && tokens[start + 1]?.kind === "op" && tokens[start + 1].text === ";") {
          let assign = -1;
          for (let j = 0; j < i; j++) if (tokens[j].kind === "var" && tokens[j].text === v.text && tokens[j + 1]?.kind === "op" && tokens[j + 1].text === "=") assign = j + 2;
          if (assign < 0) return null;
          start = assign;
        }
        const reader = new PhpExprReader(tokens, text);
        reader.pos = start;
        return reader.expression();
      }
    }
    return null;
  } catch {
    return null;
  }
}

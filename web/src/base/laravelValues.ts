/**
 * Laravel configuration values without running PHP: ".env" parsing, a small PHP expression
 * reader for config files, finding env() and config() calls in text, evaluating them and
 * showing the result.
 */

// ---------- .env ----------

export interface EnvEntry {
  value: string;
  line: number;
}
export type EnvMap = Map<string, EnvEntry>;

const ENV_KEY = /^[A-Za-z_][A-Za-z0-9_.]*$/;
const DQ_ESCAPES: Record<string, string> = { n: "\n", r: "\r", t: "\t", f: "\f", v: "\v", '"': '"', "\\": "\\", $: "$" };

function unescapeDouble(text: string): string {
  return text.replace(/\\([nrtfv"\\$])/g, (_m, c: string) => DQ_ESCAPES[c]);
}
function expandRefs(text: string, env: EnvMap): string {
  return text.replace(/\$\{([A-Za-z0-9_.]+)\}/g, (m, name: string) => env.get(name)?.value ?? m);
}
/** The index of the closing quote in `text` from `from`, skipping backslash pairs; -1 when none. */
function closingQuote(text: string, quote: string, from: number): number {
  for (let i = from; i < text.length; i++) {
    if (text[i] === "\\") i++;
    else if (text[i] === quote) return i;
  }
  return -1;
}

/** The keys of a ".env" text with their values and 1-based lines. */
export function parseDotEnv(text: string): EnvMap {
  const env: EnvMap = new Map();
  const lines = text.replace(/^\uFEFF/, "").split(/\r\n|\r|\n/);
  for (let i = 0; i < lines.length; i++) {
    let line = lines[i].trim();
    if (line === "" || line.startsWith("#")) continue;
    line = line.replace(/^export\s+/, "");
    const eq = line.indexOf("=");
    if (eq <= 0) continue;
    const key = line.slice(0, eq).trim();
    if (!ENV_KEY.test(key)) continue;
    const keyLine = i + 1;
    let rest = line.slice(eq + 1).replace(/^\s+/, "");
    let value: string;
    const quote = rest[0];
    if (quote === '"' || quote === "'") {
      let close = closingQuote(rest, quote, 1);
      while (close < 0 && i + 1 < lines.length) {
        i++;
        rest += `\n${lines[i]}`;
        close = closingQuote(rest, quote, 1);
      }
      const inner = close < 0 ? rest.slice(1) : rest.slice(1, close);
      value = quote === '"' ? expandRefs(unescapeDouble(inner), env) : inner.replaceAll("\\'", "'");
    } else {
      const hash = rest.search(/\s#/);
      value = expandRefs((hash >= 0 ? rest.slice(0, hash) : rest).trim(), env);
    }
    env.set(key, { value, line: keyLine });
  }
  return env;
}

export type Value =
  | { t: "str"; v: string }
  | { t: "num"; v: number; raw: string }
  | { t: "bool"; v: boolean }
  | { t: "null" }
  | { t: "arr"; items: { key: string; val: Value }[] }
  | { t: "expr"; raw: string };

/** A ".env" text as PHP reads it through env(). */
export function envLiteral(text: string): Value {
  const lower = text.toLowerCase();
  if (lower === "true" || lower === "(true)") return { t: "bool", v: true };
  if (lower === "false" || lower === "(false)") return { t: "bool", v: false };
  if (lower === "empty" || lower === "(empty)") return { t: "str", v: "" };
  if (lower === "null" || lower === "(null)") return { t: "null" };
  const m = /^(["'])([\s\S]*)\1$/.exec(text);
  return { t: "str", v: m ? m[2] : text };
}

// ---------- tokens ----------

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
const collapse = (text: string) => text.replace(/\s+/g, " ").trim();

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

// ---------- calls in text ----------

export interface ValueCall {
  fn: "config" | "env";
  start: number;
  end: number;
  key: string;
  keyFrom: number;
  keyTo: number;
  fallback: PhpNode | null;
}

const CALL = /\b(?:config\s*\(\s*\)\s*->\s*get|Config::(?:get|string|integer|float|boolean|array)|Env::get|env|config)\s*\(/g;

/** The env() and config() calls of text that start before `endOffset`. */
export function findValueCalls(text: string, endOffset = text.length, nested = false): ValueCall[] {
  const out: ValueCall[] = [];
  const re = new RegExp(CALL.source, "g");
  let m: RegExpExecArray | null;
  while ((m = re.exec(text)) && m.index < endOffset) {
    const before = text.slice(Math.max(0, m.index - 12), m.index);
    if (/(->|::|\$)\s*$/.test(before) || /\bfunction\s+$/.test(before) || (m.index > 0 && /[A-Za-z0-9_$]/.test(text[m.index - 1]))) continue;
    const from = m.index + m[0].length;
    const tokens = tokenizePhp(text, from, Math.min(text.length, from + 2000));
    const key = tokens[0];
    if (key.kind !== "str" || key.interp || (key.value ?? "").trim() === "") continue;
    const reader = new PhpExprReader(tokens, text);
    reader.pos = 1;
    let fallback: PhpNode | null = null;
    let t = tokens[reader.pos];
    if (t.kind === "op" && t.text === ",") {
      reader.pos++;
      t = tokens[reader.pos];
      if (!(t.kind === "op" && t.text === ")")) fallback = reader.expression();
    }
    const close = tokens[reader.pos];
    if (!(close && close.kind === "op" && close.text === ")")) continue;
    out.push({ fn: /^config/i.test(m[0]) ? "config" : "env", start: m.index, end: close.end, key: key.value ?? "", keyFrom: key.start + 1, keyTo: key.end - 1, fallback });
    if (!nested) re.lastIndex = close.end;
  }
  return out;
}

// ---------- evaluation ----------

export interface EnvRecord {
  key: string;
  found: boolean;
  line: number | null;
  val: Value;
  usedDefault: boolean;
}

export const MASK = "••••••";
export function isSecretKey(key: string): boolean {
  return /PASS|SECRET|KEY|TOKEN|PRIVATE|CREDENTIAL|DSN|SALT|AUTH/i.test(key);
}
export function hasContent(v: Value): boolean {
  return (v.t === "str" && v.v !== "") || v.t === "num";
}

function scalarText(v: Value): string | null {
  if (v.t === "str") return v.v;
  if (v.t === "num") return v.raw;
  if (v.t === "bool") return v.v ? "1" : "";
  if (v.t === "null") return "";
  return null;
}

/** Evaluates a node against ".env": its value and the env records met, in order. */
export function evaluateNode(node: PhpNode, env: EnvMap, depth = 0): { val: Value; envs: EnvRecord[] } {
  if (depth > 40) return { val: { t: "expr", raw: collapse(node.raw) }, envs: [] };
  switch (node.kind) {
    case "str":
      return { val: { t: "str", v: node.v }, envs: [] };
    case "num":
      return { val: { t: "num", v: node.v, raw: node.raw }, envs: [] };
    case "bool":
      return { val: { t: "bool", v: node.v }, envs: [] };
    case "null":
      return { val: { t: "null" }, envs: [] };
    case "arr": {
      const envs: EnvRecord[] = [];
      const items = node.items.map((i) => {
        const r = evaluateNode(i.value, env, depth + 1);
        envs.push(...r.envs);
        return { key: i.key, val: r.val };
      });
      return { val: { t: "arr", items }, envs };
    }
    case "env": {
      const entry = env.get(node.key);
      if (entry) {
        const val = envLiteral(entry.value);
        return { val, envs: [{ key: node.key, found: true, line: entry.line, val, usedDefault: false }] };
      }
      const fb = node.fallback ? evaluateNode(node.fallback, env, depth + 1) : { val: { t: "null" } as Value, envs: [] };
      return { val: fb.val, envs: [{ key: node.key, found: false, line: null, val: fb.val, usedDefault: node.fallback !== null }, ...fb.envs] };
    }
    case "concat": {
      const envs: EnvRecord[] = [];
      let text = "";
      for (const p of node.parts) {
        const r = evaluateNode(p, env, depth + 1);
        envs.push(...r.envs);
        const s = scalarText(r.val);
        if (s === null) return { val: { t: "expr", raw: collapse(node.raw) }, envs };
        text += s;
      }
      return { val: { t: "str", v: text }, envs };
    }
    case "cast": {
      const r = evaluateNode(node.of, env, depth + 1);
      const v = r.val;
      const s = scalarText(v);
      if (s === null) return { val: { t: "expr", raw: collapse(node.raw) }, envs: r.envs };
      if (node.to === "string") return { val: { t: "str", v: s }, envs: r.envs };
      if (node.to === "bool") {
        const falsy = (v.t === "num" && v.v === 0) || (v.t !== "num" && (s === "" || s === "0"));
        return { val: { t: "bool", v: !falsy }, envs: r.envs };
      }
      let n: number;
      if (v.t === "num") n = node.to === "int" ? Math.trunc(v.v) : v.v;
      else if (v.t === "bool") n = v.v ? 1 : 0;
      else {
        const m = node.to === "int" ? /^\s*[+-]?\d+/.exec(s) : /^\s*[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?/.exec(s);
        n = m ? Number(m[0]) : 0;
      }
      return { val: { t: "num", v: n, raw: String(n) }, envs: r.envs };
    }
    case "slug": {
      const r = evaluateNode(node.of, env, depth + 1);
      const sep = node.sep ? evaluateNode(node.sep, env, depth + 1) : null;
      const text = scalarText(r.val);
      const sepText = sep ? scalarText(sep.val) : "-";
      const envs = [...r.envs, ...(sep?.envs ?? [])];
      if (text === null || sepText === null) return { val: { t: "expr", raw: collapse(node.raw) }, envs };
      return { val: { t: "str", v: slugify(text, sepText) }, envs };
    }
    case "expr":
      return {
        val: { t: "expr", raw: collapse(node.raw) },
        envs: node.envs.map((key) => {
          const e = env.get(key);
          return e ? { key, found: true, line: e.line, val: envLiteral(e.value), usedDefault: false } : { key, found: false, line: null, val: { t: "null" }, usedDefault: false };
        }),
      };
  }
}

/** Str::slug: ASCII-folded, lower-case words joined by the separator. */
export function slugify(text: string, sep = "-"): string {
  const other = sep === "-" ? "_" : "-";
  const esc = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  let s = text.normalize("NFKD").replace(/[\u0300-\u036f]/g, "");
  s = s.replace(new RegExp(`${esc(other)}+`, "g"), sep);
  s = s.replaceAll("@", `${sep}at${sep}`);
  s = s.toLowerCase();
  s = s.replace(new RegExp(`[^${esc(sep)}\\p{L}\\p{N}\\s]+`, "gu"), "");
  if (sep === "") return s.trim().replace(/\s+/g, "");
  s = s.replace(new RegExp(`[${esc(sep)}\\s]+`, "gu"), sep);
  return s.replace(new RegExp(`^${esc(sep)}+|${esc(sep)}+$`, "g"), "");
}

// ---------- resolving ----------

export interface ConfigFile {
  path: string;
  node: PhpNode | null;
}
export interface ProjectValues {
  root: string;
  env: EnvMap;
  envPath: string;
  example: EnvMap;
  examplePath: string;
  configs: Map<string, ConfigFile>;
}
export type Step =
  | { kind: "config"; key: string; path: string; line: number; expr: string; literal: boolean }
  | { kind: "env"; key: string; path: string; line: number | null; found: boolean; usedDefault: boolean; val: Value; secret: boolean }
  | { kind: "default"; expr: string; literal: boolean }
  | { kind: "missing"; key: string; path: string };
export interface Resolution {
  val: Value;
  secret: boolean;
  fromDefault: boolean;
  steps: Step[];
}

/** A step's display of a node: arrays as "[…]", others as their collapsed source cut to 80. */
export function nodeDisplay(node: PhpNode): string {
  if (node.kind === "arr") return node.items.length ? "[…]" : "[]";
  return cut(collapse(node.raw), 80);
}
const isLiteral = (node: PhpNode) => node.kind === "str" || node.kind === "num";

function envSteps(records: EnvRecord[], envPath: string, firstOnly: boolean): Step[] {
  const seen = new Set<string>();
  const out: Step[] = [];
  for (const r of records) {
    if (firstOnly && seen.has(r.key)) continue;
    seen.add(r.key);
    out.push({ kind: "env", key: r.key, path: envPath, line: r.line, found: r.found, usedDefault: r.usedDefault, val: r.val, secret: isSecretKey(r.key) && hasContent(r.val) });
  }
  return out;
}

function resolveFallback(call: ValueCall, p: ProjectValues, steps: Step[], forced: boolean): Resolution {
  if (!call.fallback) return { val: { t: "null" }, secret: false, fromDefault: false, steps };
  const r = evaluateNode(call.fallback, p.env);
  const more = envSteps(r.envs, p.envPath, true);
  const secret = hasContent(r.val) && (forced || more.some((s) => s.kind === "env" && isSecretKey(s.key)));
  return { val: r.val, secret, fromDefault: true, steps: [...steps, { kind: "default", expr: nodeDisplay(call.fallback), literal: isLiteral(call.fallback) }, ...more] };
}

/** What a call gives, with the chain it comes from; null when unknown. */
export function resolveCall(call: ValueCall, p: ProjectValues): Resolution | null {
  if (call.fn === "env") {
    const entry = p.env.get(call.key);
    if (entry) {
      const val = envLiteral(entry.value);
      const secret = isSecretKey(call.key) && hasContent(val);
      return { val, secret, fromDefault: false, steps: [{ kind: "env", key: call.key, path: p.envPath, line: entry.line, found: true, usedDefault: false, val, secret }] };
    }
    const step: Step = { kind: "env", key: call.key, path: p.envPath, line: null, found: false, usedDefault: call.fallback !== null, val: { t: "null" }, secret: false };
    return resolveFallback(call, p, [step], isSecretKey(call.key));
  }
  const parts = call.key.split(".");
  let fileKey = "";
  for (let n = parts.length; n > 0; n--) {
    const k = parts.slice(0, n).join(".");
    if (p.configs.has(k)) {
      fileKey = k;
      break;
    }
  }
  if (!fileKey) return null;
  const file = p.configs.get(fileKey)!;
  if (!file.node) return null;
  const rest = parts.slice(fileKey.split(".").length);
  let node: PhpNode = file.node;
  let line = 1;
  for (let i = 0; i < rest.length; i++) {
    if (node.kind !== "arr") return null;
    const item: { key: string; value: PhpNode; line: number } | undefined = [...node.items].reverse().find((it) => it.key === rest[i]);
    if (!item) return resolveFallback(call, p, [{ kind: "missing", key: rest.join("."), path: file.path }], isSecretKey(parts[parts.length - 1]));
    node = item.value;
    line = item.line;
  }
  const r = evaluateNode(node, p.env);
  const envs = envSteps(r.envs, p.envPath, true);
  const secret = hasContent(r.val) && (isSecretKey(parts[parts.length - 1]) || envs.some((s) => s.kind === "env" && isSecretKey(s.key)));
  return { val: r.val, secret, fromDefault: false, steps: [{ kind: "config", key: call.key, path: file.path, line, expr: nodeDisplay(node), literal: isLiteral(node) }, ...envs] };
}

// ---------- showing ----------

export function cut(text: string, width: number): string {
  if (text.length <= width) return text;
  return `${text.slice(0, Math.max(1, width - 1))}…`;
}

/** A value as shown inline and on hover; secrets masked unless `showSecrets`. */
export function formatValue(val: Value, secret: boolean, width: number, showSecrets: boolean, t: (key: string, values?: Record<string, unknown>) => string): string {
  if (secret && !showSecrets) return MASK;
  switch (val.t) {
    case "str": {
      const body = val.v.replace(/\\/g, "\\\\").replace(/"/g, '\\"').replace(/\r/g, "\\r").replace(/\n/g, "\\n").replace(/\t/g, "\\t");
      return `"${cut(body, Math.max(2, width - 2))}"`;
    }
    case "num":
      return val.raw;
    case "bool":
      return val.v ? "true" : "false";
    case "null":
      return "null";
    case "arr":
      if (val.items.length === 0) return "[]";
      return val.items.length === 1 ? t("lsp.value.items.one") : t("lsp.value.items.other", { count: val.items.length });
    case "expr":
      return cut(val.raw, width);
  }
}

/** Every config key: each file's key (line 1), then nested text keys to depth 8, at most 5,000 nested. */
export function flattenConfig(configs: Map<string, ConfigFile>): { key: string; path: string; line: number; node: PhpNode | null }[] {
  const out: { key: string; path: string; line: number; node: PhpNode | null }[] = [];
  let nested = 0;
  for (const [key, file] of configs) {
    out.push({ key, path: file.path, line: 1, node: file.node });
    const walk = (node: PhpNode | null, prefix: string, depth: number) => {
      if (!node || node.kind !== "arr" || depth > 8) return;
      for (const item of node.items) {
        if (nested >= 5000) return;
        if (item.key === "") continue;
        const k = `${prefix}.${item.key}`;
        out.push({ key: k, path: file.path, line: item.line, node: item.value });
        nested++;
        walk(item.value, k, depth + 1);
      }
    };
    walk(file.node, key, 1);
  }
  return out;
}

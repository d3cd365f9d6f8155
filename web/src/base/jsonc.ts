/**
 * JSON with comments: reading it, and editing one top-level property of such a text in
 * place so that the user's comments, order and layout stay.
 */

const WHITE = new Set([" ", "\t", "\n", "\r", "\ufeff"]);

/** Whether a comment starts at `i`. */
const commentAt = (text: string, i: number) => text[i] === "/" && (text[i + 1] === "/" || text[i + 1] === "*");

/** The end of the comment that starts at `i`: its line's end, or past its close (the text's end when unclosed). */
function commentEnd(text: string, i: number): number {
  if (text[i + 1] === "/") {
    const nl = text.indexOf("\n", i);
    return nl < 0 ? text.length : nl;
  }
  const close = text.indexOf("*/", i + 2);
  return close < 0 ? text.length : close + 2;
}

/** The end of the string whose quote is at `i`, past its closing quote (the text's end when unclosed). */
function stringEnd(text: string, i: number): number {
  let j = i + 1;
  while (j < text.length && text[j] !== '"') j += text[j] === "\\" ? 2 : 1;
  return Math.min(j + 1, text.length);
}

/** Drops comments, a leading byte-order mark and commas that close a list or object. */
export function stripJsonc(text: string): string {
  let out = "";
  let i = text.startsWith("\ufeff") ? 1 : 0;
  const n = text.length;
  while (i < n) {
    const c = text[i];
    if (c === '"') {
      const end = stringEnd(text, i);
      out += text.slice(i, end);
      i = end;
    } else if (commentAt(text, i)) {
      i = commentEnd(text, i);
    } else if (c === ",") {
      let j = i + 1;
      while (j < n && /\s/.test(text[j])) j++;
      const next = text[j];
      if (commentAt(text, j) || (next !== "}" && next !== "]")) out += c;
      i++;
    } else {
      out += c;
      i++;
    }
  }
  return out;
}

/** Parses JSON with comments; throws the JSON reader's error. */
export function parseJsonc(text: string): unknown {
  // The second pass drops the commas that a following comment kept in the first.
  return JSON.parse(stripJsonc(stripJsonc(text)));
}

export interface JsoncToken {
  kind: "string" | "punct" | "literal";
  start: number;
  end: number;
  text: string;
}

const PUNCT = new Set(["{", "}", "[", "]", ":", ","]);
const LITERAL_STOP = new Set(["{", "}", "[", "]", ":", ",", '"', "/"]);

export function jsoncTokenize(text: string): JsoncToken[] {
  const tokens: JsoncToken[] = [];
  const n = text.length;
  let i = 0;
  const push = (kind: JsoncToken["kind"], start: number, end: number) => tokens.push({ kind, start, end, text: text.slice(start, end) });
  while (i < n) {
    const c = text[i];
    if (WHITE.has(c)) {
      i++;
    } else if (commentAt(text, i)) {
      i = commentEnd(text, i);
    } else if (c === '"') {
      const end = stringEnd(text, i);
      push("string", i, end);
      i = end;
    } else if (PUNCT.has(c)) {
      push("punct", i, i + 1);
      i++;
    } else {
      let j = i;
      while (j < n && !WHITE.has(text[j]) && !LITERAL_STOP.has(text[j])) j++;
      if (j === i) j = i + 1;
      push("literal", i, j);
      i = j;
    }
  }
  return tokens;
}

export interface JsoncProperty {
  key: string | null;
  start: number;
  valueStart: number;
  valueEnd: number;
  end: number;
}

export interface JsoncProperties {
  properties: JsoncProperty[];
  close: number;
}

function decodeKey(token: string): string | null {
  try {
    const value: unknown = JSON.parse(token);
    return typeof value === "string" ? value : null;
  } catch {
    return null;
  }
}

/** The top-level properties of an object text, or null when the text cannot be edited. */
export function jsoncTopLevelProperties(text: string): JsoncProperties | null {
  const t = jsoncTokenize(text);
  if (t.length === 0 || t[0].text !== "{" || t[0].kind !== "punct") return null;
  const properties: JsoncProperty[] = [];
  let i = 1;
  while (i < t.length) {
    const tok = t[i];
    if (tok.kind === "punct" && tok.text === "}") return { properties, close: tok.start };
    if (tok.kind === "punct" && tok.text === ",") {
      i++;
      continue;
    }
    if (tok.kind !== "string") return null;
    const colon = t[i + 1];
    const value = t[i + 2];
    if (!colon || colon.kind !== "punct" || colon.text !== ":" || !value) return null;
    let last = i + 2;
    if (value.kind === "punct") {
      if (value.text !== "{" && value.text !== "[") return null;
      let depth = 0;
      for (; last < t.length; last++) {
        const v = t[last];
        if (v.kind !== "punct") continue;
        if (v.text === "{" || v.text === "[") depth++;
        else if (v.text === "}" || v.text === "]") depth--;
        if (depth === 0) break;
      }
      if (last >= t.length) return null;
    }
    const after = t[last + 1];
    const comma = after && after.kind === "punct" && after.text === ",";
    properties.push({
      key: decodeKey(tok.text),
      start: tok.start,
      valueStart: value.start,
      valueEnd: t[last].end,
      end: comma ? after.end : t[last].end,
    });
    i = comma ? last + 2 : last + 1;
  }
  return null;
}

function isScalar(v: unknown): boolean {
  return v === null || ["number", "string", "boolean"].includes(typeof v);
}

/** A value as it is written into a settings text, at the level of a top-level property. */
export function formatSettingValue(value: unknown): string {
  if (Array.isArray(value) && value.every(isScalar)) return "[" + value.map((v) => JSON.stringify(v)).join(", ") + "]";
  return (JSON.stringify(value, null, 2) ?? "null").replace(/\n/g, "\n  ");
}

/** Where a line comment starts in `line` (a "//" outside strings), or -1. */
function lineCommentAt(line: string): number {
  let inString = false;
  for (let i = 0; i < line.length; i++) {
    const c = line[i];
    if (inString) {
      if (c === "\\") i++;
      else if (c === '"') inString = false;
    } else if (c === '"') inString = true;
    else if (c === "/" && line[i + 1] === "/") return i;
  }
  return -1;
}

/** Makes room for one more property at the end of `before` (the text before the closing brace). */
export function ensureTrailingComma(before: string): string {
  const text = before.replace(/\s+$/, "");
  const lines = text.split("\n");
  for (let li = lines.length - 1; li >= 0; li--) {
    const line = lines[li];
    const at = lineCommentAt(line);
    const code = (at < 0 ? line : line.slice(0, at)).replace(/\s+$/, "");
    if (code.trim() === "") continue;
    if (code.endsWith("{") || code.endsWith(",")) return text;
    lines[li] = code + "," + line.slice(code.length);
    return lines.join("\n");
  }
  return text;
}

/** The edit made on the text with line feeds; a text that ends its lines with CR LF keeps doing so. */
function withLineEnds(text: string, edit: (lf: string) => string | null): string | null {
  if (!text.includes("\r\n")) return edit(text);
  const out = edit(text.replace(/\r\n/g, "\n"));
  return out === null ? null : out.replace(/\n/g, "\r\n");
}

/** The text with `key` set to `value`, or null when the text cannot be edited. */
export function jsoncSetProperty(text: string, key: string, value: unknown, tag?: string): string | null {
  return withLineEnds(text, (lf) => setProperty(lf, key, value, tag));
}

function setProperty(text: string, key: string, value: unknown, tag?: string): string | null {
  const found = jsoncTopLevelProperties(text);
  if (!found) return null;
  const formatted = formatSettingValue(value);
  const matching = found.properties.filter((p) => p.key === key);
  if (matching.length === 0) {
    const before = ensureTrailingComma(text.slice(0, found.close));
    return before + "\n  " + JSON.stringify(key) + ": " + formatted + "\n" + text.slice(found.close);
  }
  const p = matching[matching.length - 1];
  let restStart = p.valueEnd;
  let rest = "";
  if (tag !== undefined) {
    const nl = text.indexOf("\n", p.valueEnd);
    const lineEnd = nl < 0 ? text.length : nl;
    const m = /^((?:[ \t]*,)?)[ \t]*\/\/[ \t]*(.*?)[ \t]*$/.exec(text.slice(p.valueEnd, lineEnd));
    if (m && m[2] === tag) {
      rest = m[1];
      restStart = lineEnd;
    }
  }
  return text.slice(0, p.valueStart) + formatted + rest + text.slice(restStart);
}

/** The text without any property `key`, or null when the text cannot be edited. */
export function jsoncRemoveProperty(text: string, key: string): string | null {
  return withLineEnds(text, (lf) => removeProperty(lf, key));
}

function removeProperty(text: string, key: string): string | null {
  const found = jsoncTopLevelProperties(text);
  if (!found) return null;
  let out = text;
  for (const p of found.properties.filter((q) => q.key === key).reverse()) {
    const lineStart = out.lastIndexOf("\n", p.start - 1) + 1;
    const nl = out.indexOf("\n", p.end);
    const lineEnd = nl < 0 ? out.length : nl;
    const after = out.slice(p.end, lineEnd);
    const alone = /^[ \t]*$/.test(out.slice(lineStart, p.start)) && /^[ \t]*(\/\/.*)?$/.test(after);
    if (alone) {
      out = out.slice(0, lineStart) + out.slice(nl < 0 ? out.length : nl + 1);
    } else {
      let end = p.end;
      while (out[end] === " " || out[end] === "\t") end++;
      out = out.slice(0, p.start) + out.slice(end);
    }
  }
  return out;
}

export function isPlainObject(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

/** `upper` laid over `lower`: plain objects merge member by member, anything else replaces. */
export function deepMerge(lower: Record<string, unknown>, upper: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = { ...lower };
  for (const [key, value] of Object.entries(upper)) {
    const below = out[key];
    out[key] = isPlainObject(value) && isPlainObject(below) ? deepMerge(below, value) : value;
  }
  return out;
}

/**
 * Saved results put into a command that is about to be typed, quoted by where each
 * placeholder stands, so that a server's text never runs as a command: outside quotes each
 * word of the value is quoted on its own (`kill {{pids}}` still gets one word per pid);
 * after `NAME=` the value is one quoted word; inside quotes the quote is closed, the quoted
 * value put in and the quote reopened; in a here-document body `\`, `$` and backquotes are
 * escaped (nothing when its delimiter is quoted). Counts and codes go in as they are.
 */
import { quoteWord, type ShellDialect } from "../shellQuote";
import { PLACEHOLDER, placeholderKind, placeholderValue, type SavedResult } from "./conditions";

export type PlaceContext = "bare" | "assign" | "single" | "double" | "heredoc" | "heredocQuoted";

export interface PlaceholderAt {
  start: number;
  end: number;
  name: string;
  suffix: string | undefined;
  context: PlaceContext;
}

const HEREDOC = /^<<(-?)[ \t]*(['"]?)([A-Za-z_][A-Za-z0-9_.-]*)\2/;

/** Every placeholder of a command text with the shell context it stands in. */
export function placeholderContexts(text: string): PlaceholderAt[] {
  const out: PlaceholderAt[] = [];
  const lines = text.split("\n");
  // Open quotes and command substitutions, innermost last; "(" marks a $( ) that starts afresh.
  const stack: ("'" | '"' | "(")[] = [];
  const pending: { word: string; strip: boolean; quoted: boolean }[] = [];
  let offset = 0;
  for (const line of lines) {
    const lineStart = offset;
    offset += line.length + 1;
    const top = () => stack[stack.length - 1];
    if (pending.length > 0 && top() !== "'" && top() !== '"') {
      const doc = pending[0];
      const body = doc.strip ? line.replace(/^\t+/, "") : line;
      if (body === doc.word) {
        pending.shift();
        continue;
      }
      for (const m of line.matchAll(PLACEHOLDER)) {
        const start = lineStart + (m.index ?? 0);
        out.push({ start, end: start + m[0].length, name: m[1], suffix: m[2], context: doc.quoted ? "heredocQuoted" : "heredoc" });
      }
      continue;
    }
    for (let i = 0; i < line.length; i++) {
      const c = line[i];
      if (c === "{" && line[i + 1] === "{") {
        const m = line.slice(i).match(new RegExp(`^${PLACEHOLDER.source}`));
        if (m) {
          const t = top();
          let context: PlaceContext = t === "'" ? "single" : t === '"' ? "double" : "bare";
          if (context === "bare" && /(?:^|[\s;&|(`])[A-Za-z_][A-Za-z0-9_]*=$/.test(line.slice(0, i))) context = "assign";
          out.push({ start: lineStart + i, end: lineStart + i + m[0].length, name: m[1], suffix: m[2], context });
          i += m[0].length - 1;
          continue;
        }
      }
      const t = top();
      if (t === "'") {
        if (c === "'") stack.pop();
        continue;
      }
      if (c === "\\") {
        i++;
        continue;
      }
      if (t === '"') {
        if (c === '"') stack.pop();
        else if (c === "$" && line[i + 1] === "(") {
          stack.push("(");
          i++;
        }
        continue;
      }
      if (c === "'" || c === '"') stack.push(c);
      else if (c === "$" && line[i + 1] === "(") {
        stack.push("(");
        i++;
      } else if (c === ")" && t === "(") stack.pop();
      else if (c === "#" && (i === 0 || /\s/.test(line[i - 1]))) break;
      else if (c === "<" && line[i + 1] === "<" && line[i + 2] !== "<") {
        const m = line.slice(i).match(HEREDOC);
        if (m) {
          pending.push({ word: m[3], strip: m[1] === "-", quoted: m[2] !== "" });
          i += m[0].length - 1;
        } else i++;
      }
    }
  }
  return out;
}

const CONTROL = /[\u0000-\u001f\u007f]/g;

/** A word the dialect reads back unchanged; where it has no escaped form, control characters are left out (text read off a screen holds none). */
function quoted(word: string, dialect: ShellDialect): string {
  return quoteWord(word, dialect) ?? quoteWord(word.replace(CONTROL, ""), dialect)!;
}

/** The value as it is typed in that context. */
export function renderValue(value: string, context: PlaceContext, dialect: ShellDialect): string {
  switch (context) {
    case "bare":
      return value
        .split(/\s+/)
        .filter((w) => w !== "")
        .map((w) => quoted(w, dialect))
        .join(" ");
    case "assign":
      return quoted(value, dialect);
    case "single":
      return `'${quoted(value, dialect)}'`;
    case "double":
      return `"${quoted(value, dialect)}"`;
    case "heredoc":
      return value.replace(CONTROL, "").replace(/[\\$`]/g, "\\$&");
    case "heredocQuoted":
      return value.replace(CONTROL, "");
  }
}

/**
 * The text with the placeholders of saved results filled for typing; names in `asIs` (the
 * items of a written list) go in unquoted, and unknown names stay as they are.
 */
export function substituteForShell(
  text: string,
  saved: ReadonlyMap<string, SavedResult>,
  dialect: ShellDialect,
  asIs: ReadonlySet<string> = new Set(),
): string {
  let out = "";
  let at = 0;
  for (const p of placeholderContexts(text)) {
    const key = p.name.toLowerCase();
    const r = saved.get(key);
    if (!r) continue;
    const kind = placeholderKind(p.suffix);
    const value = placeholderValue(r, kind);
    out += text.slice(at, p.start) + (kind !== "words" || asIs.has(key) ? value : renderValue(value, p.context, dialect));
    at = p.end;
  }
  return out + text.slice(at);
}

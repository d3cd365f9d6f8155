/**
 * Saved results put into a command that is about to be typed, quoted by where each
 * placeholder stands, so that a server's text never runs as a command.
 *
 * The command is read the way bash, zsh and the POSIX shells read it (the shell behind a
 * server or a multiplexer is not known, so every construct any of them has is recognised):
 * plain words, `NAME=`, single quotes, `$'…'`, double quotes, `$( )`, backquotes at any depth,
 * `${…}` words, arithmetic (`$(( ))`, `(( ))`, `$[ ]`, subscripts, offsets, `let`, integer
 * declarations), `[[ ]]` and here-documents. Outside quotes each word of the value is quoted
 * on its own (`kill {{pids}}` still gets one word per pid); inside quotes the quote is closed,
 * the quoted value put in and the quote reopened; inside backquotes the result is escaped once
 * more per level. An arithmetic context evaluates names and subscripts, which no quoting
 * stops: a number slot takes only a number. A placeholder the reader cannot place (an
 * unclosed construct, a `${…}` word mixing quotes) is refused. Counts and codes go in as they
 * are.
 */
import { quoteWord, type ShellDialect } from "../shellQuote";
import { PLACEHOLDER, placeholderKind, placeholderValue, type SavedResult } from "./conditions";

export type PlaceContext =
  | "word"
  | "one"
  | "single"
  | "dollarSingle"
  | "double"
  | "braceDouble"
  | "bracePattern"
  | "heredoc"
  | "heredocQuoted"
  | "number"
  | "comment"
  | "unsafe";

export interface PlaceholderAt {
  start: number;
  end: number;
  name: string;
  suffix: string | undefined;
  context: PlaceContext;
  /** 0-based line of the text the placeholder stands on. */
  line: number;
  /** The enclosing backquotes, innermost first: whether each stands inside double quotes. */
  backquotes: boolean[];
  /** A here-document's delimiter, and whether its lines lose leading tabs. */
  heredoc?: { word: string; strip: boolean };
}

type Frame =
  | { t: "cmd"; close: ")" | null; paren: number; cond: boolean; found: number; wordAt: number; at: number }
  | { t: "dq" }
  | { t: "brace"; quoted: boolean; part: "name" | "word" | "num"; pattern: boolean; mixed: boolean; depth: number }
  | { t: "arith"; close: "))" | "]"; depth: number }
  | { t: "doc"; word: string; strip: boolean; quoted: boolean };

const HEREDOC = /^<<(-?)[ \t]*(['"]?)([A-Za-z_][A-Za-z0-9_.-]*)\2/;
const PLACE_AT = new RegExp(`^${PLACEHOLDER.source}`);
const SEP = /[\s;&|<>()]/;
/** An arithmetic test inside `[[ ]]`; `-v` and `-R` evaluate a subscript too. */
const ARITH_TEST = /(?:^|\s)-(?:eq|ne|lt|le|gt|ge|v|R)(?=\s|$)/;
const INTEGER_DECL = /^(?:integer|float|(?:declare|typeset|local|readonly|export)(?:\s+-\w+)*\s+-\w*[iE]\w*)\b/;

interface Level {
  s: string;
  map: number[];
  backquotes: boolean[];
  numeric: boolean;
}

/** Every placeholder of a command text with the shell context it stands in. */
export function placeholderContexts(text: string): PlaceholderAt[] {
  const found: PlaceholderAt[] = [];
  const lineStarts = [0];
  for (let i = 0; i < text.length; i++) if (text[i] === "\n") lineStarts.push(i + 1);
  const lineOf = (pos: number) => {
    let lo = 0;
    while (lo + 1 < lineStarts.length && lineStarts[lo + 1] <= pos) lo++;
    return lo;
  };
  lex({ s: text, map: [...text].map((_, i) => i), backquotes: [], numeric: false }, found, lineOf);
  return found.sort((a, b) => a.start - b.start);
}

function lex(level: Level, found: PlaceholderAt[], lineOf: (pos: number) => number): void {
  const { s, map } = level;
  const stack: Frame[] = [{ t: "cmd", close: null, paren: 0, cond: false, found: found.length, wordAt: 0, at: 0 }];
  const pending: { word: string; strip: boolean; quoted: boolean }[] = [];
  const numeric = () => level.numeric || stack.some((f) => f.t === "arith" || (f.t === "brace" && f.part !== "word"));
  const add = (i: number, m: RegExpMatchArray, context: PlaceContext, heredoc?: { word: string; strip: boolean }) => {
    const start = map[i];
    const end = map[i + m[0].length - 1] + 1;
    found.push({ start, end, name: m[1], suffix: m[2], context, line: lineOf(start), backquotes: level.backquotes, heredoc });
  };
  const atWordStart = (i: number) => i === 0 || SEP.test(s[i - 1]);
  /** The simple command the position stands in, from its start in the innermost command frame. */
  const commandBefore = (i: number, from: number) => {
    const seg = s.slice(from, i);
    const cut = Math.max(seg.lastIndexOf(";"), seg.lastIndexOf("&"), seg.lastIndexOf("|"), seg.lastIndexOf("\n"), seg.lastIndexOf("("));
    return seg.slice(cut + 1).trimStart();
  };

  // A `$`-construct at i; returns the index of its last character read.
  const dollar = (i: number, inDouble: boolean): number => {
    const n = s[i + 1];
    if (n === "(" && s[i + 2] === "(") {
      stack.push({ t: "arith", close: "))", depth: 0 });
      return i + 2;
    }
    if (n === "(") {
      stack.push({ t: "cmd", close: ")", paren: 0, cond: false, found: found.length, wordAt: i + 2, at: i + 2 });
      return i + 1;
    }
    if (n === "[") {
      stack.push({ t: "arith", close: "]", depth: 0 });
      return i + 1;
    }
    if (n === "{") {
      stack.push({ t: "brace", quoted: inDouble, part: "name", pattern: false, mixed: false, depth: 0 });
      return i + 1;
    }
    if (n === "'" && !inDouble) return dollarSingle(i + 1);
    return i;
  };
  // `$'…'` from its quote; placeholders inside are closed and reopened.
  const dollarSingle = (q: number): number => {
    let j = q + 1;
    while (j < s.length && s[j] !== "'") {
      const m = s[j] === "{" ? s.slice(j).match(PLACE_AT) : null;
      if (m) {
        add(j, m, numeric() ? "number" : "dollarSingle");
        j += m[0].length;
      } else j += s[j] === "\\" ? 2 : 1;
    }
    if (j >= s.length) unclosed();
    return j;
  };
  const single = (q: number): number => {
    let j = q + 1;
    while (j < s.length && s[j] !== "'") {
      const m = s[j] === "{" ? s.slice(j).match(PLACE_AT) : null;
      if (m) {
        add(j, m, numeric() ? "number" : "single");
        j += m[0].length;
      } else j++;
    }
    if (j >= s.length) unclosed();
    return j;
  };
  // A backquoted command from its opening backquote: read again as a command of its own.
  const backquote = (q: number, inDouble: boolean): number => {
    let j = q + 1;
    const inner: string[] = [];
    const innerMap: number[] = [];
    const special = inDouble ? "$`\\\"" : "$`\\";
    while (j < s.length && s[j] !== "`") {
      if (s[j] === "\\" && j + 1 < s.length && special.includes(s[j + 1])) {
        inner.push(s[j + 1]);
        innerMap.push(map[j + 1]);
        j += 2;
      } else {
        if (s[j] === "\\" && j + 1 < s.length) {
          inner.push(s[j]);
          innerMap.push(map[j]);
          j++;
        }
        inner.push(s[j]);
        innerMap.push(map[j]);
        j++;
      }
    }
    const before = found.length;
    lex({ s: inner.join(""), map: innerMap, backquotes: [inDouble, ...level.backquotes], numeric: numeric() }, found, lineOf);
    if (j >= s.length) {
      for (let k = before; k < found.length; k++) found[k].context = "unsafe";
      unclosed();
    }
    return j;
  };
  let broken = false;
  const unclosed = () => {
    broken = true;
  };
  // Here-document bodies start on the line after their operator.
  const startDocs = () => {
    for (let k = pending.length - 1; k >= 0; k--) stack.push({ t: "doc", ...pending[k] });
    pending.length = 0;
  };

  for (let i = 0; i < s.length; i++) {
    const c = s[i];
    const top = stack[stack.length - 1];

    if (top.t === "doc" && (i === 0 || s[i - 1] === "\n")) {
      const eol = s.indexOf("\n", i) < 0 ? s.length : s.indexOf("\n", i);
      const line = s.slice(i, eol);
      if ((top.strip ? line.replace(/^\t+/, "") : line) === top.word) {
        stack.pop();
        i = eol;
        continue;
      }
      if (top.quoted) {
        for (const m of line.matchAll(PLACEHOLDER)) add(i + (m.index ?? 0), m, numeric() ? "number" : "heredocQuoted", { word: top.word, strip: top.strip });
        i = eol;
        continue;
      }
    }

    if (c === "{" && s[i + 1] === "{") {
      const m = s.slice(i).match(PLACE_AT);
      if (m) {
        let context: PlaceContext;
        if (numeric()) context = "number";
        else if (top.t === "dq") context = "double";
        else if (top.t === "doc") context = "heredoc";
        else if (top.t === "brace") context = top.part !== "word" ? "number" : top.mixed ? "unsafe" : top.quoted ? (top.pattern ? "bracePattern" : "braceDouble") : "word";
        else if (top.t === "arith") context = "number";
        else {
          const word = s.slice(top.wordAt, i);
          const command = commandBefore(i, top.at);
          if (/^[A-Za-z_][A-Za-z0-9_]*\[[^\]]*$/.test(word) || /^let\s/.test(command)) context = "number";
          else if (/^[A-Za-z_][A-Za-z0-9_]*(?:\[[^\]]*\])?\+?=/.test(word)) context = INTEGER_DECL.test(command) ? "number" : "one";
          else context = top.cond ? "one" : "word";
        }
        add(i, m, context, top.t === "doc" ? { word: top.word, strip: top.strip } : undefined);
        i += m[0].length - 1;
        continue;
      }
    }

    switch (top.t) {
      case "doc":
      case "dq": {
        if (c === "\\") i++;
        else if (c === '"' && top.t === "dq") stack.pop();
        else if (c === "$") i = dollar(i, true);
        else if (c === "`") i = backquote(i, top.t === "dq");
        continue;
      }
      case "arith": {
        if (c === "\\") i++;
        else if (c === "(") top.depth++;
        else if (c === ")" && top.close === "))" && top.depth === 0 && s[i + 1] === ")") {
          stack.pop();
          i++;
        } else if (c === ")") top.depth--;
        else if (c === "]" && top.close === "]" && top.depth === 0) stack.pop();
        else if (c === "[") top.depth++;
        else if (c === "]") top.depth--;
        else if (c === "$") i = dollar(i, false);
        else if (c === "`") i = backquote(i, false);
        else if (c === '"') stack.push({ t: "dq" });
        else if (c === "'") i = single(i);
        continue;
      }
      case "brace": {
        if (top.part === "name") {
          // `${#x}`, `${!x}`, a name or a special parameter, then a subscript or an operator.
          let j = i;
          if ((s[j] === "#" || s[j] === "!") && s[j + 1] !== "}") j++;
          const name = s.slice(j).match(/^(?:[A-Za-z_][A-Za-z0-9_]*|[0-9]+|[@*#?$!-])/);
          if (name) j += name[0].length;
          if (s[j] === "[") {
            stack.push({ t: "arith", close: "]", depth: 0 });
            i = j;
            continue;
          }
          i = j - 1;
          const op = s.slice(j).match(/^(?::[-=+?]|[-=+?]|##?|%%?|\/[\/#%]?|\^\^?|,,?|@)/);
          if (op) {
            top.part = "word";
            top.pattern = /^[#%/^,]/.test(op[0]);
            i = j + op[0].length - 1;
          } else if (s[j] === ":") {
            top.part = "num";
            i = j;
          } else if (s[j] === "}") {
            stack.pop();
            i = j;
          } else {
            top.part = "word";
          }
          continue;
        }
        if (c === "\\") i++;
        else if (c === "{") top.depth++;
        else if (c === "}" && top.depth > 0) top.depth--;
        else if (c === "}") stack.pop();
        else if (c === "$") i = dollar(i, top.quoted);
        else if (c === "`") i = backquote(i, top.quoted);
        else if (top.quoted) {
          // Shells differ on whether quotes quote here: whatever follows cannot be placed.
          if (c === "'" || c === '"') top.mixed = true;
        } else if (c === "'") i = single(i);
        else if (c === '"') stack.push({ t: "dq" });
        continue;
      }
      case "cmd": {
        if (SEP.test(c) && c !== "(" && c !== ")") {
          top.wordAt = i + 1;
          if (c === "\n" && pending.length > 0) startDocs();
          if (c === "<" && s[i + 1] === "<" && s[i + 2] !== "<") {
            const m = s.slice(i).match(HEREDOC);
            if (m) {
              pending.push({ word: m[3], strip: m[1] === "-", quoted: m[2] !== "" });
              i += m[0].length - 1;
              top.wordAt = i + 1;
            } else i++;
          }
          continue;
        }
        if (c === "\\") {
          i++;
          continue;
        }
        if (c === "'") i = single(i);
        else if (c === '"') stack.push({ t: "dq" });
        else if (c === "$") i = dollar(i, false);
        else if (c === "`") i = backquote(i, false);
        else if (c === "#" && atWordStart(i)) {
          let eol = s.indexOf("\n", i);
          if (eol < 0) eol = s.length;
          for (const m of s.slice(i, eol).matchAll(PLACEHOLDER)) add(i + (m.index ?? 0), m, "comment");
          i = eol - 1;
        } else if (c === "(" && atWordStart(i) && s[i + 1] === "(") {
          stack.push({ t: "arith", close: "))", depth: 0 });
          i++;
        } else if (c === "(") {
          top.paren++;
          top.wordAt = i + 1;
        } else if (c === ")") {
          if (top.paren > 0) top.paren--;
          else if (top.close === ")") closeCmd(i);
          top.wordAt = i + 1;
        } else if (c === "[" && s[i + 1] === "[" && atWordStart(i) && /\s/.test(s[i + 2] ?? "")) {
          stack.push({ t: "cmd", close: null, paren: 0, cond: true, found: found.length, wordAt: i + 2, at: i + 2 });
          i++;
        } else if (top.cond && c === "]" && s[i + 1] === "]" && atWordStart(i) && (i + 2 >= s.length || SEP.test(s[i + 2]))) {
          closeCmd(i);
          i++;
        }
        continue;
      }
    }
  }
  function closeCmd(end: number) {
    const f = stack.pop() as Extract<Frame, { t: "cmd" }>;
    if (f.cond) {
      // An arithmetic test evaluates every operand: all its placeholders become number slots.
      const from = f.found;
      if (ARITH_TEST.test(s.slice(f.at, end))) for (let k = from; k < found.length; k++) if (found[k].context !== "comment") found[k].context = "number";
    }
  }
  if (pending.length > 0) startDocs();
  const open = stack.filter((f) => f.t !== "doc" && !(f.t === "cmd" && f.close === null && !f.cond));
  if (broken || open.length > 0 || stack.some((f) => f.t === "doc")) for (const p of found) if (p.context !== "comment") p.context = "unsafe";
}

const CONTROL = /[\u0000-\u001f\u007f]/g;
const NUMBER = /^-?[0-9]+(?:\.[0-9]+)?$/;

/** Text without control characters, which a terminal acts on even inside quotes; a tab is a blank. */
function stripped(text: string): string {
  return text.replaceAll("\t", " ").replace(CONTROL, "");
}

/** A word the dialect reads back unchanged; where it has no escaped form, control characters are left out (text read off a screen holds none). */
function quoted(word: string, dialect: ShellDialect): string {
  return quoteWord(word, dialect) ?? quoteWord(stripped(word), dialect)!;
}

/** Why a value cannot go where its placeholder stands. */
export type FillRefusal = "place" | "number";

/** The value as it is typed in that context, or why it cannot be. */
export function renderValue(value: string, p: Pick<PlaceholderAt, "context" | "backquotes">, dialect: ShellDialect): string | FillRefusal {
  const windows = dialect === "cmd" || dialect === "powershell";
  let out: string;
  switch (p.context) {
    case "comment":
      return value;
    case "unsafe":
      return "place";
    case "number":
      if (!NUMBER.test(value.trim())) return "number";
      out = value.trim();
      break;
    case "word":
      out = value
        .split(/\s+/)
        .filter((w) => w !== "")
        .map((w) => quoted(w, dialect))
        .join(" ");
      break;
    case "one":
      out = quoted(value, dialect);
      break;
    case "single":
      out = dialect === "powershell" ? stripped(value).replaceAll("'", "''") : windows ? "" : `'${quoted(value, dialect)}'`;
      if (dialect === "cmd") return "place";
      break;
    case "dollarSingle":
      if (windows) return "place";
      out = `'${quoted(value, dialect)}$'`;
      break;
    case "double":
      if (dialect === "cmd") return "place";
      out = dialect === "powershell" ? stripped(value).replace(/[`$"]/g, "`$&") : `"${quoted(value, dialect)}"`;
      break;
    case "braceDouble":
    case "bracePattern":
      if (windows) return "place";
      // Interactive bash expands "!" inside double quotes, and shells differ on what a "'"
      // does there: no backslash can carry either.
      if (/[!']/.test(value)) return "place";
      out = stripped(value).replace(p.context === "bracePattern" ? /[\\$`"}*?[\]]/g : /[\\$`"}]/g, "\\$&");
      break;
    case "heredoc":
      if (windows) return "place";
      out = stripped(value).replace(/[\\$`]/g, "\\$&");
      break;
    case "heredocQuoted":
      if (windows) return "place";
      out = stripped(value);
      break;
  }
  if (p.backquotes.length > 0 && windows) return "place";
  for (const inDouble of p.backquotes) out = out.replace(inDouble ? /[\\$`"]/g : /[\\$`]/g, "\\$&");
  return out;
}

export type FillResult = { text: string } | { refused: FillRefusal; name: string; value: string; line: number };

/**
 * The text with the placeholders of saved results filled for typing, or the first one that
 * cannot be filled safely; names in `asIs` (the items of a written list) go in unquoted, and
 * unknown names stay as they are.
 */
export function fillForShell(
  text: string,
  saved: ReadonlyMap<string, SavedResult>,
  dialect: ShellDialect,
  asIs: ReadonlySet<string> = new Set(),
): FillResult {
  let out = "";
  let at = 0;
  const docs: { line: number; word: string; strip: boolean }[] = [];
  for (const p of placeholderContexts(text)) {
    const key = p.name.toLowerCase();
    const r = saved.get(key);
    if (!r || p.context === "comment") continue;
    const kind = placeholderKind(p.suffix);
    const value = placeholderValue(r, kind);
    let typed: string | FillRefusal;
    if (asIs.has(key)) typed = value;
    else if (kind !== "words" && p.context !== "unsafe") typed = value;
    else typed = renderValue(value, p, dialect);
    if (typed === "place" || typed === "number") return { refused: typed, name: p.name, value, line: p.line };
    if (p.heredoc) docs.push({ line: p.line, ...p.heredoc });
    out += text.slice(at, p.start) + typed;
    at = p.end;
  }
  out += text.slice(at);
  // A filled line that reads as its here-document's delimiter would end the document early.
  const lines = out.split("\n");
  for (const d of docs) {
    const l = lines[d.line] ?? "";
    if ((d.strip ? l.replace(/^\t+/, "") : l) === d.word) {
      const p = placeholderContexts(text).find((q) => q.line === d.line)!;
      return { refused: "place", name: p.name, value: l, line: d.line };
    }
  }
  return { text: out };
}

/** The placeholders that can never be filled safely where they stand (whatever their value), with their 0-based lines. */
export function unfillablePlaceholders(text: string, dialect: ShellDialect): { name: string; line: number }[] {
  return placeholderContexts(text)
    .filter((p) => renderValue("0", p, dialect) === "place")
    .map((p) => ({ name: p.name, line: p.line }));
}

/**
 * The words and conditions of the batch language: folding, quotes, value lists, repeat
 * options, conditions and their evaluation, and the substitution of saved results. Pure.
 */

/** Case and accents ignored: NFD decomposition, combining marks removed, lower case. */
export function foldWord(text: string): string {
  return text.normalize("NFD").replace(/\p{M}/gu, "").toLowerCase();
}

/** The text trimmed, without one pair of matching surrounding double or single quotes. */
export function unquote(text: string): string {
  const t = text.trim();
  if (t.length >= 2 && (t[0] === '"' || t[0] === "'") && t[t.length - 1] === t[0]) return t.slice(1, -1);
  return t;
}

/** A name under which a result is kept: a letter or "_", then letters, digits, "_" or "-". */
export const NAME = /^[A-Za-z_][A-Za-z0-9_-]*$/;

/** Words that name the last step's code or output, and cannot be names. */
const CODE_WORDS = new Set(["codigo", "zova", "code"]);
const OUTPUT_WORDS = new Set(["saida", "output"]);

export function isReservedName(name: string): boolean {
  const f = foldWord(name);
  return CODE_WORDS.has(f) || OUTPUT_WORDS.has(f);
}

export function isCodeWord(word: string): boolean {
  return CODE_WORDS.has(foldWord(word));
}

/** The items of a written list: quoted texts or runs without blanks and commas; a..b ranges under 1,000 wide expand. */
export function parseValueList(text: string): string[] {
  let t = text.trim();
  if ((t.startsWith("[") && t.endsWith("]")) || (t.startsWith("(") && t.endsWith(")"))) t = t.slice(1, -1);
  const out: string[] = [];
  const item = /"([^"]*)"|'([^']*)'|([^\s,]+)/g;
  for (const m of t.matchAll(item)) {
    if (m[1] !== undefined || m[2] !== undefined) {
      const v = m[1] ?? m[2];
      if (v !== "") out.push(v);
      continue;
    }
    const word = m[3];
    const range = word.match(/^(-?\d+)\.\.(-?\d+)$/);
    if (range) {
      const a = Number(range[1]);
      const b = Number(range[2]);
      // Fewer than 1,000 items; a wider range stays one literal.
      if (Math.abs(b - a) + 1 < 1000) {
        const step = b >= a ? 1 : -1;
        for (let n = a; n !== b + step; n += step) out.push(String(n));
        continue;
      }
    }
    out.push(word);
  }
  return out;
}

/** A duration with its unit in milliseconds: "ms" ×1, units starting with "m" ×60,000, "h" ×3,600,000, else seconds. */
export function toMillis(value: number, unit: string): number {
  const u = unit.toLowerCase();
  const factor = u === "ms" ? 1 : u.startsWith("m") ? 60_000 : u === "h" ? 3_600_000 : 1000;
  return Math.round(value * factor);
}

export interface RepeatOptions {
  rest: string;
  every: number;
  timeout: number | null;
  tries: number | null;
}

const NUMBER = String.raw`(\d+(?:[.,]\d+)?)`;
const UNIT = String.raw`(ms|segundos|segundo|seg|s|minutos|minuto|min|m|h)?`;
const INTERVAL = new RegExp(String.raw`(?:^|\s)(?:every|wait|interval|a cada|cada|espere|intervalo)\s+${NUMBER}\s*${UNIT}\s*;?\s*$`, "i");
const TIMEOUT = new RegExp(String.raw`(?:^|\s)(?:timeout|limit|limite|max_time|max-time)\s+${NUMBER}\s*${UNIT}\s*;?\s*$`, "i");
const TRIES = /(?:^|\s)(?:max_tries|max-tries|tries|tentativas|max_tentativas|max-tentativas)\s+(\d+)\s*;?\s*$/i;

const num = (s: string) => Number(s.replace(",", "."));

/** Takes the interval, timeout and tries options off the end of an until or while argument, in any order. */
export function parseRepeatOptions(argument: string): RepeatOptions {
  let rest = argument.trim().replace(/;\s*$/, "");
  let every: number | null = null;
  let timeout: number | null = null;
  let tries: number | null = null;
  for (;;) {
    let m = rest.match(INTERVAL);
    if (m) {
      every = Math.max(200, toMillis(num(m[1]), m[2] ?? ""));
    } else if ((m = rest.match(TIMEOUT))) {
      timeout = toMillis(num(m[1]), m[2] ?? "");
    } else if ((m = rest.match(TRIES))) {
      tries = Math.max(1, Number(m[1]));
    } else break;
    rest = rest.slice(0, m.index).trim().replace(/;\s*$/, "");
  }
  if (timeout === null && tries === null) timeout = 600_000;
  return { rest: rest.trim(), every: every ?? 3000, timeout, tries };
}

export type ConditionOp =
  | "ok"
  | "failed"
  | "contains"
  | "notContains"
  | "matches"
  | "notMatches"
  | "empty"
  | "notEmpty"
  | "="
  | "!="
  | ">"
  | ">="
  | "<"
  | "<=";

export interface BatchCondition {
  text: string;
  /** A saved name, or empty for the last step's result. */
  name: string;
  field: "output" | "zova";
  op: ConditionOp;
  value: string;
}

export type ProblemCode = "unknown" | "condition" | "notNumber" | "unknownName" | "badName" | "noCommand" | "stray" | "unclosed" | "unclosedLoop" | "loop" | "unsafePlace";

export interface ConditionProblem {
  zova: ProblemCode;
  detail: string;
}

const REGEX_LITERAL = /^\/(.*)\/([dgimsuvy]*)$/s;
const IS_NUMBER = /^-?\d+(?:[.,]\d+)?$/;

function wordOperator(words: string[]): { op: ConditionOp; value: string[] } | null {
  const f = words.map(foldWord);
  const pair = (a: string, b: string): ConditionOp | null => {
    if (a === "nao" && (b === "contem" || b === "tem")) return "notContains";
    if (a === "not" && b === "contains") return "notContains";
    if (a === "nao" && b === "casa") return "notMatches";
    if (a === "not" && b === "matches") return "notMatches";
    if (a === "nao" && (b === "vazia" || b === "vazio")) return "notEmpty";
    if (a === "not" && b === "empty") return "notEmpty";
    return null;
  };
  if (f.length >= 2) {
    const op = pair(f[0], f[1]);
    if (op && (op !== "notEmpty" || f.length === 2)) return { op, value: words.slice(2) };
  }
  const dash = f[0].indexOf("-");
  if (dash > 0) {
    const op = pair(f[0].slice(0, dash), f[0].slice(dash + 1));
    if (op && (op !== "notEmpty" || f.length === 1)) return { op, value: words.slice(1) };
  }
  if (f[0] === "sem") return { op: "notContains", value: words.slice(1) };
  if (["casa", "matches", "regex"].includes(f[0])) return { op: "matches", value: words.slice(1) };
  if (["contem", "tem", "contains", "inclui"].includes(f[0])) return { op: "contains", value: words.slice(1) };
  if (f.length === 1) {
    if (["vazia", "vazio", "empty"].includes(f[0])) return { op: "empty", value: [] };
    if (f[0] === "ok" || f[0] === "sucesso") return { op: "ok", value: [] };
    if (["falhou", "failed", "erro"].includes(f[0])) return { op: "failed", value: [] };
  }
  return null;
}

/** Reads a condition against the names known so far; a problem when it cannot be read. */
export function parseCondition(text: string, known: ReadonlySet<string>): BatchCondition | ConditionProblem {
  const t = text.trim();
  const whole = foldWord(t);
  if (["ok", "sucesso", "deu-certo"].includes(whole)) return { text: t, name: "", field: "zova", op: "ok", value: "" };
  if (["falhou", "failed", "erro", "deu-erro"].includes(whole)) return { text: t, name: "", field: "zova", op: "failed", value: "" };
  const bad: ConditionProblem = { zova: "condition", detail: t };
  let subject: string;
  let op: ConditionOp;
  let value: string;
  // Subjects may carry accents ("código", "saída"): they are folded below.
  const symbol = t.match(/^([\p{L}\p{N}_.-]+)\s*(>=|<=|!=|<>|==|=|>|<)\s*(.*)$/su);
  if (symbol) {
    subject = symbol[1];
    op = symbol[2] === "==" ? "=" : symbol[2] === "<>" ? "!=" : (symbol[2] as ConditionOp);
    value = unquote(symbol[3]);
  } else {
    const word = t.match(/^([\p{L}\p{N}_.-]+)\s+(.+)$/su);
    if (!word) return bad;
    subject = word[1];
    const parsed = wordOperator(word[2].trim().split(/\s+/));
    if (!parsed) return bad;
    op = parsed.op;
    value = unquote(parsed.value.join(" "));
  }
  if ((op === "contains" || op === "notContains" || op === "matches" || op === "notMatches") && value === "") return bad;
  if (op === "matches" || op === "notMatches") {
    if (!REGEX_LITERAL.test(value)) {
      try {
        new RegExp(value);
      } catch {
        return bad;
      }
      value = `/${value}/`;
    }
  }
  const dot = subject.indexOf(".");
  const head = dot < 0 ? subject : subject.slice(0, dot);
  const tail = dot < 0 ? "" : subject.slice(dot + 1);
  let name = "";
  let field: "output" | "zova";
  const h = foldWord(head);
  if (CODE_WORDS.has(h)) field = "zova";
  else if (OUTPUT_WORDS.has(h)) field = "output";
  else {
    if (!known.has(head.toLowerCase())) return { zova: "unknownName", detail: head };
    name = head;
    const f = foldWord(tail);
    if (CODE_WORDS.has(f)) field = "zova";
    else if (f === "" || OUTPUT_WORDS.has(f)) field = "output";
    else return bad;
  }
  if (op === "ok" || op === "failed") field = "zova";
  if ((op === ">" || op === ">=" || op === "<" || op === "<=") && !IS_NUMBER.test(value)) return { zova: "notNumber", detail: value };
  return { text: t, name, field, op, value };
}

export function isProblem(value: BatchCondition | ConditionProblem): value is ConditionProblem {
  return "zova" in value && !("op" in value);
}

/** What the runner keeps of a finished step. */
export interface SavedResult {
  output: string;
  zova: number | null;
}

export interface Evaluation {
  holds: boolean | null;
  seen: string;
  missing: boolean;
}

function compare(n: number, op: ConditionOp, value: string): boolean {
  const list = value.split(",").map((s) => Number(s.trim()));
  if (op === "=") return list.includes(n);
  if (op === "!=") return !list.includes(n);
  // A decimal written with a comma is one number; otherwise the first of the list.
  const v = IS_NUMBER.test(value.trim()) ? num(value.trim()) : list[0];
  if (op === ">") return n > v;
  if (op === ">=") return n >= v;
  if (op === "<") return n < v;
  return n <= v;
}

const firstLine = (output: string) => (output.trim().split("\n")[0] ?? "").trim().slice(0, 60);

/** Whether the condition holds for the last result and the saved ones (null: the code is unknown). */
export function evaluateCondition(c: BatchCondition, last: SavedResult | null, saved: ReadonlyMap<string, SavedResult>): Evaluation {
  const r = c.name ? saved.get(c.name.toLowerCase()) : last;
  if (!r) return { holds: false, seen: "", missing: true };
  if (c.field === "zova") {
    if (r.zova === null) return { holds: null, seen: "?", missing: false };
    const seen = String(r.zova);
    if (c.op === "ok") return { holds: r.zova === 0, seen, missing: false };
    if (c.op === "failed") return { holds: r.zova !== 0, seen, missing: false };
    return { holds: compare(r.zova, c.op, c.value), seen, missing: false };
  }
  const output = r.output;
  const line = firstLine(output);
  const literal = c.value.match(REGEX_LITERAL);
  if (literal && (c.op === "matches" || c.op === "=" || c.op === "notMatches" || c.op === "!=")) {
    let found = false;
    try {
      found = new RegExp(literal[1], literal[2].replace(/[gy]/g, "")).test(output);
    } catch {
      found = false;
    }
    return { holds: c.op === "matches" || c.op === "=" ? found : !found, seen: line, missing: false };
  }
  switch (c.op) {
    case "contains":
      return { holds: output.toLowerCase().includes(c.value.toLowerCase()), seen: line, missing: false };
    case "notContains":
      return { holds: !output.toLowerCase().includes(c.value.toLowerCase()), seen: line, missing: false };
    case "empty":
      return { holds: output.trim() === "", seen: line, missing: false };
    case "notEmpty":
      return { holds: output.trim() !== "", seen: line, missing: false };
    default:
      break;
  }
  if ((c.op === "=" || c.op === "!=") && !c.value.split(",").every((v) => IS_NUMBER.test(v.trim()))) {
    const values = c.value.split(",").map((v) => v.trim());
    const equal = values.includes(output.trim());
    return { holds: c.op === "=" ? equal : !equal, seen: line, missing: false };
  }
  const m = output.match(/-?\d+(?:\.\d+)?/);
  if (!m) return { holds: false, seen: line || "—", missing: false };
  return { holds: compare(Number(m[0]), c.op, c.value), seen: m[0], missing: false };
}

/** "{{", optional blanks, a name, optionally "." and a suffix of letters, optional blanks, "}}". */
export const PLACEHOLDER = /\{\{\s*([A-Za-z_][A-Za-z0-9_-]*)(?:\.([A-Za-z]+))?\s*\}\}/g;

export type PlaceholderKind = "count" | "code" | "words";

export function placeholderKind(suffix: string | undefined): PlaceholderKind {
  const f = foldWord(suffix ?? "");
  if (f === "count" || f === "total" || f === "quantos") return "count";
  if (CODE_WORDS.has(f)) return "code";
  return "words";
}

/** The value a placeholder stands for: a count of lines, the code, or the non-blank lines trimmed and joined by blanks. */
export function placeholderValue(result: SavedResult, kind: PlaceholderKind): string {
  const lines = result.output
    .split("\n")
    .map((l) => l.trim())
    .filter((l) => l !== "");
  if (kind === "count") return String(lines.length);
  if (kind === "code") return result.zova === null ? "" : String(result.zova);
  return lines.join(" ");
}

/** The text with its placeholders filled from the saved results (by lower-case name); unknown names stay as they are. */
export function substituteNames(text: string, saved: ReadonlyMap<string, SavedResult>): string {
  return text.replace(PLACEHOLDER, (whole, name: string, suffix: string | undefined) => {
    const r = saved.get(name.toLowerCase());
    return r ? placeholderValue(r, placeholderKind(suffix)) : whole;
  });
}

/**
 * Edits of the user's key bindings: pure changes of the entry list, the conflict finder, and
 * the text edits that write a change into "keybindings.json" without touching what the change
 * does not concern (an entry's other fields such as `global`, and the comments of the file).
 */
import { jsoncTokenize, parseJsonc } from "../../base/jsonc";
import type { JsoncToken } from "../../base/jsonc";
import { normalizeKeys } from "../../base/keys";

export interface Entry {
  keys?: string;
  command: string;
  args?: unknown;
  when?: string;
  global?: boolean;
  [field: string]: unknown;
}

export interface Binding {
  keys: string;
  command: string;
  args?: unknown;
  when?: string;
}

export const sameArgs = (a: unknown, b: unknown) => JSON.stringify(a ?? null) === JSON.stringify(b ?? null);
const sameKeys = (a: unknown, b: unknown) => typeof a === "string" && typeof b === "string" && normalizeKeys(a) === normalizeKeys(b);

export function removeBindingEntry(entries: readonly Entry[], base: readonly Binding[], command: string, args: unknown, keys: string): Entry[] {
  const own = entries.findIndex((e) => e.command === command && sameArgs(e.args, args) && sameKeys(e.keys, keys));
  if (own >= 0) return entries.filter((_, i) => i !== own);
  const inBase = base.some((b) => b.command === command && sameArgs(b.args, args) && sameKeys(b.keys, keys));
  const removed = entries.some((e) => e.command === `-${command}` && sameKeys(e.keys, keys));
  if (!inBase || removed) return [...entries];
  return [...entries, { keys: normalizeKeys(keys), command: `-${command}` }];
}

export function addBindingEntry(
  entries: readonly Entry[],
  base: readonly Binding[],
  command: string,
  args: unknown,
  keys: string,
  when: string | undefined,
): Entry[] {
  const removal = entries.findIndex((e) => e.command === `-${command}` && sameKeys(e.keys, keys));
  if (removal >= 0 && base.some((b) => b.command === command && sameArgs(b.args, args) && sameKeys(b.keys, keys)))
    return entries.filter((_, i) => i !== removal);
  if (entries.some((e) => e.command === command && sameArgs(e.args, args) && sameKeys(e.keys, keys))) return [...entries];
  const entry: Entry = { keys: normalizeKeys(keys), command };
  if (args !== undefined && args !== null) entry.args = args;
  if (when) entry.when = when;
  return [...entries, entry];
}

export function resetCommandEntries(entries: readonly Entry[], command: string, args: unknown): Entry[] {
  const noArgs = args === undefined || args === null;
  return entries.filter((e) => !((e.command === command && sameArgs(e.args, args)) || (noArgs && e.command === `-${command}`)));
}

/** The identifiers of a when-expression not directly negated. */
export function positiveContextKeys(when: string | undefined): string[] {
  const out: string[] = [];
  for (const m of (when ?? "").matchAll(/(!\s*)?([A-Za-z_][\w.]*)/g)) if (!m[1]) out.push(m[2]);
  return out;
}

const FOCUS_KEYS = ["editorFocus", "terminalFocus", "findFocus"];

export function focusContextsMayOverlap(a: string | undefined, b: string | undefined): boolean {
  if (!a || !b || a === b) return true;
  const fa = positiveContextKeys(a).filter((k) => FOCUS_KEYS.includes(k));
  const fb = positiveContextKeys(b).filter((k) => FOCUS_KEYS.includes(k));
  return !(fa.length === 1 && fb.length === 1 && fa[0] !== fb[0]);
}

export interface Conflict {
  binding: Binding;
  prefix: boolean;
}

export function findKeyConflicts(active: readonly Binding[], keys: string, when: string | undefined, command: string, args: unknown): Conflict[] {
  const k = normalizeKeys(keys);
  const out: Conflict[] = [];
  for (const b of active) {
    if (b.command.startsWith("-") || (b.command === command && sameArgs(b.args, args))) continue;
    if (!focusContextsMayOverlap(b.when, when)) continue;
    const bk = normalizeKeys(b.keys);
    if (bk === k) out.push({ binding: b, prefix: false });
    else if (bk.startsWith(`${k} `) || k.startsWith(`${bk} `)) out.push({ binding: b, prefix: true });
  }
  return out;
}

const FIELD_ORDER = ["keys", "command", "args", "when"] as const;

function compactEntry(e: Entry): string {
  const out: Record<string, unknown> = {};
  for (const f of FIELD_ORDER) if (e[f] !== undefined && e[f] !== "") out[f] = e[f];
  for (const [f, v] of Object.entries(e)) if (!(FIELD_ORDER as readonly string[]).includes(f) && v !== undefined) out[f] = v;
  return JSON.stringify(out);
}

/**
 * Appends entries before the file's last "]", keeping everything else of the text. The comma
 * goes right after the last value, so a comment that ends that line cannot swallow it.
 */
export function appendBindingsText(old: string, entries: readonly Entry[]): string {
  const lines = entries.map((e) => `  ${compactEntry(e)}`).join(",\n");
  const tokens = jsoncTokenize(old);
  const closeToken = [...tokens].reverse().find((t) => t.text === "]");
  if (old.trim() === "" || !closeToken) return `[\n${lines}\n]\n`;
  const close = closeToken.start;
  const last = [...tokens].reverse().find((t) => t.end <= close);
  const needsComma = last !== undefined && last.text !== "[" && last.text !== ",";
  const withComma = needsComma ? old.slice(0, last.end) + "," + old.slice(last.end, close) : old.slice(0, close);
  return `${withComma.replace(/\s+$/, "")}\n${lines}\n${old.slice(close)}`;
}

/** The whole file as the Part's writer makes it: the user's leading comment block, then one entry per line. */
export function formatKeybindingsFile(old: string, entries: readonly Entry[], header: string): string {
  let head = `// ${header}\n`;
  const open = old.indexOf("[");
  if (open >= 0) {
    const before = old.slice(0, open);
    if (before.trim() !== "" && before.split("\n").every((l) => l.trim() === "" || l.trim().startsWith("//"))) head = `${before.replace(/\s+$/, "")}\n`;
  }
  const body = entries.map((e) => `  { ${FIELD_ORDER.filter((f) => e[f] !== undefined && e[f] !== "").map((f) => `${JSON.stringify(f)}: ${JSON.stringify(e[f])}`).join(", ")} }`);
  return `${head}[\n${body.join(",\n")}${body.length > 0 ? "\n" : ""}]\n`;
}

interface ElementSpan {
  start: number;
  end: number;
  /** The comma after the element, if any. */
  comma: JsoncToken | null;
  /** The comma before the element, if any. */
  before: JsoncToken | null;
}

/** The spans of the top-level array's elements, or null when the text is no array. */
function elementSpans(text: string): ElementSpan[] | null {
  const tokens = jsoncTokenize(text);
  if (tokens.length === 0 || tokens[0].text !== "[") return null;
  const spans: ElementSpan[] = [];
  let depth = 0;
  let current: { start: number; end: number } | null = null;
  let lastComma: JsoncToken | null = null;
  for (let i = 1; i < tokens.length; i++) {
    const t = tokens[i];
    if (depth === 0 && t.kind === "punct" && (t.text === "," || t.text === "]")) {
      if (current) spans.push({ ...current, comma: t.text === "," ? t : null, before: lastComma });
      if (t.text === ",") lastComma = t;
      current = null;
      if (t.text === "]") return spans;
      continue;
    }
    if (t.kind === "punct" && (t.text === "{" || t.text === "[")) depth++;
    if (t.kind === "punct" && (t.text === "}" || t.text === "]")) depth--;
    if (!current) current = { start: t.start, end: t.end };
    else current.end = t.end;
  }
  return null;
}

/** Cuts an element with its comma; its line goes too when nothing else but its own comment is on it. */
function cutElement(text: string, span: ElementSpan): string {
  let start = span.start;
  let end = span.comma ? span.comma.end : span.end;
  const lineStart = text.lastIndexOf("\n", start - 1) + 1;
  const nl = text.indexOf("\n", end);
  const lineEnd = nl < 0 ? text.length : nl;
  const rest = text.slice(end, lineEnd).trim();
  if (text.slice(lineStart, start).trim() === "" && (rest === "" || rest.startsWith("//"))) {
    start = lineStart;
    end = nl < 0 ? text.length : nl + 1;
  }
  let out = text.slice(0, start) + text.slice(end);
  // The last element leaves the comma before it behind.
  if (!span.comma && span.before) out = out.slice(0, span.before.start) + out.slice(span.before.end);
  return out;
}

/**
 * Writes a change of the entry list into the file's text: `before` is the list read from
 * `text` (the array's objects with a text `command`, in order), `after` the edited list,
 * which keeps the untouched entries as the same objects. Removed entries are cut from the
 * text, new ones appended before "]"; null when the text is no array to edit in place.
 */
export function editBindingsText(text: string, before: readonly Entry[], after: readonly Entry[]): string | null {
  const spans = elementSpans(text);
  if (spans === null) return null;
  let parsed: unknown[];
  try {
    parsed = spans.map((s) => parseJsonc(text.slice(s.start, s.end)));
  } catch {
    return null;
  }
  // The position in the array of each entry of `before`.
  const positions: number[] = [];
  parsed.forEach((v, i) => {
    if (typeof v === "object" && v !== null && !Array.isArray(v) && typeof (v as Entry).command === "string") positions.push(i);
  });
  if (positions.length !== before.length) return null;
  const kept = new Set(after);
  const cut = before.map((e, i) => (kept.has(e) ? -1 : positions[i])).filter((p) => p >= 0).sort((a, b) => b - a);
  let out = text;
  for (const p of cut) {
    const now = elementSpans(out);
    if (!now) return null;
    out = cutElement(out, now[p]);
  }
  const known = new Set(before);
  const added = after.filter((e) => !known.has(e));
  return added.length > 0 ? appendBindingsText(out, added) : out;
}

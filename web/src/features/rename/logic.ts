/**
 * The PHP rename's pure parts: the new-name check, the form a hit receives, and the edits of
 * an open document's text for the hits kept (a hit whose text moved since the search is
 * skipped, never forced).
 */

export type Certainty = "certain" | "probable" | "maybe";

export interface RenameHit {
  line: number;
  from: number;
  to: number;
  old: string;
  form?: string;
  certainty: Certainty;
  place: string;
  text: string;
  ranges: [number, number][];
  offset: number;
  /** A fixed replacement instead of the new name: the edits that keep Laravel's derived names. */
  new?: string;
  /** A replacement that names the class: these parts joined by the new name. */
  newParts?: string[];
}

export interface RenameFileHits {
  path: string;
  hits: RenameHit[];
}

export interface FileRename {
  from: string;
  dir: string;
  name: string;
  suffix: string;
}

export interface FoundAnswer {
  outcome: "found";
  symbol: string;
  name: string;
  display: string;
  files: RenameFileHits[];
  fileRename: FileRename | null;
  warnings: string[];
  /**
   * What Laravel takes from an Eloquent model's class name: its table (when the model names
   * none), its relations' key, the pivot tables it joins and the class name its polymorphic
   * relations store.
   */
  derived?: { table?: string; key?: string; pivots?: string[]; morphType?: string };
  /** The edits that write those names into the code, taken only when the user keeps them. */
  pins?: RenameFileHits[];
  /** The classes Laravel finds by the model's name: renamed along, or kept by their pins. */
  companions?: Companion[];
  truncated: boolean;
}

export interface Companion {
  kind: "policy" | "factory";
  class: string;
  suffix: string;
  fileRename: FileRename | null;
  files: RenameFileHits[];
  pins: RenameFileHits[];
}

export interface ChooseAnswer {
  outcome: "choose";
  name: string;
  member: string;
  classes: string[];
}

export interface NothingAnswer {
  outcome: "nothing";
  reason: string;
  name: string;
}

export type RenameAnswer = FoundAnswer | ChooseAnswer | NothingAnswer;

export const phpReservedWords: ReadonlySet<string> = new Set(
  ("abstract and array as break callable case catch class clone const continue declare default do echo else elseif " +
    "empty enddeclare endfor endforeach endif endswitch endwhile enum eval exit die extends final finally fn for " +
    "foreach function global goto if implements include include_once instanceof insteadof interface isset list match " +
    "namespace new or print private protected public readonly require require_once return static switch throw trait " +
    "try unset use var while xor yield from self parent true false null").split(" "),
);

export const phpTypeNames: ReadonlySet<string> = new Set(
  "int integer float double string bool boolean iterable object mixed void never resource".split(" "),
);

const CLASS_LIKE = new Set(["class", "interface", "trait", "enum"]);

/** Trimmed; a variable's or property's leading "$" removed. */
export function normaliseName(text: string, symbol: string): string {
  const t = text.trim();
  return (symbol === "variable" || symbol === "property") && t.startsWith("$") ? t.slice(1) : t;
}

export interface NameProblem {
  key: string;
  values?: Record<string, string>;
}

/** Why a new name cannot be used, or null. */
export function checkNewName(text: string, symbol: string): NameProblem | null {
  const name = normaliseName(text, symbol);
  if (name === "") return { key: "phpRename.nameEmpty" };
  if (!/^[A-Za-z_\u0080-\u{10FFFF}][A-Za-z0-9_\u0080-\u{10FFFF}]*$/u.test(name)) return { key: "phpRename.nameInvalid" };
  const lower = name.toLowerCase();
  if (CLASS_LIKE.has(symbol) && (phpReservedWords.has(lower) || phpTypeNames.has(lower)))
    return { key: "phpRename.nameReserved", values: { name } };
  if ((symbol === "function" || symbol === "constant") && phpReservedWords.has(lower))
    return { key: "phpRename.nameReserved", values: { name } };
  if (symbol === "variable" && name === "this") return { key: "phpRename.nameReserved", values: { name: "$this" } };
  return null;
}

/** The text a hit receives: kebab case for component tags, lower case where the name stands lower-cased. */
export function renamedForm(name: string, form: string | undefined): string {
  if (form === "kebab") return name.replace(/(?<=.)(\p{Lu})/gu, "-$1").toLowerCase();
  if (form === "lower") return name.toLowerCase();
  return name;
}

/** What a hit's text becomes with the new name. */
export function replacement(hit: RenameHit, name: string): string {
  if (hit.newParts) return hit.newParts.join(name);
  return hit.new ?? renamedForm(name, hit.form);
}

/** A hit's row in the list: the line around it, what goes and what comes. */
export interface HitPieces {
  before: string;
  old: string;
  insert: string;
  after: string;
}

/**
 * The line from its first non-blank character (or shortly before the hit, when the hit is far
 * along). A fixed replacement shows only what it changes: an edit that keeps the text around
 * what it adds (`{` becoming `{ protected $table = …;`) shows the kept text as it stands.
 */
export function hitPieces(hit: RenameHit, name: string, alongside: readonly RenameHit[] = []): HitPieces {
  let [start, end] = hit.ranges[0] ?? [0, 0];
  let text = hit.text;
  // The other edits taken on the same line show as done: the row reads as the file will.
  const others = alongside.filter((o) => o !== hit && o.line === hit.line).sort((a, b) => b.from - a.from);
  for (const o of others) {
    const a = o.from - hit.offset;
    const b = o.to - hit.offset;
    if (a < 0 || b > text.length || (a < end && b > start) || text.slice(a, b) !== o.old) continue;
    const w = o.new === undefined && !o.newParts ? renamedForm(name === "" ? o.old : name, o.form) : replacement(o, name);
    text = text.slice(0, a) + w + text.slice(b);
    if (b <= start) {
      start += w.length - (b - a);
      end += w.length - (b - a);
    }
  }
  let from = text.search(/\S/);
  if (from < 0 || from > start) from = start;
  const lead = start - from > 48 ? "…" : "";
  if (lead) from = start - 32;
  let old = text.slice(start, end);
  if (hit.new === undefined && !hit.newParts) {
    return { before: lead + text.slice(from, start), old, insert: renamedForm(name === "" ? hit.old : name, hit.form), after: text.slice(end) };
  }
  let insert = replacement(hit, name).replace(/\s+/g, " ").trimEnd();
  let head = 0;
  while (head < old.length && head < insert.length && old[head] === insert[head]) head++;
  let tail = 0;
  while (tail < old.length - head && tail < insert.length - head && old[old.length - 1 - tail] === insert[insert.length - 1 - tail]) tail++;
  const before = lead + text.slice(from, start) + old.slice(0, head);
  const after = old.slice(old.length - tail) + text.slice(end);
  insert = insert.slice(head, insert.length - tail);
  old = old.slice(head, old.length - tail);
  return { before, old, insert, after };
}

export interface TextChange {
  from: number;
  to: number;
  insert: string;
}

/**
 * The changes of the kept hits in an open document's text (LF-separated lines, UTF-16
 * offsets), and how many hits no longer match it.
 */
export function tabChanges(text: string, hits: readonly RenameHit[], name: string): { changes: TextChange[]; skipped: number } {
  const starts = [0];
  for (let i = text.indexOf("\n"); i >= 0; i = text.indexOf("\n", i + 1)) starts.push(i + 1);
  const changes: TextChange[] = [];
  let skipped = 0;
  for (const h of hits) {
    if (h.line < 1 || h.line > starts.length) {
      skipped++;
      continue;
    }
    const start = starts[h.line - 1];
    let end = h.line < starts.length ? starts[h.line] - 1 : text.length;
    if (end > start && text[end - 1] === "\r") end--;
    const from = start + h.from;
    const to = start + h.to;
    if (h.to < h.from || to > end || text.slice(from, to) !== h.old) {
      skipped++;
      continue;
    }
    changes.push({ from, to, insert: replacement(h, name) });
  }
  changes.sort((a, b) => a.from - b.from);
  return { changes, skipped };
}

/** The rename_apply edits of a closed file. */
export function fileEdits(hits: readonly RenameHit[], name: string): { line: number; from: number; to: number; old: string; new: string }[] {
  return hits.map((h) => ({ line: h.line, from: h.from, to: h.to, old: h.old, new: replacement(h, name) }));
}

/** The chosen hits with the pinning edits joined to their files (files only pinned come last). */
export function withPins(chosen: readonly RenameFileHits[], pins: readonly RenameFileHits[] | undefined): RenameFileHits[] {
  const out = chosen.map((f) => ({ path: f.path, hits: [...f.hits] }));
  for (const p of pins ?? []) {
    const same = out.find((f) => f.path === p.path);
    if (same) same.hits.push(...p.hits);
    else out.push({ path: p.path, hits: [...p.hits] });
  }
  for (const f of out) f.hits.sort((a, b) => a.line - b.line || a.from - b.from);
  return out;
}

/**
 * The edits that come with the chosen hits: the kept names when `pin` is on, and each
 * companion's renaming edits when it goes `along`, else its pins.
 */
export function followingEdits(answer: FoundAnswer, pin: boolean, along: readonly boolean[]): RenameFileHits[] {
  let out = withPins([], pin ? answer.pins : []);
  (answer.companions ?? []).forEach((c, i) => {
    out = withPins(out, along[i] !== false ? c.files : c.pins);
  });
  return out;
}

/** The values of the derived-name warnings: pivot tables quoted and joined. */
export function derivedValues(answer: FoundAnswer): Record<string, string> {
  const d = answer.derived ?? {};
  const values: Record<string, string> = {};
  if (d.table !== undefined) values.table = d.table;
  if (d.key !== undefined) values.key = d.key;
  if (d.pivots) values.pivots = d.pivots.map((p) => `“${p}”`).join(", ");
  if (d.morphType !== undefined) values.morphType = d.morphType;
  return values;
}

/**
 * Where the class file goes: its folder, "/" and the new name with the suffix. A backslash is
 * an ordinary character of a name on this system, so a folder named with one gets "/" too.
 */
export function renamedFilePath(rename: FileRename, name: string): string {
  const dir = rename.dir.endsWith("/") ? rename.dir : `${rename.dir}/`;
  return dir + name + rename.suffix;
}

/** The check flags a found answer starts with: on for the sure hits only. */
export function initialChecks(answer: FoundAnswer): boolean[][] {
  return answer.files.map((f) => f.hits.map((h) => h.certainty === "certain"));
}

/** The flags a bulk button sets. */
export function checksFor(answer: FoundAnswer, which: "all" | "likely" | "sure" | "none"): boolean[][] {
  return answer.files.map((f) =>
    f.hits.map((h) => (which === "all" ? true : which === "none" ? false : which === "likely" ? h.certainty !== "maybe" : h.certainty === "certain")),
  );
}

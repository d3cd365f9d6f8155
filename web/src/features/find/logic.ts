/**
 * The pure part of find in files: the request built from the form, the sorted result
 * list, the summary line and the pieces of a result line with its hits ("Replace all" goes
 * through the backend's engine, the search's own).
 */

/** One matched line as the backend sends it. */
export interface FindMatch {
  path: string;
  /** 1-based. */
  line: number;
  text: string;
  /** UTF-16 units of the line before `text`. */
  offset: number;
  /** [start, end] of the hits within `text`, in UTF-16 units. */
  ranges: [number, number][];
}

/** A match as a batch carries it: without a path it is in the file of the match before it, without an offset it has 0. */
export type SentMatch = Omit<FindMatch, "path" | "offset"> & { path?: string; offset?: number };

/** A batch's matches, each with its path and offset. */
export function batchMatches(sent: readonly SentMatch[]): FindMatch[] {
  let path = "";
  return sent.map((m) => {
    if (m.path !== undefined) path = m.path;
    return { path, line: m.line, text: m.text, offset: m.offset ?? 0, ranges: m.ranges };
  });
}

export interface FindForm {
  pattern: string;
  regex: boolean;
  caseSensitive: boolean;
  wholeWord: boolean;
  masks: string;
}

export interface FilterOptions {
  showHidden: boolean;
  folderExcludes: string[];
  fileExcludes: string[];
  useGitignore: boolean;
}

export interface FindRequest {
  pattern: string;
  regex: boolean;
  caseSensitive: boolean;
  wholeWord: boolean;
  masks: string[];
  roots: string[];
  filters: FilterOptions;
  maxResults: number;
  maxFileSize: number;
}

export const MAX_RESULTS = 5000;
export const DIALOG_ROWS = 2000;

/** The mask text split at "," and ";", each piece trimmed, empty pieces dropped. */
export function parseMasks(text: string): string[] {
  return text
    .split(/[,;]/)
    .map((m) => m.trim())
    .filter((m) => m !== "");
}

export function buildRequest(form: FindForm, roots: string[], filters: FilterOptions, thresholdMb: number): FindRequest {
  return {
    pattern: form.pattern,
    regex: form.regex,
    caseSensitive: form.caseSensitive,
    wholeWord: form.wholeWord,
    masks: parseMasks(form.masks),
    roots,
    filters,
    maxResults: MAX_RESULTS,
    maxFileSize: Math.round(thresholdMb * 1048576),
  };
}

const collator = new Intl.Collator();

/** Results by path (locale order), then by line. */
export function sortMatches(matches: readonly FindMatch[]): FindMatch[] {
  return [...matches].sort((a, b) => (a.path === b.path ? a.line - b.line : collator.compare(a.path, b.path)));
}

export interface Tally {
  files: number | null;
  lines: number | null;
  truncated: boolean;
  running: boolean;
  error: string | null;
}

type Plural = (n: number, one: string, other: string) => string;

/** "{n} matches in {n} files", with the cut note and "…" while running; the error when there is one. */
export function summaryText(pattern: string, tally: Tally, results: readonly FindMatch[], plural: Plural, word: (key: string) => string): string {
  if (tally.error) return tally.error;
  if (!pattern) return "";
  const lines = tally.lines ?? results.length;
  const files = tally.files ?? new Set(results.map((m) => m.path)).size;
  let text = `${plural(lines, "find.lines.one", "find.lines.other")} ${word("find.in")} ${plural(files, "find.files.one", "find.files.other")}`;
  if (tally.truncated) text += ` (${word("find.truncated")})`;
  if (tally.running) text += "…";
  return text;
}

export interface Piece {
  text: string;
  hit: boolean;
}

/** The line's text without its leading blanks, cut into plain and hit pieces. */
export function linePieces(match: FindMatch): Piece[] {
  const text = match.text;
  const shift = text.length - text.trimStart().length;
  const shown = text.slice(shift);
  const ranges = match.ranges
    .map(([a, b]) => [Math.max(0, a - shift), Math.max(0, b - shift)] as [number, number])
    .filter(([a, b]) => b > a)
    .sort((x, y) => x[0] - y[0]);
  const out: Piece[] = [];
  let at = 0;
  for (const [a, b] of ranges) {
    const from = Math.max(a, at);
    if (from >= b) continue;
    if (from > at) out.push({ text: shown.slice(at, from), hit: false });
    out.push({ text: shown.slice(from, b), hit: true });
    at = b;
  }
  if (at < shown.length) out.push({ text: shown.slice(at), hit: false });
  return out;
}

/** The column a result opens at: its offset, plus its first hit's start, plus one. */
export function matchColumn(match: FindMatch): number {
  return match.offset + (match.ranges[0]?.[0] ?? 0) + 1;
}

/** The lines a preview shows around a match: from max(1, line − 5) to line + 5, with their numbers. */
export function previewLines(text: string, line: number): { number: number; text: string }[] {
  const lines = text.split(/\r\n|\r|\n/);
  const out: { number: number; text: string }[] = [];
  for (let n = Math.max(1, line - 5); n <= Math.min(lines.length, line + 5); n++) out.push({ number: n, text: lines[n - 1] });
  return out;
}

/** The distinct paths of the results, in result order. */
export function distinctPaths(matches: readonly FindMatch[]): string[] {
  return [...new Set(matches.map((m) => m.path))];
}

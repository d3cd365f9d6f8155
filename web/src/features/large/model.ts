/**
 * The large-file view's own logic, with no DOM and no backend: the shapes of the viewport
 * reply, the geometry of a row (byte offsets, text characters and columns), selections and
 * how typing moves them, and the estimates the scroll bar works with.
 */

/** [count, bytes, characters, columns]: `count` units of that many of each. */
export type Run = [number, number, number, number];

export interface ViewportRow {
  line: number;
  row: number;
  start: number;
  text: string;
  textStart: number;
  startCol: number;
  runs: Run[];
  firstCol: number;
  width: number | null;
  byteLen: number;
  moreLeft: boolean;
  moreRight: boolean;
  wide: number[];
  /** [first character, characters, byte offset of the hit]. */
  highlights: [number, number, number][];
}

export interface IndexStatus {
  totalBytes: number;
  scannedBytes: number;
  knownLines: number;
  lineCount: number | null;
  longestLine: number;
  indexMemory: number;
  complete: boolean;
  error: string | null;
}

export interface ViewportReply {
  lines: ViewportRow[];
  top: number;
  status: IndexStatus;
}

export interface EditStatus {
  version: number;
  len: number;
  modified: boolean;
  canUndo: boolean;
  canRedo: boolean;
  editable: boolean;
  saving: boolean;
  change: [number, number] | null;
}

/** One unit of a row: where it starts in bytes, characters and columns. */
interface Unit {
  byte: number;
  char: number;
  col: number;
  bytes: number;
  chars: number;
  cols: number;
}

function* units(row: ViewportRow): Generator<Unit> {
  let byte = row.textStart;
  let char = 0;
  let col = row.startCol;
  for (const [count, bytes, chars, cols] of row.runs) {
    for (let i = 0; i < count; i++) {
      yield { byte, char, col, bytes, chars, cols };
      byte += bytes;
      char += chars;
      col += cols;
    }
  }
}

/** The byte offset and column just after the row's text. */
export function rowEnd(row: ViewportRow): { byte: number; col: number } {
  let byte = row.textStart;
  let col = row.startCol;
  for (const [count, bytes, , cols] of row.runs) {
    byte += count * bytes;
    col += count * cols;
  }
  return { byte, col };
}

/** The end of the line's text (before its break). */
export function lineTextEnd(row: ViewportRow): number {
  return row.start + row.byteLen;
}

/**
 * The column of `offset` in the row, or null when the offset lies outside the row's text. An
 * offset inside a unit (a byte of a multi-byte character) counts as the unit's start.
 */
export function columnOfOffset(row: ViewportRow, offset: number): number | null {
  if (offset < row.textStart) return null;
  for (const u of units(row)) {
    if (offset < u.byte + u.bytes) return u.col;
  }
  const end = rowEnd(row);
  return offset === end.byte ? end.col : null;
}

/** The boundary nearest to `col`: a character is passed when the column lies past its middle. */
export function offsetAtColumn(row: ViewportRow, col: number): number {
  for (const u of units(row)) {
    if (u.cols === 0) continue;
    if (col < u.col + u.cols) {
      if (col < u.col) return u.byte;
      // Zero-width characters after this one stay with it.
      return 2 * (col - u.col) > u.cols ? endOfCluster(row, u.byte + u.bytes) : u.byte;
    }
  }
  return rowEnd(row).byte;
}

function endOfCluster(row: ViewportRow, from: number): number {
  let at = from;
  for (const u of units(row)) {
    if (u.byte < at) continue;
    if (u.byte === at && u.cols === 0) at += u.bytes;
    else if (u.byte >= at) break;
  }
  return at;
}

/** Whether `offset` is shown on this row (the end of a wrapped row belongs to the next one, except the last). */
export function rowHolds(row: ViewportRow, offset: number, lastRowOfLine: boolean): boolean {
  const end = rowEnd(row).byte;
  if (offset < row.textStart) return false;
  return offset < end || (offset === end && lastRowOfLine);
}

/** The text of a row split into plain runs and the wide characters, which take two columns. */
export function rowSegments(row: ViewportRow): { text: string; wide: boolean }[] {
  const chars = Array.from(row.text);
  const wide = new Set(row.wide);
  const out: { text: string; wide: boolean }[] = [];
  let plain = "";
  chars.forEach((c, i) => {
    if (wide.has(i)) {
      if (plain) out.push({ text: plain, wide: false });
      plain = "";
      out.push({ text: c, wide: true });
    } else {
      plain += c;
    }
  });
  if (plain) out.push({ text: plain, wide: false });
  return out;
}

/** Two ends in either order; equal ends are a caret. */
export interface Selection {
  anchor: number;
  head: number;
}

export const from = (s: Selection) => Math.min(s.anchor, s.head);
export const to = (s: Selection) => Math.max(s.anchor, s.head);

/**
 * Selections in document order with overlapping (or, for carets, equal) ones merged; the
 * index of the one that holds the old primary's head.
 */
export function mergeSelections(sels: readonly Selection[], primary: number): { sels: Selection[]; primary: number } {
  const head = sels[primary]?.head ?? 0;
  const sorted = sels.map((s, i) => ({ s, i })).sort((a, b) => from(a.s) - from(b.s) || to(a.s) - to(b.s));
  const out: Selection[] = [];
  let newPrimary = 0;
  for (const { s, i } of sorted) {
    const last = out[out.length - 1];
    if (last && (from(s) < to(last) || (from(s) === to(last) && (from(s) === to(s) || from(last) === to(last))))) {
      const lo = Math.min(from(last), from(s));
      const hi = Math.max(to(last), to(s));
      const forward = last.head >= last.anchor;
      out[out.length - 1] = forward ? { anchor: lo, head: hi } : { anchor: hi, head: lo };
      if (i === primary) newPrimary = out.length - 1;
      continue;
    }
    out.push({ ...s });
    if (i === primary) newPrimary = out.length - 1;
  }
  if (out.length === 0) return { sels: [{ anchor: head, head }], primary: 0 };
  return { sels: out, primary: newPrimary };
}

/** The document bytes of typed text: UTF-8, or one byte per character in a single-byte encoding. */
export function encodedLength(text: string, encoding: string): number {
  if (encoding === "utf-8" || encoding.startsWith("utf-16")) return new TextEncoder().encode(text).length;
  return Array.from(text).length;
}

export interface ReplaceOp {
  kind: "replace";
  start: number;
  end: number;
  text: string;
}

/**
 * The replacements that put `text` in place of every selection, last first (so that each
 * applies at offsets the ones before it did not move), and the carets after it, in the order
 * of `sels` (which are in document order and do not overlap).
 */
export function planReplace(sels: readonly Selection[], text: string | readonly string[], encoding: string): { ops: ReplaceOp[]; carets: number[] } {
  const texts = typeof text === "string" ? sels.map(() => text) : text;
  let shift = 0;
  const carets: number[] = [];
  const ops: ReplaceOp[] = [];
  sels.forEach((s, i) => {
    const t = texts[i] ?? "";
    const n = encodedLength(t, encoding);
    carets.push(from(s) + shift + n);
    shift += n - (to(s) - from(s));
    ops.push({ kind: "replace", start: from(s), end: to(s), text: t });
  });
  ops.reverse();
  return { ops, carets };
}

/** The lines the scroll bar stands for: the count once known, else an estimate from the scan so far. */
export function estimatedLines(status: IndexStatus | null): number {
  if (!status) return 1;
  if (status.complete && status.lineCount !== null) return Math.max(1, status.lineCount);
  if (status.totalBytes === 0 || status.scannedBytes === 0) return Math.max(1, status.knownLines);
  return Math.max(status.knownLines, Math.round((status.knownLines * status.totalBytes) / status.scannedBytes));
}

/** Indexing progress in whole percent; an empty file is done. */
export function indexPercent(status: IndexStatus | null): number {
  if (!status || status.totalBytes === 0) return 100;
  return Math.floor((status.scannedBytes / status.totalBytes) * 100);
}

/** What "12", "12:5" or "12,5" asks for: a 1-based line and an optional column; null for anything else. */
export function parseLineTarget(text: string): { line: number; col: number } | null {
  const m = /^\s*(\d+)\s*(?:[:,]\s*(\d+)\s*)?$/.exec(text);
  if (!m) return null;
  const line = Number(m[1]);
  const col = m[2] ? Number(m[2]) : 1;
  if (line < 1 || col < 1) return null;
  return { line, col };
}

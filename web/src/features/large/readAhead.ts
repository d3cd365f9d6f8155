/**
 * The rows a large-file view holds around what it shows, wrapped or not: one window of
 * consecutive rows from one viewport reply, so that a scroll, a page or a caret's vertical
 * move within it is shown without waiting for the backend. It holds one reply (at most 500
 * rows) and is only used while the document's version, the wrap width, the columns and its
 * generation (raised by every change that asks for the rows anew) are still those it came
 * with.
 */
import { columnOfOffset, lineTextEnd, rowEnd } from "./model";
import type { ViewportRow } from "./model";

export interface Window {
  /** The wrap width the rows were laid out at; null unwrapped. */
  wrap: number | null;
  col: number;
  /** The columns each unwrapped row was cut to. */
  cols: number;
  version: number | undefined;
  gen: number;
  rows: ViewportRow[];
  /** The first row is the document's first. */
  atTop: boolean;
  /** The last row is the document's last (the scan is complete and the reply ended early). */
  atEnd: boolean;
}

export interface Place {
  line: number;
  row: number;
  /** Rows still to move from there (wrapped). */
  skip: number;
}

export interface Key {
  wrap: number | null;
  col: number;
  cols: number;
  version: number | undefined;
  gen: number;
}

export function matches(w: Window | null, k: Key): w is Window {
  return w !== null && w.wrap === k.wrap && w.version === k.version && w.gen === k.gen && (w.wrap !== null || (w.col === k.col && w.cols === k.cols));
}

/** The index of the row at `at` in the window, or -1. */
function indexOf(w: Window, at: Place): number {
  const first = w.rows[0];
  if (!first) return -1;
  if (w.wrap === null) {
    const i = at.line - first.line;
    return i >= 0 && i < w.rows.length ? i : -1;
  }
  // Rows are consecutive; the line's rows come together.
  for (let i = 0; i < w.rows.length; i++) {
    const r = w.rows[i];
    if (r.line === at.line && r.row === at.row) return i;
    if (r.line > at.line) break;
  }
  return -1;
}

/**
 * Where the rows to show at `at` (`want` of them) start in the window; null when it does not
 * hold them all (the document's end may cut them short).
 */
export function locate(w: Window, at: Place, want: number): number | null {
  const base = indexOf(w, at);
  if (base < 0) return null;
  const i = base + (w.wrap === null ? 0 : at.skip);
  if (i < 0 || i >= w.rows.length) return null;
  if (i + want > w.rows.length && !w.atEnd) return null;
  return i;
}

/**
 * Whether the window still holds `ahead` rows beyond the `page` shown from `index` and
 * `behind` rows before it (or reaches the document's edge that way).
 */
export function covers(w: Window, index: number, page: number, behind: number, ahead: number): boolean {
  const above = index;
  const below = w.rows.length - (index + page);
  return (above >= behind || w.atTop) && (below >= ahead || w.atEnd);
}

const plain = (r: ViewportRow) => r.runs.every(([, bytes, chars, cols]) => bytes === 1 && chars === 1 && cols === 1);

/** The row of the window that shows `offset`, or -1 when it cannot be told from the window. */
function rowOfOffset(w: Window, offset: number): number {
  for (let i = 0; i < w.rows.length; i++) {
    const r = w.rows[i];
    const end = rowEnd(r).byte;
    if (offset < r.textStart || offset > end) continue;
    if (offset < end) return i;
    // The end of a wrapped row is the next row's start, except on the line's last row.
    if (end === lineTextEnd(r)) return i;
  }
  return -1;
}

export interface Vertical {
  offset: number;
  line: number;
  col: number;
  row: number;
  goal: number;
}

/**
 * A caret's move of `k` rows from `head`, keeping column `goal` (null: the caret's own), where
 * the backend would put it; null unless the window holds both rows whole and they are made of
 * one-byte, one-column characters only (elsewhere the backend measures the line itself).
 */
export function moveVertically(w: Window, head: number, k: number, goal: number | null): Vertical | null {
  const i = rowOfOffset(w, head);
  if (i < 0 || k === 0) return null;
  const from = w.rows[i];
  const width = w.wrap;
  if (!plain(from) || (width !== null && from.startCol !== from.row * width)) return null;
  const col = columnOfOffset(from, head);
  if (col === null) return null;
  const g = goal ?? (width === null ? col : col - from.row * width);
  const t = i + k;
  // Past the window, or at the document's edge (where the backend goes to its first or last offset).
  if (t < 0 || t >= w.rows.length) return null;
  const to = w.rows[t];
  if (width === null && to.line !== from.line + k) return null;
  if (!plain(to)) return null;
  const end = rowEnd(to);
  const lineEnd = end.byte === lineTextEnd(to);
  if (width === null) {
    if (g < to.startCol) return null;
    if (g >= end.col) {
      if (!lineEnd || to.moreRight) return null;
      return { offset: end.byte, line: to.line, col: end.col, row: 0, goal: g };
    }
    return { offset: to.textStart + (g - to.startCol), line: to.line, col: g, row: 0, goal: g };
  }
  if (to.startCol !== to.row * width) return null;
  const a = to.row * width + g;
  const rowLast = (to.row + 1) * width - 1;
  const limit = Math.min(rowLast, a);
  if (limit >= end.col) {
    // Past the row's text: only the line's last row ends there.
    if (!lineEnd) return null;
    return { offset: end.byte, line: to.line, col: end.col, row: to.row, goal: g };
  }
  let offset = to.textStart + (limit - to.startCol);
  // The row's last column: its character is taken when the column lies past it on the line's last row.
  if (limit === rowLast && offset + 1 === end.byte && lineEnd && a > limit) offset += 1;
  return { offset, line: to.line, col: to.startCol + (offset - to.textStart), row: to.row, goal: g };
}

/** The arithmetic of a virtual list of rows of known heights. */

/** Rows drawn beyond each edge of the view, so a scroll of a few rows finds them there. */
export const OVERSCAN_ROWS = 12;

/** The top of every row and, last, the height of them all (`rows.length + 1` numbers). */
export function rowOffsets<T>(rows: readonly T[], height: (row: T) => number): Float64Array {
  const tops = new Float64Array(rows.length + 1);
  for (let i = 0; i < rows.length; i++) tops[i + 1] = tops[i] + Math.max(0, height(rows[i]));
  return tops;
}

/** The last row whose top is at or above `y` (0 when none). */
function rowAt(tops: Float64Array, y: number): number {
  let lo = 0;
  let hi = tops.length - 2;
  if (hi < 0) return 0;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (tops[mid] <= y) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

/** The rows drawn, first to last (exclusive): those that meet the view and `OVERSCAN_ROWS` more on each side. */
export function rowsInView(tops: Float64Array, scrollTop: number, viewHeight: number): { first: number; last: number } {
  const count = tops.length - 1;
  if (count <= 0) return { first: 0, last: 0 };
  const first = Math.max(0, rowAt(tops, scrollTop) - OVERSCAN_ROWS);
  const last = Math.min(count, rowAt(tops, scrollTop + Math.max(0, viewHeight)) + 1 + OVERSCAN_ROWS);
  return { first, last };
}

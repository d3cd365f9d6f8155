/**
 * The line marks of the large-file compare's two views: each hunk's lines on one side, found
 * by binary search since a view asks for every row it draws and the hunks may be thousands.
 */
import { kindOf } from "./diff";
import type { BlockKind } from "./diff";

/** [left start line, left line count, right start line, right line count], lines from 0. */
export type HunkRange = [number, number, number, number];

export interface SideRange {
  start: number;
  count: number;
  kind: BlockKind;
  index: number;
}

export interface LineMark {
  /** The kind of the hunk holding the line. */
  kind?: BlockKind;
  current?: boolean;
  /** A hunk with no lines on this side sits just above this line. */
  gapAbove?: BlockKind;
  /** ... or below it, when the line is the side's last. */
  gapBelow?: BlockKind;
}

/** One side's ranges, in the order of their start. */
export function sideRanges(hunks: readonly HunkRange[], side: "left" | "right"): SideRange[] {
  return hunks.map((h, index) => ({
    start: side === "left" ? h[0] : h[2],
    count: side === "left" ? h[1] : h[3],
    kind: kindOf(h[1], h[3]),
    index,
  }));
}

/** The number of ranges starting at or before `line`. */
function upperBound(ranges: readonly SideRange[], line: number): number {
  let lo = 0;
  let hi = ranges.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (ranges[mid].start <= line) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/** How `line` of a side with `lineCount` lines is marked; null for an unmarked line. */
export function lineMark(ranges: readonly SideRange[], line: number, current: number, lineCount: number): LineMark | null {
  const mark: LineMark = {};
  const upper = upperBound(ranges, line);
  for (let i = upper - 1; i >= 0; i--) {
    const r = ranges[i];
    if (r.count > 0) {
      if (line < r.start + r.count) {
        mark.kind = r.kind;
        if (r.index === current) mark.current = true;
      }
      if (r.start < line) break;
    } else if (r.start === line) {
      mark.gapAbove = r.kind === "removed" ? "removed" : "added";
    } else break;
  }
  const last = ranges[ranges.length - 1];
  if (last && last.count === 0 && last.start >= lineCount && line === lineCount - 1) mark.gapBelow = last.kind === "removed" ? "removed" : "added";
  return mark.kind || mark.gapAbove || mark.gapBelow ? mark : null;
}

/** The classes of a drawn row: the scheme's diff colours, the current block and the gaps. */
export function markClasses(mark: LineMark | null, side: "left" | "right", firstRow: boolean): string | undefined {
  if (!mark) return undefined;
  const out: string[] = [];
  if (mark.kind === "changed") out.push(side === "left" ? "diff--changed-left" : "diff--changed-right");
  else if (mark.kind) out.push(`diff--${mark.kind}`);
  if (mark.current) out.push("lcmp__current");
  if (mark.gapAbove && firstRow) out.push("lcmp__gapAbove", `lcmp__gap--${mark.gapAbove}`);
  if (mark.gapBelow) out.push("lcmp__gapBelow", `lcmp__gap--${mark.gapBelow}`);
  return out.length > 0 ? out.join(" ") : undefined;
}

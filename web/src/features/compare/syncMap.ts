/**
 * The synced groups' pure side: each block's lines on both sides, and the partner line of a
 * pane's top line in the other pane, by the differences ("aligned") or by number ("line").
 */
import { lineStarts, linesOf } from "./diff";

/** A block's lines from 0 on each side; a count of 0 sits before its `from` line. */
export interface SyncBlock {
  aFrom: number;
  aCount: number;
  bFrom: number;
  bCount: number;
}

/** The blocks of changes given in offsets of the two texts. */
export function syncBlocks(a: string, b: string, chunks: readonly { fromA: number; toA: number; fromB: number; toB: number }[]): SyncBlock[] {
  const sa = lineStarts(a);
  const sb = lineStarts(b);
  return chunks.map((c) => {
    const la = linesOf(sa, c.fromA, c.toA);
    const lb = linesOf(sb, c.fromB, c.toB);
    return { aFrom: la.first - 1, aCount: la.count, bFrom: lb.first - 1, bCount: lb.count };
  });
}

/** The line of the other side that stands beside `line` (from 0) of side `from`. */
export function partnerLine(blocks: readonly SyncBlock[], line: number, from: "a" | "b", mode: "aligned" | "line", otherLines: number): number {
  const clamp = (n: number) => Math.max(0, Math.min(n, Math.max(otherLines - 1, 0)));
  if (mode === "line") return clamp(line);
  let shift = 0;
  for (const k of blocks) {
    const mine = from === "a" ? { at: k.aFrom, n: k.aCount } : { at: k.bFrom, n: k.bCount };
    const theirs = from === "a" ? { at: k.bFrom, n: k.bCount } : { at: k.aFrom, n: k.aCount };
    if (line < mine.at) break;
    if (mine.n > 0 && line < mine.at + mine.n) return clamp(theirs.at + Math.min(line - mine.at, Math.max(theirs.n - 1, 0)));
    shift += theirs.n - mine.n;
  }
  return clamp(line + shift);
}

/** How many spacer lines a side needs under each block in aligned mode: the other side's surplus. */
export function spacerLines(k: SyncBlock, side: "a" | "b"): number {
  const mine = side === "a" ? k.aCount : k.bCount;
  const theirs = side === "a" ? k.bCount : k.aCount;
  return Math.max(0, theirs - mine);
}

/** At most this many blocks get a mark on a pane's ruler. */
export const RULER_MARKS = 2000;

/** Ruler marks of blocks spanning `top` to `bottom` pixels: percentages of the content height. */
export function rulerMarks<T extends { top: number; bottom: number }>(spans: readonly T[], contentHeight: number): (Omit<T, "top" | "bottom"> & { top: number; height: number })[] {
  const h = contentHeight > 0 ? contentHeight : 1;
  return spans.slice(0, RULER_MARKS).map(({ top, bottom, ...rest }) => ({
    ...rest,
    top: Math.min(100, (Math.max(0, top) / h) * 100),
    height: (Math.max(0, bottom - top) / h) * 100,
  }));
}

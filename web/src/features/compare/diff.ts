/**
 * The compare views' pure logic: line ranges, block statistics, a block as a patch, the hunk labels of the large-file list
 * and the tab titles. No DOM, no backend.
 */

export interface IgnoreOptions {
  ignoreTrim: boolean;
  ignoreAllSpace: boolean;
  ignoreCase: boolean;
}

export const NO_IGNORE: IgnoreOptions = { ignoreTrim: false, ignoreAllSpace: false, ignoreCase: false };

/** The offsets where each line starts; a text of n line feeds has n + 1 lines. */
export function lineStarts(text: string): number[] {
  const starts = [0];
  for (let i = text.indexOf("\n"); i !== -1; i = text.indexOf("\n", i + 1)) starts.push(i + 1);
  return starts;
}

/** A block's two ranges, in offsets of the left and the right text. */
export interface BlockRange {
  fromA: number;
  toA: number;
  fromB: number;
  toB: number;
}

/** The lines of a range, from 1: an empty range counts 0 and sits on the line of its start. */
export function linesOf(starts: readonly number[], from: number, to: number): { first: number; count: number } {
  const lineAt = (pos: number) => {
    let lo = 0;
    let hi = starts.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (starts[mid] <= pos) lo = mid;
      else hi = mid - 1;
    }
    return lo + 1;
  };
  const first = lineAt(from);
  if (to <= from) return { first, count: 0 };
  return { first, count: lineAt(to - 1) - first + 1 };
}

export type BlockKind = "added" | "removed" | "changed";

export function kindOf(leftLines: number, rightLines: number): BlockKind {
  if (leftLines === 0) return "added";
  if (rightLines === 0) return "removed";
  return "changed";
}

export interface Statistics {
  blocks: number;
  added: number;
  removed: number;
  changed: number;
}

/** Counts over blocks given as [left lines, right lines]. */
export function statistics(blocks: readonly (readonly [number, number])[]): Statistics {
  const s: Statistics = { blocks: blocks.length, added: 0, removed: 0, changed: 0 };
  for (const [a, b] of blocks) {
    const both = Math.min(a, b);
    s.changed += both;
    s.added += b - both;
    s.removed += a - both;
  }
  return s;
}

function patchRange(first: number, count: number): string {
  if (count === 0) return `${first - 1},0`;
  if (count === 1) return `${first}`;
  return `${first},${count}`;
}

/** The lines of a text slice without its final line feed; an empty slice has none. */
function sliceLines(text: string, from: number, to: number): string[] {
  if (to <= from) return [];
  let s = text.slice(from, to);
  if (s.endsWith("\n")) s = s.slice(0, -1);
  return s.split("\n");
}

/** One block as a unified-diff hunk: "@@ -l +r @@", the left lines with "-", the right with "+". */
export function blockPatch(a: string, b: string, block: BlockRange): string {
  const la = linesOf(lineStarts(a), block.fromA, block.toA);
  const lb = linesOf(lineStarts(b), block.fromB, block.toB);
  const lines = [`@@ -${patchRange(la.first, la.count)} +${patchRange(lb.first, lb.count)} @@`];
  for (const l of sliceLines(a, block.fromA, block.toA)) lines.push(`-${l}`);
  for (const l of sliceLines(b, block.fromB, block.toB)) lines.push(`+${l}`);
  return `${lines.join("\n")}\n`;
}

/** A large-file hunk's range for the list: "·" for no lines, "13" for one, "13–15" for more (from 0 in, from 1 out). */
export function hunkRangeLabel(start: number, count: number, format: (n: number) => string = String): string {
  if (count === 0) return "·";
  if (count === 1) return format(start + 1);
  return `${format(start + 1)}–${format(start + count)}`;
}

/** The next block (first starting after `pos`, wrapping) or previous (last starting before, wrapping); -1 without blocks. */
export function stepBlock(starts: readonly number[], pos: number, forward: boolean): number {
  if (starts.length === 0) return -1;
  if (forward) {
    const i = starts.findIndex((s) => s > pos);
    return i === -1 ? 0 : i;
  }
  for (let i = starts.length - 1; i >= 0; i--) if (starts[i] < pos) return i;
  return starts.length - 1;
}

/** Cycles through `count` hunks from `current` (-1 for none: both ways go to the first). */
export function cycleHunk(current: number, count: number, forward: boolean): number {
  if (count === 0) return -1;
  if (current < 0) return 0;
  return (current + (forward ? 1 : count - 1)) % count;
}

function components(path: string): string[] {
  return path.split(/[\\/]+/).filter((c) => c !== "");
}

/** Captions for two sides of the same name: the first pair of components from the end that differ (case ignored), else the paths. */
export function captionsFor(left: string, right: string): [string, string] {
  const a = components(left);
  const b = components(right);
  for (let i = 1; i <= Math.min(a.length, b.length); i++) {
    const x = a[a.length - i];
    const y = b[b.length - i];
    if (x.toLowerCase() !== y.toLowerCase()) return [x, y];
  }
  return [left, right];
}

/** The compare tab's title: one name (with the captions when given) or both names. */
export function compareTitle(leftName: string, rightName: string, captions: [string, string] | null): string {
  if (leftName === rightName) return captions ? `${leftName} (${captions[0]} ↔ ${captions[1]})` : leftName;
  return `${leftName} ↔ ${rightName}`;
}

/** Folder names that can be skipped by name: no glob characters, no separators. */
export function plainNames(patterns: unknown): string[] {
  if (!Array.isArray(patterns)) return [];
  return patterns.filter((p): p is string => typeof p === "string" && p !== "" && !/[*?[/\\]/.test(p));
}

/** The status text of a compare: "Identical" without blocks, else the block, the count and the statistics. */
export function compareStatusText(s: Statistics, current: number, t: (key: string, values?: Record<string, unknown>) => string, format: (n: number) => string = String): string {
  if (s.blocks === 0) return t("compare.identicalShort");
  return t("compare.status", {
    n: current >= 0 ? format(current + 1) : "–",
    total: format(s.blocks),
    added: format(s.added),
    removed: format(s.removed),
    changed: format(s.changed),
  });
}

import { describe, expect, it } from "vitest";
import { lineStarts } from "./diff";
import { RULER_MARKS, partnerLine, rulerMarks, spacerLines, syncBlocks } from "./syncMap";

const lines = (n: number, f: (i: number) => string) => Array.from({ length: n }, (_, i) => f(i)).join("\n") + "\n";

describe("synced groups", () => {
  // 2 lines against 5 at line 10 (from 0), then the same lines again.
  const a = lines(30, (i) => (i === 10 || i === 11 ? `a-only ${i}` : `same ${i < 10 ? i : i + 3}`));
  const b = lines(33, (i) => (i >= 10 && i < 15 ? `b-only ${i}` : `same ${i < 10 ? i : i}`));
  // The merge package's chunk of the two texts: whole lines, with their line feeds.
  const sa = lineStarts(a);
  const sb = lineStarts(b);
  const blocks = syncBlocks(a, b, [{ fromA: sa[10], toA: sa[12], fromB: sb[10], toB: sb[15] }]);

  it("finds the block of 2 lines against 5 and puts 3 spacer lines under the shorter side", () => {
    expect(blocks).toEqual([{ aFrom: 10, aCount: 2, bFrom: 10, bCount: 5 }]);
    expect(spacerLines(blocks[0], "a")).toBe(3);
    expect(spacerLines(blocks[0], "b")).toBe(0);
  });

  it.each([
    ["before the block", 5, "a", 5],
    ["inside the block, its first line", 10, "a", 10],
    ["inside the block, its last line", 11, "a", 11],
    ["after the block, kept level", 12, "a", 15],
    ["after the block, from the longer side", 15, "b", 12],
    ["inside the longer side past the shorter's end", 14, "b", 11],
    ["clamped to the other document", 40, "a", 33],
  ] as const)("aligned: %s", (_n, line, from, want) => {
    expect(partnerLine(blocks, line, from, "aligned", from === "a" ? 34 : 31)).toBe(want);
  });

  it("by line: line 100 scrolls to line 100, clamped to the other document", () => {
    expect(partnerLine(blocks, 100, "a", "line", 200)).toBe(100);
    expect(partnerLine(blocks, 100, "a", "line", 50)).toBe(49);
  });

  it("places ruler marks by the blocks' lines as percentages of the content height, the first 2,000 only", () => {
    expect(rulerMarks([{ top: 100, bottom: 150, index: 0 }, { top: 400, bottom: 400, index: 1 }], 1000)).toEqual([
      { index: 0, top: 10, height: 5 },
      { index: 1, top: 40, height: 0 },
    ]);
    const many = Array.from({ length: 2500 }, (_, i) => ({ top: i, bottom: i + 1, index: i }));
    const marks = rulerMarks(many, 2500);
    expect(marks).toHaveLength(RULER_MARKS);
    expect(marks[RULER_MARKS - 1].index).toBe(1999);
    // An empty editor measures no height: no division by zero.
    expect(rulerMarks([{ top: 0, bottom: 0, index: 0 }], 0)).toEqual([{ index: 0, top: 0, height: 0 }]);
  });
});

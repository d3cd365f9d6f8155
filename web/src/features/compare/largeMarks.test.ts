import { describe, expect, it } from "vitest";
import { lineMark, markClasses, sideRanges } from "./largeMarks";
import type { HunkRange } from "./largeMarks";

// Left 20 lines, right 23: lines 13–15 added on the right after left line 10, line 3 changed,
// the last two left lines removed (the right side then has nothing after its line 23).
const hunks: HunkRange[] = [
  [2, 1, 2, 1],
  [10, 0, 12, 3],
  [18, 2, 23, 0],
];

describe("the marks of the large-file compare's views", () => {
  const left = sideRanges(hunks, "left");
  const right = sideRanges(hunks, "right");
  it.each([
    ["left", 2, -1, { kind: "changed" }],
    ["left", 2, 0, { kind: "changed", current: true }],
    ["left", 3, 0, null],
    ["left", 9, -1, null],
    ["left", 10, -1, { gapAbove: "added" }],
    ["left", 18, -1, { kind: "removed" }],
    ["left", 19, 2, { kind: "removed", current: true }],
    ["right", 11, -1, null],
    ["right", 12, 1, { kind: "added", current: true }],
    ["right", 14, -1, { kind: "added" }],
    ["right", 15, -1, null],
    ["right", 21, -1, null],
    ["right", 22, -1, { gapBelow: "removed" }],
  ] as const)("%s line %i with block %i current", (side, line, current, want) => {
    const got = side === "left" ? lineMark(left, line, current, 20) : lineMark(right, line, current, 23);
    expect(got).toEqual(want);
  });

  it("finds the hunk among many by its start", () => {
    const many: HunkRange[] = Array.from({ length: 5000 }, (_, i) => [i * 10, 2, i * 10, i % 2 === 0 ? 0 : 2]);
    const ranges = sideRanges(many, "right");
    expect(lineMark(ranges, 30011, -1, 50000)).toEqual({ kind: "changed" });
    expect(lineMark(ranges, 30012, -1, 50000)).toBeNull();
    expect(lineMark(ranges, 30001, -1, 50000)).toBeNull();
    expect(lineMark(ranges, 40000, -1, 50000)).toEqual({ gapAbove: "removed" });
    expect(lineMark(sideRanges([], "left"), 0, -1, 1)).toBeNull();
  });

  it.each([
    [null, "left", true, undefined],
    [{ kind: "changed" }, "left", true, "diff--changed-left"],
    [{ kind: "changed", current: true }, "right", true, "diff--changed-right lcmp__current"],
    [{ kind: "added" }, "right", false, "diff--added"],
    [{ gapAbove: "added" }, "left", true, "lcmp__gapAbove lcmp__gap--added"],
    [{ gapAbove: "added" }, "left", false, undefined],
    [{ kind: "removed", gapBelow: "removed" }, "left", false, "diff--removed lcmp__gapBelow lcmp__gap--removed"],
  ] as const)("classes of %j on the %s side (first row %s)", (mark, side, first, want) => {
    expect(markClasses(mark, side, first)).toBe(want);
  });
});

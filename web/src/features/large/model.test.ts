import { describe, expect, it } from "vitest";
import {
  columnOfOffset,
  estimatedLines,
  indexPercent,
  mergeSelections,
  offsetAtColumn,
  parseLineTarget,
  planReplace,
  rowEnd,
  rowHolds,
  rowSegments,
  type ViewportRow,
} from "./model";

// "a\tb中é" with tab width 4: a (1 col), tab (3 cols, 3 spaces), b, 中 (3 bytes, 2 cols), e + U+0301.
const row: ViewportRow = {
  line: 0,
  row: 0,
  start: 0,
  text: "a   b中é",
  textStart: 0,
  startCol: 0,
  runs: [
    [1, 1, 1, 1],
    [1, 1, 3, 3],
    [1, 1, 1, 1],
    [1, 3, 1, 2],
    [1, 1, 1, 1],
    [1, 2, 1, 0],
  ],
  firstCol: 0,
  width: 8,
  byteLen: 9,
  moreLeft: false,
  moreRight: false,
  wide: [5],
  highlights: [],
};

describe("row geometry", () => {
  it("maps offsets to columns and back", () => {
    expect(rowEnd(row)).toEqual({ byte: 9, col: 8 });
    expect([0, 1, 2, 3, 4, 5, 6, 7, 9].map((o) => columnOfOffset(row, o))).toEqual([0, 1, 4, 5, 5, 5, 7, 8, 8]);
    expect(columnOfOffset(row, 10)).toBeNull();
    // A click past the middle of a character goes after it; a combining mark stays with its letter.
    expect(offsetAtColumn(row, 0.4)).toBe(0);
    expect(offsetAtColumn(row, 0.6)).toBe(1);
    expect(offsetAtColumn(row, 2.4)).toBe(1);
    expect(offsetAtColumn(row, 3)).toBe(2);
    expect(offsetAtColumn(row, 6.5)).toBe(6);
    expect(offsetAtColumn(row, 7.7)).toBe(9);
    expect(offsetAtColumn(row, 50)).toBe(9);
  });
  it("holds the end of a wrapped row only on the line's last row", () => {
    expect(rowHolds(row, 9, true)).toBe(true);
    expect(rowHolds(row, 9, false)).toBe(false);
    expect(rowHolds(row, 0, false)).toBe(true);
  });
  it("splits out the wide characters", () => {
    expect(rowSegments(row)).toEqual([
      { text: "a   b", wide: false },
      { text: "中", wide: true },
      { text: "é", wide: false },
    ]);
  });
});

describe("selections", () => {
  it("merges overlapping selections and equal carets, keeping the primary", () => {
    const merged = mergeSelections(
      [
        { anchor: 10, head: 10 },
        { anchor: 2, head: 5 },
        { anchor: 4, head: 8 },
        { anchor: 10, head: 10 },
        { anchor: 20, head: 15 },
      ],
      4,
    );
    expect(merged.sels).toEqual([
      { anchor: 2, head: 8 },
      { anchor: 10, head: 10 },
      { anchor: 20, head: 15 },
    ]);
    expect(merged.primary).toBe(2);
  });
  it("plans typing last first and moves the carets by what came before", () => {
    const plan = planReplace(
      [
        { anchor: 1, head: 1 },
        { anchor: 5, head: 3 },
        { anchor: 9, head: 9 },
      ],
      "é",
      "utf-8",
    );
    expect(plan.ops.map((o) => [o.start, o.end])).toEqual([
      [9, 9],
      [3, 5],
      [1, 1],
    ]);
    expect(plan.carets).toEqual([3, 7, 13]);
    expect(planReplace([{ anchor: 0, head: 0 }], "é", "windows-1252").carets).toEqual([1]);
  });
});

describe("estimates", () => {
  const status = { totalBytes: 1000, scannedBytes: 250, knownLines: 10, lineCount: null, longestLine: 0, indexMemory: 0, complete: false, error: null };
  it("estimates the lines from the part scanned so far", () => {
    expect(estimatedLines(status)).toBe(40);
    expect(estimatedLines({ ...status, complete: true, lineCount: 37, scannedBytes: 1000, knownLines: 37 })).toBe(37);
    expect(indexPercent(status)).toBe(25);
    expect(indexPercent({ ...status, totalBytes: 0 })).toBe(100);
  });
  it("reads line targets", () => {
    expect(parseLineTarget("12")).toEqual({ line: 12, col: 1 });
    expect(parseLineTarget(" 12:5 ")).toEqual({ line: 12, col: 5 });
    expect(parseLineTarget("0")).toBeNull();
    expect(parseLineTarget("x")).toBeNull();
  });
});

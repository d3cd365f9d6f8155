import { describe, expect, it } from "vitest";
import { OVERSCAN_ROWS, rowOffsets, rowsInView } from "./virtualRows";

// A find result's shape: a file head of 24 pixels, then its matches of 22.
const rows = Array.from({ length: 20000 }, (_, i) => (i % 50 === 0 ? 24 : 22));
const tops = rowOffsets(rows, (h) => h);

describe("a virtual list of rows of known heights", () => {
  it("places every row under the one before it", () => {
    expect(tops[0]).toBe(0);
    expect(tops[1]).toBe(24);
    expect(tops[2]).toBe(46);
    expect(tops[rows.length]).toBe(rows.reduce((a, b) => a + b, 0));
  });

  it.each([
    ["at the top", 0, 300],
    ["inside a row", 24 * 7 + 22 * 300 + 5, 300],
    ["at the end", tops[rows.length] - 300, 300],
    ["past the end", tops[rows.length] + 1000, 300],
  ])("draws the rows that meet the view %s, and a few more", (_, scroll, height) => {
    const { first, last } = rowsInView(tops, scroll, height);
    expect(last - first).toBeLessThanOrEqual(Math.ceil(height / 22) + 2 + 2 * OVERSCAN_ROWS);
    for (let i = 0; i < rows.length; i++) {
      const meets = tops[i + 1] > scroll && tops[i] < scroll + height;
      if (meets) expect(i >= first && i < last, `row ${i}`).toBe(true);
    }
  });

  it("draws nothing of an empty list, and all of a short one", () => {
    expect(rowsInView(rowOffsets([], () => 1), 0, 300)).toEqual({ first: 0, last: 0 });
    expect(rowsInView(rowOffsets([24, 22, 22], (h) => h), 0, 300)).toEqual({ first: 0, last: 3 });
  });
});

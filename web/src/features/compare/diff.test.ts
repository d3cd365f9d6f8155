import { describe, expect, it } from "vitest";
import { MAX_DISTINCT_LINES, lineNormalisedDiff } from "./lineDiff";
import {
  blockPatch,
  compareStatusText,
  captionsFor,
  compareTitle,
  cycleHunk,
  hunkRangeLabel,
  lineStarts,
  linesOf,
  plainNames,
  statistics,
  stepBlock,
} from "./diff";
import type { IgnoreOptions } from "./diff";

const opts = (o: Partial<IgnoreOptions>): IgnoreOptions => ({ ignoreTrim: false, ignoreAllSpace: false, ignoreCase: false, ...o });

describe("lineNormalisedDiff", () => {
  it.each([
    ["indentation, trim", "a\n  b\nc\n", "a\n\tb  \nc\n", opts({ ignoreTrim: true }), 0],
    ["indentation, all space", "a\n  b\nc\n", "a\nb\nc\n", opts({ ignoreAllSpace: true }), 0],
    ["inner spaces, all space", "f(a, b)\n", "f(a,b)\n", opts({ ignoreAllSpace: true }), 0],
    ["inner spaces, trim only", "f(a, b)\n", "f(a,b)\n", opts({ ignoreTrim: true }), 1],
    ["indentation, none", "a\n  b\nc\n", "a\nb\nc\n", opts({}), 1],
    ["case, ignored", "A\nx\n", "a\nx\n", opts({ ignoreCase: true }), 0],
    ["case, not ignored", "A\nx\n", "a\nx\n", opts({}), 1],
    ["the last line keeps no line feed in its key", "a\nb", "a\nb\n", opts({}), 1],
  ])("%s", (_name, a, b, o, changes) => {
    expect(lineNormalisedDiff(a, b, o).length).toBe(changes);
  });

  it("maps a changed line back to offsets and refines it by characters", () => {
    const a = "one\ntwo\nthree\n";
    const b = "one\ntwX\nthree\n";
    const c = lineNormalisedDiff(a, b);
    expect(c.map((x) => [x.fromA, x.toA, x.fromB, x.toB])).toEqual([[6, 7, 6, 7]]);
  });

  it("keeps a one-sided change whole, ending at the text's end past the last line", () => {
    const c = lineNormalisedDiff("a\n", "a\nb\nc");
    expect(c.map((x) => [x.fromA, x.toA, x.fromB, x.toB])).toEqual([[2, 2, 2, 5]]);
  });

  it("falls back to a character diff past the distinct-line limit, still correct", () => {
    const lines = Array.from({ length: MAX_DISTINCT_LINES + 10 }, (_, i) => `line ${i}`);
    const a = lines.join("\n");
    const b = [...lines.slice(0, 5), "inserted", ...lines.slice(5)].join("\n");
    const changes = lineNormalisedDiff(a, b, opts({ ignoreCase: true }));
    // The raw diff sees the inserted text exactly; it ignores nothing.
    const added = changes.reduce((n, c) => n + (c.toB - c.fromB) - (c.toA - c.fromA), 0);
    expect(added).toBe("inserted\n".length);
    expect(lineNormalisedDiff("A\n".repeat(3), "a\n".repeat(3), opts({ ignoreCase: true }))).toHaveLength(0);
  });

  it("codes exactly the limit of distinct lines without falling back", () => {
    const lines = Array.from({ length: MAX_DISTINCT_LINES }, (_, i) => `l${i}`);
    const a = lines.join("\n");
    expect(lineNormalisedDiff(a, a.toUpperCase(), opts({ ignoreCase: true }))).toHaveLength(0);
  });
});

describe("line ranges, statistics and patches", () => {
  it.each([
    ["empty range sits on its line", "a\nb\nc\n", 2, 2, { first: 2, count: 0 }],
    ["one line with its line feed", "a\nb\nc\n", 2, 4, { first: 2, count: 1 }],
    ["two lines", "a\nb\nc\n", 0, 4, { first: 1, count: 2 }],
    ["last line without line feed", "a\nb", 2, 3, { first: 2, count: 1 }],
  ])("%s", (_n, text, from, to, want) => {
    expect(linesOf(lineStarts(text), from, to)).toEqual(want);
  });

  it("counts 3 left lines against 5 right lines as 3 changed and 2 added", () => {
    expect(statistics([[3, 5], [0, 2], [4, 0]])).toEqual({ blocks: 3, changed: 3, added: 4, removed: 4 });
  });

  it("writes a line added after line 4 as -4,0 +5", () => {
    const a = "1\n2\n3\n4\n5\n";
    const b = "1\n2\n3\n4\nnew\n5\n";
    expect(blockPatch(a, b, { fromA: 8, toA: 8, fromB: 8, toB: 12 })).toBe("@@ -4,0 +5 @@\n+new\n");
  });

  it("writes a changed stretch with counts", () => {
    const a = "x\ny\nz\n";
    const b = "x\nY\nZ\nW\n";
    expect(blockPatch(a, b, { fromA: 2, toA: 6, fromB: 2, toB: 8 })).toBe("@@ -2,2 +2,3 @@\n-y\n-z\n+Y\n+Z\n+W\n");
  });

  it.each([
    [10, 0, "·"],
    [12, 3, "13–15"],
    [4, 1, "5"],
  ])("labels the hunk range %i,%i as %s", (start, count, want) => {
    expect(hunkRangeLabel(start, count)).toBe(want);
  });
});

describe("navigation", () => {
  it.each([
    [[10, 20, 30], 15, true, 1],
    [[10, 20, 30], 30, true, 0],
    [[10, 20, 30], 15, false, 0],
    [[10, 20, 30], 10, false, 2],
    [[], 0, true, -1],
  ])("stepBlock(%j, %i, %s) = %i", (starts, pos, fwd, want) => {
    expect(stepBlock(starts, pos, fwd)).toBe(want);
  });

  it.each([
    [-1, 7, true, 0],
    [-1, 7, false, 0],
    [6, 7, true, 0],
    [0, 7, false, 6],
    [0, 0, true, -1],
  ])("cycleHunk(%i of %i, %s) = %i", (cur, n, fwd, want) => {
    expect(cycleHunk(cur, n, fwd)).toBe(want);
  });
});

describe("titles and skip names", () => {
  it("titles two index.php of a/src and b/src", () => {
    const caps = captionsFor("/w/a/src/index.php", "/w/b/src/index.php");
    expect(caps).toEqual(["a", "b"]);
    expect(compareTitle("index.php", "index.php", caps)).toBe("index.php (a ↔ b)");
  });

  it("falls back to the paths when only case differs, and joins two names", () => {
    expect(captionsFor("/x/A/f", "/x/a/f")).toEqual(["/x/A/f", "/x/a/f"]);
    expect(compareTitle("a.txt", "b.txt", null)).toBe("a.txt ↔ b.txt");
  });

  it("sends plain names only", () => {
    expect(plainNames(["vendor", "*.log", "a/b", "x?", "[ab]", "c\\d", "", 3, ".git"])).toEqual(["vendor", ".git"]);
  });
});

describe("status texts", () => {
  const t = (key: string, v?: Record<string, unknown>) => (v ? `${key} ${JSON.stringify(v)}` : key);
  it.each([
    [{ blocks: 0, added: 0, removed: 0, changed: 0 }, -1, "compare.identicalShort"],
    [{ blocks: 3, added: 2, removed: 1, changed: 4 }, -1, 'compare.status {"n":"–","total":"3","added":"2","removed":"1","changed":"4"}'],
    [{ blocks: 3, added: 2, removed: 1, changed: 4 }, 0, 'compare.status {"n":"1","total":"3","added":"2","removed":"1","changed":"4"}'],
  ])("%j at block %i", (s, current, want) => {
    expect(compareStatusText(s, current, t)).toBe(want);
  });
});

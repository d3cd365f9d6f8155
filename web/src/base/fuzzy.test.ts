import { describe, expect, it } from "vitest";
import { fuzzyMatch, rankItems } from "./fuzzy";

describe("fuzzy matching", () => {
  it("matches an empty query with nothing marked", () => {
    expect(fuzzyMatch("", "anything")).toEqual({ score: 0, marks: [] });
  });

  it.each([
    // g at 0 (1+6), f at 6 (1+6): 14 − 0.02×11 − 0 = 13.78
    ["gf", "Go to file…", 13.78, [0, 6]],
    // a run: a(1+6) b(1+4) c(1+4) + 10 for the run − 0.06
    ["abc", "abc", 26.94, [0, 1, 2]],
    // camel case: the upper-case letter after a lower one starts a word
    ["fb", "fooBar", 13.88, [0, 3]],
    // greedy: the first l (2), then the o (4), so not adjacent; the text holds "lo" as a run
    ["lo", "hello", 1 + 1 + 10 - 0.1 - 0.2, [2, 4]],
  ])("%j in %j scores %d", (query, text, score, marks) => {
    const m = fuzzyMatch(query, text)!;
    expect(m.marks).toEqual(marks);
    expect(m.score).toBeCloseTo(score, 6);
  });

  it("is greedy and fails when a character is missing", () => {
    expect(fuzzyMatch("xz", "xyz")!.marks).toEqual([0, 2]);
    expect(fuzzyMatch("zx", "xyz")).toBeNull();
    expect(fuzzyMatch("abcd", "abc")).toBeNull();
  });

  it("ignores case but word starts follow the text as written", () => {
    expect(fuzzyMatch("GF", "go-file")!.marks).toEqual([0, 3]);
    // ABC: no upper letter follows a lower one, so only the first is a word start
    expect(fuzzyMatch("b", "ABC")!.score).toBeCloseTo(1 + 10 - 0.06 - 0.1, 6);
  });
});

describe("ranking a list", () => {
  const titles = ["Go to line", "Go to file…", "Toggle fold", "Reformat", "Configure fonts"];
  const fields = (t: string) => ({ label: t });

  it("ranks the commands whose g and f start words first", () => {
    const ranked = rankItems(titles, "gf", fields).map((r) => r.item);
    expect(ranked).toEqual(["Go to file…", "Toggle fold", "Configure fonts"]);
  });

  it("puts a tab above a recent file that matches equally (+5)", () => {
    const items = [
      { label: "main.ts", tab: false },
      { label: "main.ts", tab: true },
    ];
    const ranked = rankItems(items, "main", (i) => ({ label: i.label, bonus: i.tab ? 5 : 0 }));
    expect(ranked.map((r) => r.item.tab)).toEqual([true, false]);
  });

  it("falls back to the detail without marks, and keeps source order among equal scores", () => {
    const items = [
      { label: "index.ts", detail: "/srv/alpha/index.ts" },
      { label: "one.ts", detail: "/srv/alpha/one.ts" },
      { label: "two.ts", detail: "/srv/alpha/two.ts" },
    ];
    const ranked = rankItems(items, "alpha", (i) => i);
    // shorter details score higher; only the details matched, so nothing is marked
    expect(ranked.map((r) => r.item.label)).toEqual(["one.ts", "two.ts", "index.ts"]);
    expect(ranked.every((r) => r.marks.length === 0)).toBe(true);
    const equal = rankItems(["b1", "a1", "c1"], "1", (t) => ({ label: t })).map((r) => r.item);
    expect(equal).toEqual(["b1", "a1", "c1"]);
  });

  it("keeps the first items in order for an empty query, up to the limit", () => {
    expect(rankItems(titles, "", fields, 2).map((r) => r.item)).toEqual(["Go to line", "Go to file…"]);
  });
});

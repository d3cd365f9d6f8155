import { describe, expect, it } from "vitest";
import { buildRequest, linePieces, matchColumn, parseMasks, previewLines, sortMatches, summaryText, type FindMatch } from "./logic";

const match = (path: string, line: number, text = "x", ranges: [number, number][] = [[0, 1]], offset = 0): FindMatch => ({ path, line, text, ranges, offset });

describe("the find request", () => {
  it("splits masks at commas and semicolons, trimmed, empty pieces dropped", () => {
    expect(parseMasks("*.php; -vendor/ ,")).toEqual(["*.php", "-vendor/"]);
    expect(parseMasks("  ")).toEqual([]);
  });

  it("carries the form, the roots, the filters and the limits", () => {
    const filters = { showHidden: true, folderExcludes: [".git", "vendor"], fileExcludes: [], useGitignore: true };
    expect(buildRequest({ pattern: "a", regex: true, caseSensitive: false, wholeWord: true, masks: "*.ts" }, ["/p"], filters, 32)).toEqual({
      pattern: "a",
      regex: true,
      caseSensitive: false,
      wholeWord: true,
      masks: ["*.ts"],
      roots: ["/p"],
      filters,
      maxResults: 5000,
      maxFileSize: 33554432,
    });
  });
});

describe("the results", () => {
  it("sort by path, then by line", () => {
    const sorted = sortMatches([match("/p/b.txt", 2), match("/p/a.txt", 9), match("/p/b.txt", 1), match("/p/a.txt", 3)]);
    expect(sorted.map((m) => `${m.path}:${m.line}`)).toEqual(["/p/a.txt:3", "/p/a.txt:9", "/p/b.txt:1", "/p/b.txt:2"]);
  });

  const plural = (n: number, one: string, other: string) => `${n} ${n === 1 ? one : other}`;
  const word = (k: string) => `<${k}>`;
  const tally = { files: null, lines: null, truncated: false, running: false, error: null };

  it.each([
    ["nothing without a pattern", "", tally, [], ""],
    ["the error when there is one", "a", { ...tally, error: "bad regex" }, [], "bad regex"],
    ["the counts received while running", "a", { ...tally, running: true }, [match("/a", 1), match("/a", 2), match("/b", 1)], "3 find.lines.other <find.in> 2 find.files.other…"],
    ["the reported counts and the cut note", "a", { ...tally, files: 1, lines: 1, truncated: true }, [], "1 find.lines.one <find.in> 1 find.files.one (<find.truncated>)"],
  ])("summarise: %s", (_, pattern, t, results, expected) => {
    expect(summaryText(pattern, t, results, plural, word)).toBe(expected);
  });

  it("show the line without its leading blanks and its hits in pieces", () => {
    const m = match("/a", 1, "    let foo = foo2;", [[8, 11], [14, 17]]);
    expect(linePieces(m)).toEqual([
      { text: "let ", hit: false },
      { text: "foo", hit: true },
      { text: " = ", hit: false },
      { text: "foo", hit: true },
      { text: "2;", hit: false },
    ]);
    expect(matchColumn({ ...m, offset: 100 })).toBe(109);
  });

  it("preview five lines around the match, split at any line break", () => {
    const text = Array.from({ length: 20 }, (_, i) => `l${i + 1}`).join("\r\n");
    expect(previewLines(text, 3).map((l) => l.number)).toEqual([1, 2, 3, 4, 5, 6, 7, 8]);
    expect(previewLines("a\rb\nc", 2)).toEqual([
      { number: 1, text: "a" },
      { number: 2, text: "b" },
      { number: 3, text: "c" },
    ]);
  });
});

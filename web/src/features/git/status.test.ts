import { describe, expect, it } from "vitest";
import { STATUS_SLICE, repoFromStatus, repoFromStatusSliced } from "./logic";
import type { GitStatusAnswer } from "./logic";
import { OVERSCAN, listWindow } from "./viewport";

const answer = (files: [string, string][], more: Partial<GitStatusAnswer> = {}): GitStatusAnswer => ({
  top: "/w/app/",
  branch: "main",
  files,
  bare: false,
  upstream: null,
  ahead: 0,
  behind: 0,
  ...more,
});

// A repository after a mass reformat, with names that are also patterns.
const MANY: [string, string][] = [
  ["a?b.txt", " M"],
  ["axb.txt", " M"],
  ["r1.txt", " M"],
  ["r[1].txt", " M"],
  ...Array.from({ length: 12000 }, (_, i): [string, string] => [`src/d${i % 40}/f${i}.ts`, " M"]),
  ["build/", "!!"],
];

describe("a status read again", () => {
  it("gives the repository itself back when nothing changed", () => {
    const first = repoFromStatus(answer(MANY));
    expect(repoFromStatus(answer(MANY.map(([r, c]) => [r, c])), false, first)).toBe(first);
  });

  it.each([
    ["a new file", answer([...MANY.slice(0, -1), ["zz-new.txt", "??"], MANY[MANY.length - 1]])],
    ["a file staged", answer(MANY.map(([r, c]): [string, string] => [r, r === "r[1].txt" ? "M " : c]))],
    ["a file back to its commit", answer(MANY.filter(([r]) => r !== "a?b.txt"))],
    ["another branch", answer(MANY, { branch: "other" })],
    ["a commit ahead", answer(MANY, { ahead: 1 })],
    ["another ignored folder", answer([...MANY.slice(0, -1), ["dist/", "!!"]])],
  ])("builds it anew after %s, keeping every change that stayed", (_, next) => {
    const first = repoFromStatus(answer(MANY));
    const again = repoFromStatus(next, false, first);
    expect(again).not.toBe(first);
    expect(again).toEqual(repoFromStatus(next));
    const before = new Map(first.changes.map((c) => [c.rel, c]));
    for (const c of again.changes) {
      const was = before.get(c.rel);
      if (was && was.code === c.code) expect(c).toBe(was);
      else expect(c).not.toBe(was);
    }
  });

  it("shows a change that appeared since the last read", () => {
    const first = repoFromStatus(answer(MANY));
    const again = repoFromStatus(answer([["between.txt", "??"], ...MANY]), false, first);
    expect(again.changes.find((c) => c.rel === "between.txt")).toEqual({ rel: "between.txt", code: "??" });
    expect(again.files.get("/w/app/between.txt")).toBe("??");
    expect(again.changes).toHaveLength(first.changes.length + 1);
  });

  it("never takes the previous repository of another top", () => {
    const first = repoFromStatus(answer(MANY));
    const other = repoFromStatus(answer(MANY, { top: "/w/other" }), false, first);
    expect(other.top).toBe("/w/other");
    expect(other.files.has("/w/other/r[1].txt")).toBe(true);
    expect(other.changes[0]).not.toBe(first.changes[0]);
  });

  it("reads a long answer in slices, and each way builds the same", async () => {
    let pauses = 0;
    const sliced = await repoFromStatusSliced(answer(MANY), false, null, async () => void pauses++);
    expect(pauses).toBe(Math.floor((MANY.length - 1) / STATUS_SLICE));
    expect(sliced).toEqual(repoFromStatus(answer(MANY)));
    expect(sliced.dirs.has("/w/app/src/d7")).toBe(true);
    expect(sliced.ignored).toEqual(["/w/app/build"]);
    let again = 0;
    expect(await repoFromStatusSliced(answer(MANY), false, sliced, async () => void again++)).toBe(sliced);
    expect(again).toBe(pauses);
  });
});

describe("the rows a virtual list draws", () => {
  const H = 24;
  it.each([
    ["the list at the top of the view", 0, 300, 12000, 0, Math.ceil(300 / H) + OVERSCAN],
    ["the list starting below the view's top", -100, 300, 12000, 0, Math.ceil(200 / H) + OVERSCAN],
    ["scrolled into the middle", 24000, 300, 12000, 1000 - OVERSCAN, Math.ceil(24300 / H) + OVERSCAN],
    ["scrolled to the end", 12000 * H - 300, 300, 12000, Math.floor((12000 * H - 300) / H) - OVERSCAN, 12000],
    ["a short list", 0, 300, 5, 0, 5],
    ["no rows", 0, 300, 0, 0, 0],
  ])("%s", (_, offset, height, count, first, last) => {
    expect(listWindow(offset, height, H, count)).toEqual({ first, last });
  });

  it("draws a few rows of a list out of view, never all", () => {
    expect(listWindow(-5000, 300, H, 12000)).toEqual({ first: 0, last: OVERSCAN });
    expect(listWindow(12000 * H + 10, 300, H, 12000)).toEqual({ first: 0, last: OVERSCAN });
  });
});

import { describe, expect, it } from "vitest";
import { checkIntervalMs, compareVersions, effectiveSet, extraList, isMandatory, normalizeExtension } from "./versions";

describe("compareVersions", () => {
  it.each([
    ["0.9", "0.9.0", 0],
    ["0.10.0", "0.9.3", 1],
    ["1.0.0-beta.1", "1.0.0.0.1", 0],
    ["0.8.3", "0.8.4", -1],
    ["1.0.0-beta", "1.0.0", 0],
  ])("%s against %s", (a, b, sign) => expect(compareVersions(a, b)).toBe(sign));
  it("makes an update mandatory below its minimum only", () => {
    expect(isMandatory({ currentVersion: "0.8.3", minVersion: "0.8.4" })).toBe(true);
    expect(isMandatory({ currentVersion: "0.8.4", minVersion: "0.8.4" })).toBe(false);
    expect(isMandatory({ currentVersion: "0.8.3", minVersion: null })).toBe(false);
  });
});

describe("associations", () => {
  it.each([
    ["TPL", ".tpl"],
    ["..tpl", ".tpl"],
    ["blade.php", ".blade.php"],
    [" Ünï ", ".ünï"],
    ["a/b", null],
    ["tpl.", null],
    ["", null],
  ])("normalizes %j", (text, ext) => expect(normalizeExtension(text)).toBe(ext));
  it("reads the extra field", () => expect(extraList(".tpl, TWIG;;tpl  a/b\n.env")).toEqual([".tpl", ".twig", ".env"]));
  it("builds the effective set", () => {
    const groups = [
      { id: "web", extensions: [".php", ".js"] },
      { id: "data", extensions: [".sql"] },
    ];
    expect(effectiveSet(groups, new Set(["web"]), new Set([".js"]), [".tpl", ".php"])).toEqual([".php", ".tpl"]);
  });
  it.each([
    [6, 6 * 3_600_000],
    [0, 6 * 3_600_000],
    [undefined, 6 * 3_600_000],
    [0.5, 3_600_000],
    [2.5, 2.5 * 3_600_000],
  ])("checks every %s hours", (h, ms) => expect(checkIntervalMs(h)).toBe(ms));
});

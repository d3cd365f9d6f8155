import { describe, expect, it } from "vitest";
import { checkFailure, checkIntervalMs, compareVersions, effectiveSet, extraList, isMandatory, normalizeExtension } from "./versions";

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

describe("what a failed update check names", () => {
  const lead = "Could not fetch a valid release JSON from the remote";
  it.each([
    ["a name not found", `${lead} (Could not resolve host: updates.kiv.invalid)`, "update.failed.name", { host: "updates.kiv.invalid" }],
    ["a refused connection", `${lead} (Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server)`, "update.failed.refused", {}],
    ["a refused connection, curl's other words", `${lead} (Failed to connect to 127.0.0.1 port 9 after 0 ms: Connection refused)`, "update.failed.refused", {}],
    ["an HTTP status", `${lead} (https://u.example/updates/stable/linux-x86_64.json: status 500 Internal Server Error)`, "update.failed.status", { status: "500" }],
    ["no answer in time", `${lead} (Operation timed out after 20001 milliseconds with 0 bytes received)`, "update.unreachable", { seconds: 20 }],
    ["anything else, as it is", "the release JSON's version x is not a semantic version", "update.checkFailed", { detail: "the release JSON's version x is not a semantic version" }],
  ])("%s", (_name, text, key, values) => expect(checkFailure(text, 20)).toEqual({ key, values }));
});

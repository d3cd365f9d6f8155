import { describe, expect, it } from "vitest";
import { fillPlaceholders, localizedText, mergeOptions, requirementProblem, serverDefinitions, versionAtLeast, type InstalledPackage } from "./logic";

describe("versions", () => {
  it.each([
    ["1.2.3", "1.2.3", true],
    ["v18.19.0", "18", true],
    ["1.10", "1.9", true],
    ["1.9", "1.10", false],
    ["2", "2.0.1", false],
    ["1.2.x", "1.2.0", true],
    ["0.8.3-beta", "0.8.4", false],
    // Spellings the catalog script must not take for a newer version: the editor sees them equal or lower.
    ["1.0.0", "1.0.0.0", true],
    ["1.0.0", "01.0.0", true],
    ["1.0.0", "1.00.0", true],
    ["1.0.0", "1.0", true],
    ["1.0.0", "0.9.0", true],
    ["1.0.0", "1.0.0.1", false],
  ])("%s is at least %s: %s", (a, b, ok) => expect(versionAtLeast(a, b)).toBe(ok));
});

describe("requirements", () => {
  const node = { version: "18.19.0" };
  it.each([
    [{ app: ">= 0.9" }, "0.8.3", node, { key: "pkg.needsApp", values: { version: "0.9", have: "0.8.3" } }],
    [{ app: ">=0.8" }, null, node, null],
    [{ node: ">= 20" }, "1.0", null, { key: "pkg.needsNode", values: { version: "20" } }],
    [{ node: "20" }, "1.0", node, { key: "pkg.oldNode", values: { version: "20", have: "18.19.0" } }],
    [{ node: "18" }, "1.0", node, null],
    [undefined, "1.0", null, null],
  ])("%o with app %s", (requires, app, n, problem) => expect(requirementProblem(requires, app, n)).toEqual(problem));
});

describe("placeholders and options", () => {
  it("fills known placeholders through lists and objects and keeps unknown ones", () => {
    expect(fillPlaceholders({ a: ["${runtime}/x", 3, { b: "${node} ${what}" }] }, { runtime: "/r", node: "/n" })).toEqual({ a: ["/r/x", 3, { b: "/n ${what}" }] });
  });
  it.each([
    [[1], [2], [1, 2]],
    [{ a: { x: 1 }, l: [1] }, { a: { y: 2 }, l: [2], n: 3 }, { a: { x: 1, y: 2 }, l: [1, 2], n: 3 }],
    [{ a: 1 }, null, { a: 1 }],
    [{ a: 1 }, "s", "s"],
  ])("merges %o with %o", (a, b, out) => expect(mergeOptions(a, b)).toEqual(out));
  it.each([
    ["plain", "en", "plain"],
    [{ en: "E", "pt-BR": "P" }, "en", "E"],
    [{ en: "E", "pt-BR": "P" }, "de", "P"],
    [{ fr: "F" }, "en", "F"],
    [null, "en", ""],
  ])("localises %o in %s", (v, lang, out) => expect(localizedText(v as never, lang)).toBe(out));
});

describe("server definitions", () => {
  const pkg = (id: string, manifest: Record<string, unknown>): InstalledPackage => ({ id, dir: `/P/${id}`, runtime: `/P/runtime/${id}`, storage: `/P/storage/${id}`, version: "1", manifest });
  it("builds definitions with the found node, and merges contributions of other packages", () => {
    const defs = serverDefinitions(
      [
        pkg("ts", {
          name: { en: "TypeScript" },
          servers: [{ id: "tsls", command: ["node", "${runtime}/cli.mjs", "--stdio"], languages: ["typescript"], initializationOptions: { plugins: [{ name: "a" }] } }],
        }),
        pkg("vue", { contributes: [{ server: "ts/tsls", languages: ["vue", "typescript"], languageIds: { vue: "vue" }, initializationOptions: { plugins: [{ location: "${package}" }] } }, { server: "none/x" }] }),
        pkg("old", { requires: { node: "99" }, servers: [{ id: "s", command: ["x"], languages: ["php"] }] }),
      ],
      "en",
      "1.0",
      { path: "/usr/bin/node", version: "20.1.0" },
    );
    expect(defs).toEqual([
      {
        key: "ts/tsls",
        pkgId: "ts",
        name: "TypeScript",
        languages: ["typescript", "vue"],
        languageIds: { vue: "vue" },
        program: "/usr/bin/node",
        args: ["/P/runtime/ts/cli.mjs", "--stdio"],
        initializationOptions: { plugins: [{ name: "a" }, { location: "/P/vue" }] },
        settings: null,
        tsserverForward: undefined,
      },
    ]);
  });
});

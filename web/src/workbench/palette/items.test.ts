import { describe, expect, it } from "vitest";
import { parseLineColumn, projectFileHits, symbolItems } from "./items";

describe("go to line", () => {
  it.each([
    ["120:7", { line: 120, col: 7 }],
    ["120,7", { line: 120, col: 7 }],
    ["   120", { line: 120, col: 1 }],
    ["120 : 7 and more", { line: 120, col: 7 }],
    ["120x", { line: 120, col: 1 }],
    ["abc", null],
    ["", null],
  ])("reads %j", (text, at) => {
    expect(parseLineColumn(text)).toEqual(at);
  });
});

describe("project symbols", () => {
  const symbols = [
    { name: "Kernel", kind: 5, path: "/p/Kernel.php", line: 3, col: 1, container: "App" },
    { name: "Kernel", kind: 5, path: "/p/Kernel.php", line: 3, col: 1, container: "App" },
    { name: "kernelBoot", kind: 12, path: "/p/boot.php", line: 9, col: 4 },
    { name: "KernelContract", kind: 11, path: "/p/Contract.php", line: 1, col: 1 },
  ];

  it("keeps duplicates once and, for classes, only class kinds", () => {
    expect(symbolItems(symbols, "kern", false).map((i) => i.label)).toEqual(["Kernel", "kernelBoot", "KernelContract"]);
    expect(symbolItems(symbols, "kern", true).map((i) => i.label)).toEqual(["Kernel", "KernelContract"]);
    expect(symbolItems(symbols, "kern", true)[0]).toMatchObject({ detail: "App — /p/Kernel.php", symbol: "class" });
  });
});

describe("project files of a query", () => {
  const hit = { path: "/p/a.ts", score: 1, indices: [3] };
  it.each([
    ["the index answers", [[hit]], "built", [hit], 0],
    ["no index yet: built, then asked again", [null, [hit]], "built", [hit], 1],
    ["a failed build: asked again all the same", [null, [hit]], "fails", [hit], 1],
    ["still nothing after the build", [null, null], "built", [], 1],
    ["an empty answer stands", [[]], "built", [], 0],
  ] as const)("%s", async (_, answers, build, expected, builds) => {
    const queue = [...answers];
    let built = 0;
    const hits = await projectFileHits(
      async () => queue.shift() ?? null,
      async () => {
        built++;
        if (build === "fails") throw new Error("walk failed");
      },
    );
    expect(hits).toEqual(expected);
    expect(built).toBe(builds);
  });
});

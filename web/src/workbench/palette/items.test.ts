import { describe, expect, it } from "vitest";
import { parseLineColumn, symbolItems } from "./items";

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

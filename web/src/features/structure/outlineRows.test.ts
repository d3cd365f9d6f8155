import { describe, expect, it } from "vitest";
import { BIG_TEXT, currentSymbol, lineColumnAt, outlineRows, settleDelay, symbolName, symbolTag, type Symbol } from "./outlineRows";

const sym = (name: string, kind: string, from: number, to: number, children: Symbol[] = [], extra: Partial<Symbol> = {}): Symbol => ({ name, kind, from, to, at: from, children, ...extra });

const outline = [
  sym("User", "class", 0, 100, [
    sym("getName", "method", 10, 40),
    sym("Address", "class", 50, 90, [sym("getId", "method", 60, 80, [], { visibility: "protected", isStatic: true })]),
  ]),
  sym("helper", "function", 120, 150),
];

describe("the structure's rows", () => {
  it("list the outline in document order at each depth", () => {
    expect(outlineRows(outline, "").map((r) => `${r.depth}:${r.symbol.name}`)).toEqual(["0:User", "1:getName", "1:Address", "2:getId", "0:helper"]);
  });

  it("with a filter, list the matching symbols of any depth flat", () => {
    expect(outlineRows(outline, "  GET ").map((r) => `${r.depth}:${r.symbol.name}`)).toEqual(["0:getName", "0:getId"]);
  });

  it("mark the deepest symbol that holds the cursor", () => {
    expect(currentSymbol(outline, 65)?.name).toBe("getId");
    expect(currentSymbol(outline, 20)?.name).toBe("getName");
    expect(currentSymbol(outline, 45)?.name).toBe("User");
    expect(currentSymbol(outline, 110)).toBeNull();
  });

  it("write methods with parentheses and the static and visibility tag", () => {
    expect(symbolName(sym("getName", "method", 0, 1))).toBe("getName()");
    expect(symbolName(sym("f(a, b)", "function", 0, 1))).toBe("f(a, b)");
    expect(symbolName(sym("User", "class", 0, 1))).toBe("User");
    expect(symbolTag(sym("x", "method", 0, 1, [], { isStatic: true, visibility: "protected" }))).toBe("static protected");
    expect(symbolTag(sym("x", "method", 0, 1, [], { visibility: "public" }))).toBe("");
    expect(symbolTag(sym("x", "property", 0, 1, [], { visibility: "private" }))).toBe("private");
  });

  it("turn an offset into a line and a column", () => {
    expect(lineColumnAt("ab\ncd\nef", 4)).toEqual({ line: 2, col: 2 });
    expect(lineColumnAt("ab\ncd", 0)).toEqual({ line: 1, col: 1 });
    expect(lineColumnAt("ab\n", 3)).toEqual({ line: 2, col: 1 });
  });
});

describe("the wait after a change", () => {
  it("is longer for a big text, whose length is asked without copying the text", () => {
    let copies = 0;
    const doc = (length: number) => ({
      loaded: true,
      text: () => {
        copies++;
        return "x".repeat(length);
      },
      textLength: () => length,
    });
    expect([settleDelay(doc(10)), settleDelay(doc(BIG_TEXT + 1))]).toEqual([300, 1500]);
    expect(copies).toBe(0);
    expect(settleDelay({ loaded: true, text: () => "short" })).toBe(300);
  });
});

import { describe, expect, it } from "vitest";
import { figuresOf, quantile, SCENARIOS } from "./benchScroll";

describe("the scrolling benchmark's figures", () => {
  it("takes nearest-rank quantiles of sorted values", () => {
    expect(quantile([], 0.5)).toBe(0);
    expect(quantile([5], 0.95)).toBe(5);
    expect(quantile([1, 2, 3, 4], 0.5)).toBe(2);
    expect(quantile(Array.from({ length: 100 }, (_, i) => i + 1), 0.95)).toBe(95);
  });

  it("counts frames over one and a half budgets as missed, and the rate from their sum", () => {
    const f = figuresOf("wheel", [16, 17, 16, 40, 16], [1, 2, 3, 4, 5], 7);
    expect(f.frames).toBe(5);
    expect(f.fps).toBeCloseTo(5000 / 105, 5);
    expect(f.medianMs).toBe(16);
    expect(f.worstMs).toBe(40);
    expect(f.p95Ms).toBe(40);
    expect(f.missed).toBe(1);
    expect(f.workMs).toBe(3);
    expect(f.workWorstMs).toBe(5);
    expect(f.requests).toBe(7);
    expect(f.commandMedianMs).toBeNull();
  });

  it("has one scenario per text of the benchmark, without read-ahead only where the name says so", () => {
    expect(SCENARIOS.map((s) => s.name)).toEqual([
      "noPrefetchWheel",
      "noPrefetchPageDown",
      "wheel",
      "wheelNotches",
      "pageDown",
      "drag",
      "wrapWheel",
      "wrapPageDown",
    ]);
    for (const s of SCENARIOS) expect(s.readAhead).toBe(!s.name.startsWith("noPrefetch"));
  });
});

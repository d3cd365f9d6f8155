import { describe, expect, it } from "vitest";
import { ToolError } from "../../../base/agentTools";
import { CANCELLED_TEXT } from "../executor";
import { pageTurns } from "./pageTurns";

// A loop whose steps are slow (a long glob against a long path): the page answers a ping while
// it runs, and the loop ends when nobody waits for it any more.
describe("page turns of a long loop", () => {
  const slowLoop = async (steps: number, turn: () => Promise<void>, onStep: (i: number) => void = () => {}) => {
    for (let i = 0; i < steps; i++) {
      const until = performance.now() + 2;
      while (performance.now() < until) {
        // a step that takes the page for two milliseconds
      }
      onStep(i);
      await turn();
    }
  };

  it("lets the page answer during the loop, by time", async () => {
    let answeredAt = -1;
    let step = -1;
    setTimeout(() => (answeredAt = step), 0);
    await slowLoop(20, pageTurns(undefined, 8), (i) => (step = i));
    expect(answeredAt).toBeGreaterThanOrEqual(0);
    expect(answeredAt).toBeLessThan(19);
  });

  it("ends the loop once it is abandoned, with the cancelled text", async () => {
    const control = new AbortController();
    let steps = 0;
    const loop = slowLoop(1_000_000, pageTurns(control.signal, 8), () => steps++);
    setTimeout(() => control.abort(), 0);
    await expect(loop).rejects.toThrow(new ToolError(CANCELLED_TEXT));
    expect(steps).toBeLessThan(1_000_000);
  });
});

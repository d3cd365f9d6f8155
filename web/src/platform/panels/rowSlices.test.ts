import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { drawnPrefix, firstOfGroups, rowSlices } from "./rowSlices";

// A slice waits two frames and a turn of the event loop.
const sliceLater = () => vi.advanceTimersByTime(50);

describe("row slices", () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame"] }));
  afterEach(() => vi.useRealTimers());

  it("draws the first rows at once and a slice a frame until the list is whole", () => {
    let total = 25;
    const s = rowSlices(() => total, 10, 8);
    expect(s.limit.value).toBe(Infinity);
    s.restart();
    expect([s.limit.value, s.filling.value]).toEqual([10, true]);
    sliceLater();
    expect(s.limit.value).toBe(18);
    sliceLater();
    expect([s.limit.value, s.filling.value]).toEqual([26, false]);
    sliceLater();
    expect(s.limit.value).toBe(26);
    // A longer list afterwards is not grown by a chain that ended.
    total = 60;
    sliceLater();
    expect(s.limit.value).toBe(26);
  });

  it("ends the chain before it on restart and stop, so two chains never grow together", () => {
    const s = rowSlices(() => 100, 10, 10);
    s.restart();
    vi.advanceTimersByTime(20); // the first chain is past its frames, its turn still waiting
    s.restart();
    sliceLater();
    expect(s.limit.value).toBe(20);
    s.stop();
    sliceLater();
    expect(s.limit.value).toBe(20);
  });

  it("restarts from a longer prefix when asked, never below the first rows", () => {
    const s = rowSlices(() => 100, 10, 10);
    s.restart(42);
    expect(s.limit.value).toBe(42);
    s.restart(3);
    expect(s.limit.value).toBe(10);
  });

  it("reaches a row the keys moved to at once, and draws all on demand", () => {
    const s = rowSlices(() => 100, 10, 10);
    s.restart();
    s.reach(57);
    expect(s.limit.value).toBe(57);
    s.reach(5);
    expect(s.limit.value).toBe(57);
    s.all();
    sliceLater();
    expect([s.limit.value, s.filling.value]).toEqual([Infinity, false]);
  });
});

describe("the rows drawn at once after a change of the list", () => {
  it.each([
    // a narrowing search: every row is drawn already
    [["b", "d", "e"], ["a", "b", "c", "d", "e"], 1, 3],
    // the first rows whatever they are, then the drawn ones up to the first that is not
    [["a", "x", "b", "y", "z"], ["a", "b"], 2, 3],
    [["x", "y", "a", "z", "b"], ["a", "b"], 2, 3],
    [["x", "y", "z"], [], 2, 2],
    [["a"], [], 5, 1],
    [[], ["a"], 2, 0],
  ])("%j after %j, %d rows first, draws %d", (next, drawn, fresh, expected) => {
    expect(drawnPrefix(next, new Set(drawn), fresh)).toBe(expected);
  });
});

describe("first items of groups", () => {
  const groups = [
    { name: "a", items: [1, 2, 3] },
    { name: "empty", items: [] as number[] },
    { name: "b", items: [4, 5, 6] },
  ];
  const cut = (limit: number) =>
    firstOfGroups(groups, limit, (g) => g.items, (g, items) => ({ ...g, items })).map((g) => `${g.name}:${g.items.join("")}`);

  it.each([
    [0, []],
    [2, ["a:12"]],
    [3, ["a:123"]],
    [4, ["a:123", "empty:", "b:4"]],
    [Infinity, ["a:123", "empty:", "b:456"]],
  ])("a limit of %d keeps %j", (limit, expected) => {
    expect(cut(limit)).toEqual(expected);
  });

  it("hands back the groups themselves when they fit", () => {
    expect(firstOfGroups(groups, 99, (g) => g.items, (g, items) => ({ ...g, items }))[0]).toBe(groups[0]);
  });
});

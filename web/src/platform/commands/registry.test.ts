import { beforeEach, describe, expect, it, vi } from "vitest";
import { getCommand, isCommandEnabled, listCommands, onCommandError, registerCommands, resetCommandsForTests, runCommand, setCommandRank } from "./registry";

beforeEach(() => resetCommandsForTests());

describe("the command registry", () => {
  it("keeps the first place of an id registered again", () => {
    registerCommands([
      { id: "a", title: () => "A", run: () => {} },
      { id: "b", title: () => "B", run: () => {} },
    ]);
    registerCommands([{ id: "a", title: () => "A2", run: () => {} }]);
    expect(listCommands().map((c) => [c.id, c.title()])).toEqual([["a", "A2"], ["b", "B"]]);
  });

  it("orders by a rank and keeps unranked ids after, in registration order", () => {
    registerCommands(["z", "late", "x", "y"].map((id) => ({ id, title: () => id, run: () => {} })));
    setCommandRank((id) => ({ x: 0, y: 1, z: 2 })[id] ?? Infinity);
    expect(listCommands().map((c) => c.id)).toEqual(["x", "y", "z", "late"]);
  });

  it.each([
    ["an unknown id", undefined, false],
    ["a disabled command", () => false, false],
    ["a predicate that throws", () => { throw new Error("x"); }, false],
    ["an enabled command", () => true, true],
    ["a command without a predicate", null, true],
  ])("runs %s: %s", (_, enabled, ran) => {
    const run = vi.fn();
    if (enabled !== undefined) registerCommands([{ id: "c", title: () => "C", run, ...(enabled ? { enabled } : {}) }]);
    expect(runCommand("c", 7)).toBe(ran);
    expect(isCommandEnabled("c")).toBe(ran);
    if (ran) expect(run).toHaveBeenCalledWith(7);
    else expect(run).not.toHaveBeenCalled();
  });

  it("answers at once and reports a throw or a rejection with its error text", async () => {
    const texts: string[] = [];
    onCommandError((text) => texts.push(text));
    const spy = vi.spyOn(console, "error").mockImplementation(() => {});
    let release!: () => void;
    registerCommands([
      { id: "throws", title: () => "", run: () => { throw new Error("boom"); } },
      { id: "rejects", title: () => "", run: () => Promise.reject({ zova: "nope", message: "the backend said no" }) },
      { id: "waits", title: () => "", run: () => new Promise<void>((r) => (release = r)) },
    ]);
    expect(runCommand("throws")).toBe(true);
    expect(runCommand("rejects")).toBe(true);
    expect(runCommand("waits")).toBe(true);
    await Promise.resolve();
    await Promise.resolve();
    expect(texts).toEqual(["boom", "the backend said no"]);
    release();
    spy.mockRestore();
    expect(getCommand("waits")?.id).toBe("waits");
  });
});

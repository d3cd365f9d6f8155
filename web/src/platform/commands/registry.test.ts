import { beforeEach, describe, expect, it, vi } from "vitest";
import {
  awaitArrivingCommands,
  commandArriving,
  getCommand,
  isCommandEnabled,
  listCommands,
  onCommandError,
  registerCommands,
  resetCommandsForTests,
  runCommand,
  setCommandRank,
} from "./registry";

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

  it.each([
    ["arrives with the late features", true, "fulfilled", 1],
    ["arrives though one late feature failed", true, "rejected", 1],
    ["never arrives", false, "fulfilled", 0],
  ])("holds an unknown command while the late features load: %s", async (_, arrives, outcome, runs) => {
    const run = vi.fn();
    let settle!: () => void;
    const loading = new Promise<void>((resolve, reject) => (settle = outcome === "fulfilled" ? resolve : () => reject(new Error("chunk"))));
    loading.catch(() => {});
    awaitArrivingCommands(loading);
    expect(commandArriving("late")).toBe(true);
    expect(runCommand("late", 3)).toBe(true);
    expect(run).not.toHaveBeenCalled();
    if (arrives) registerCommands([{ id: "late", title: () => "", run }]);
    settle();
    await new Promise((r) => setTimeout(r, 0));
    expect(run).toHaveBeenCalledTimes(runs);
    if (runs) expect(run).toHaveBeenCalledWith(3);
    // Once they are in, an unknown id is dropped at once again.
    expect(commandArriving("other")).toBe(false);
    expect(runCommand("other")).toBe(false);
  });

  it("runs a known command at once while the late features load", () => {
    const run = vi.fn();
    registerCommands([{ id: "early", title: () => "", run, enabled: () => false }]);
    awaitArrivingCommands(new Promise(() => {}));
    expect(commandArriving("early")).toBe(false);
    expect(runCommand("early")).toBe(false);
    expect(run).not.toHaveBeenCalled();
  });
});

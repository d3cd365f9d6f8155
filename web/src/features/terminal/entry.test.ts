import { beforeEach, describe, expect, it, vi } from "vitest";

const held = { list: [{ profile: "bash", cwd: "/home", title: null, persist: null, group: null, weight: null }], active: 0 };
const feature = {
  terminalSnapshot: vi.fn(() => held),
  restoreTerminals: vi.fn(async () => {}),
};

/** A fresh entry, its feature standing in for the real one (or failing to load), and the session parts it added. */
async function entry({ fails = false } = {}) {
  vi.resetModules();
  // The real feature tells the entry it is there as it loads, as this stand-in does.
  vi.doMock("./index", async () => {
    if (fails) throw new Error("the chunk did not load");
    (await import("./entry")).terminalFeatureLoaded(feature);
    return feature;
  });
  const { sessionParts } = await import("../../workbench");
  const before = sessionParts.length;
  await import("./entry");
  return sessionParts.slice(before);
}

beforeEach(() => {
  feature.terminalSnapshot.mockClear();
  feature.restoreTerminals.mockClear();
});

describe("the terminals' part of the window session before the feature loads", () => {
  const saved = { list: [{ profile: "zsh", cwd: "/srv" }], active: 0 };

  it("restores a session without terminals without loading the feature", async () => {
    const [part] = await entry();
    await part.restore!({ terminals: null });
    const record: Record<string, unknown> = {};
    part.save(record);
    expect(record.terminals).toBeNull();
    expect(feature.restoreTerminals).not.toHaveBeenCalled();
    expect(feature.terminalSnapshot).not.toHaveBeenCalled();
  });

  it("loads the feature for a session with terminals and then saves what it holds", async () => {
    const [part] = await entry();
    await part.restore!({ terminals: saved });
    expect(feature.restoreTerminals).toHaveBeenCalledWith(saved);
    const record: Record<string, unknown> = {};
    part.save(record);
    expect(record.terminals).toEqual(held);
  });

  it("saves the terminals of a feature that something else loaded", async () => {
    const [part] = await entry();
    await part.restore!({ terminals: null });
    await import("./index");
    const record: Record<string, unknown> = {};
    part.save(record);
    expect(record.terminals).toEqual(held);
  });

  it("writes the restored terminals back when the feature cannot load", async () => {
    const [part] = await entry({ fails: true });
    await expect(part.restore!({ terminals: saved })).rejects.toThrow();
    const record: Record<string, unknown> = {};
    part.save(record);
    expect(record.terminals).toEqual(saved);
  });
});

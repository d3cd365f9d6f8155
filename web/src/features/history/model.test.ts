import { describe, expect, it, vi } from "vitest";
import { createHistoryModel } from "./model";
import type { HistoryEntry } from "./model";

const entries: HistoryEntry[] = [
  { id: "3", time: 3000, size: 3, kind: "save" },
  { id: "2", time: 2000, size: 2, kind: "auto" },
  { id: "1", time: 1000, size: 1, kind: "save" },
];

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((a, b) => ((resolve = a), (reject = b)));
  return { promise, resolve, reject };
}

function model(read: (id: string) => Promise<string>, list = async () => entries) {
  const listFailed = vi.fn();
  const m = createHistoryModel({ list, read: (_p, id) => read(id), errorText: (e) => `failed: ${String(e)}`, listFailed });
  return { m, listFailed };
}

describe("local history model", () => {
  it("selects the newest version and offers its text", async () => {
    const { m } = model(async (id) => `text ${id}`);
    await m.open("/f.txt");
    expect(m.state.selected).toBe("3");
    expect(m.actionText()).toBe("text 3");
  });

  it("offers nothing while a read runs, and nothing after it failed: the error stays in the preview", async () => {
    const d = deferred<string>();
    const { m } = model(() => d.promise);
    const opening = m.open("/f.txt");
    await Promise.resolve();
    await Promise.resolve();
    expect(m.state.reading).toBe(true);
    expect(m.actionText()).toBeNull();
    d.reject("EIO");
    await opening;
    expect(m.state.preview).toBe("failed: EIO");
    expect(m.actionText()).toBeNull();
  });

  it("drops a late answer for a version no longer selected", async () => {
    const reads = new Map<string, ReturnType<typeof deferred<string>>>();
    const { m } = model((id) => {
      const d = deferred<string>();
      reads.set(id, d);
      return d.promise;
    });
    const opening = m.open("/f.txt");
    await vi.waitFor(() => expect(reads.has("3")).toBe(true));
    const second = m.select("1");
    reads.get("1")!.resolve("old one");
    await second;
    reads.get("3")!.resolve("newest, late");
    await opening;
    expect(m.state.selected).toBe("1");
    expect(m.state.preview).toBe("old one");
    expect(m.actionText()).toBe("old one");
  });

  it("reports a failed listing and shows no versions", async () => {
    const { m, listFailed } = model(async () => "", async () => Promise.reject("gone"));
    await m.open("/f.txt");
    expect(listFailed).toHaveBeenCalledWith("failed: gone");
    expect(m.state.entries).toEqual([]);
    expect(m.state.loading).toBe(false);
    expect(m.actionText()).toBeNull();
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { LaunchItem } from "../platform/backend";
import { mergeBatches, receiveLaunch } from "./launch";
import { seams, setLaunchHandled } from "./seams";

const file = (path: string): LaunchItem => ({ path, isDir: false, line: null, col: null });
const batch = (items: LaunchItem[], search: string | null = null) => ({ items, diff: false, search, benchScroll: false, waitToken: null });

describe("launch batches", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    vi.useRealTimers();
    setLaunchHandled(false);
  });

  it("merge in order, keeping the first search", () => {
    const merged = mergeBatches(mergeBatches(null, batch([file("/a")])), batch([file("/b")], "x"));
    expect(merged.items.map((i) => i.path)).toEqual(["/a", "/b"]);
    expect(mergeBatches(batch([], "first"), batch([], "second")).search).toBe("first");
  });

  it("open as one batch within 150 ms, only the first file getting the search", async () => {
    setLaunchHandled(true);
    const opened: [string, string | null][] = [];
    vi.spyOn(seams, "openFileItem").mockImplementation(async (item, search) => {
      opened.push([item.path, search]);
      return null;
    });
    receiveLaunch(batch([file("/a")], "needle"));
    await vi.advanceTimersByTimeAsync(100);
    receiveLaunch(batch([file("/b")], "other"));
    await vi.advanceTimersByTimeAsync(149);
    expect(opened).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(opened).toEqual([
      ["/a", "needle"],
      ["/b", null],
    ]);
  });

  it("leave the batch alone while nothing opens files", async () => {
    const spy = vi.spyOn(seams, "openFileItem");
    receiveLaunch(batch([file("/a")]));
    await vi.advanceTimersByTimeAsync(200);
    expect(spy).not.toHaveBeenCalled();
  });
});

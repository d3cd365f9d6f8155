// The index status a large-file view shows while the scan runs: the status poll and the
// viewport replies both carry it, and the backend may answer them in either order.
import { shallowRef } from "vue";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { EditStatus, IndexStatus, ViewportReply, ViewportRow } from "./model";

const scanning: IndexStatus = { totalBytes: 1000, scannedBytes: 500, knownLines: 50, lineCount: null, longestLine: 9, indexMemory: 0, complete: false, error: null };
const done: IndexStatus = { ...scanning, scannedBytes: 1000, knownLines: 100, lineCount: 100, complete: true };

// A screen full of rows: the view asks again only for what its position or the edits change.
const screen: ViewportRow[] = Array.from({ length: 30 }, (_, line) => ({
  line, row: 0, start: line * 10, text: "123456789", textStart: line * 10, startCol: 0, runs: [[9, 1, 1, 1]],
  firstCol: 0, width: 9, byteLen: 9, moreLeft: false, moreRight: false, wide: [], highlights: [],
}));

const backendCalls = vi.hoisted(() => ({
  // Viewport requests wait for the test while `hold` is set, and answer the backend's status at once otherwise.
  hold: false,
  views: [] as ((reply: ViewportReply) => void)[],
  status: null as IndexStatus | null,
}));

vi.mock("../../platform/backend", async (importOriginal) => {
  const real = await importOriginal<typeof import("../../platform/backend")>();
  return {
    ...real,
    backend: {
      ...real.backend,
      largeViewport: () =>
        new Promise<ViewportReply>((resolve) => {
          if (backendCalls.hold) backendCalls.views.push(resolve);
          else resolve({ lines: screen, top: 0, status: backendCalls.status! });
        }),
      largeStatus: async () => backendCalls.status,
    },
  };
});

const { createViewport } = await import("./viewport");

function view() {
  const v = createViewport({ id: () => "1", alive: () => true, edit: shallowRef<EditStatus | null>(null), refreshEditState: async () => {}, report: () => {} });
  v.size.height = 20 * v.rowHeight.value;
  v.size.width = 80 * v.size.char;
  return v;
}

describe("the index status of a large-file view", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    backendCalls.hold = false;
    backendCalls.views.length = 0;
  });
  afterEach(() => vi.useRealTimers());

  it("ends as complete when a viewport taken before the scan ended answers after the poll saw it end", async () => {
    const v = view();
    backendCalls.status = scanning;
    v.pollStatus();
    await v.fetchView();
    expect(v.indexing.value).toBe(true);

    // A viewport rendered before the end, whose reply comes after the poll saw the end.
    backendCalls.hold = true;
    const fetched = v.fetchView();
    backendCalls.status = done;
    await vi.advanceTimersByTimeAsync(250);
    expect(v.indexing.value).toBe(false);
    backendCalls.views[0]({ lines: screen, top: 0, status: scanning });
    await fetched;

    await vi.advanceTimersByTimeAsync(250);
    expect(v.indexing.value).toBe(false);
    v.stopStatus();
  });
});

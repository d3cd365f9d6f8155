import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ToolError } from "../../../base/agentTools";
import { CANCELLED_TEXT } from "../executor";
import { searchLimitText, searchText, type SearchBackend } from "./search";

// A backend whose search sends what the test says, when it says.
function fakeBackend(id: number | Promise<number> = 7) {
  let send: (m: unknown) => void = () => {};
  const findCancel = vi.fn(async () => null);
  const backend: SearchBackend = {
    findInFiles: async (_request, onMessage) => {
      send = onMessage;
      return id;
    },
    findCancel,
  };
  return { backend, findCancel, send: (m: unknown) => send(m) };
}

describe("search_text's search", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("gathers the batches until done, the lines cut to 300 characters", async () => {
    const f = fakeBackend();
    const found = searchText(f.backend, {});
    await vi.advanceTimersByTimeAsync(0);
    f.send({ kind: "batch", matches: [{ path: "/p/a.php", line: 2, text: "  echo 1;  " }, { line: 9, text: "x".repeat(400) }] });
    f.send({ kind: "done", files: 1, lines: 2, truncated: false });
    expect(await found).toEqual({ files: 1, lines: 2, truncated: false, matches: ["/p/a.php:2: echo 1;", `/p/a.php:9: ${"x".repeat(300)}`] });
    expect(f.findCancel).not.toHaveBeenCalled();
  });

  it("fails with the backend's message", async () => {
    const f = fakeBackend();
    const found = searchText(f.backend, {});
    await vi.advanceTimersByTimeAsync(0);
    f.send({ kind: "error", message: "bad expression" });
    await expect(found).rejects.toThrow("bad expression");
  });

  it("stops at its limit, cancels the backend's search and ignores what comes later", async () => {
    const f = fakeBackend();
    const found = searchText(f.backend, {}, 5);
    let settled = false;
    found.catch(() => (settled = true));
    await vi.advanceTimersByTimeAsync(4999);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await expect(found).rejects.toThrow(new ToolError(searchLimitText(5)));
    expect(f.findCancel).toHaveBeenCalledWith(7);
    f.send({ kind: "done", files: 0, lines: 0 });
  });

  it.each([
    ["while it runs", false],
    ["before it starts", true],
  ])("cancels the backend's search when nobody waits for the answer any more, %s", async (_name, early) => {
    const f = fakeBackend();
    const control = new AbortController();
    if (early) control.abort();
    const found = searchText(f.backend, {}, 60, control.signal);
    found.catch(() => {});
    await vi.advanceTimersByTimeAsync(0);
    control.abort();
    await expect(found).rejects.toThrow(new ToolError(CANCELLED_TEXT));
    expect(f.findCancel).toHaveBeenCalledWith(7);
    f.send({ kind: "done", files: 0, lines: 0 });
  });

  it("cancels a search whose id comes after the limit", async () => {
    let give: (id: number) => void = () => {};
    const f = fakeBackend(new Promise<number>((r) => (give = r)));
    const found = searchText(f.backend, {}, 1);
    found.catch(() => {});
    await vi.advanceTimersByTimeAsync(1000);
    await expect(found).rejects.toThrow(searchLimitText(1));
    expect(f.findCancel).not.toHaveBeenCalled();
    give(9);
    await vi.advanceTimersByTimeAsync(0);
    expect(f.findCancel).toHaveBeenCalledWith(9);
  });
});

import { createApp, nextTick } from "vue";
import { afterEach, describe, expect, it, vi } from "vitest";

const calls = vi.hoisted(() => ({
  largeOpen: vi.fn(async (path: string) => ({ id: `s-${path}`, size: 64 })),
  largeClose: vi.fn(async (_id: string, _discard: boolean) => null),
  compareCancel: vi.fn(async () => null),
  compareLarge: vi.fn(async (_l: unknown, _r: unknown, _o: unknown, onMessage: (m: unknown) => void) => {
    channel.send = onMessage;
    return 7;
  }),
}));
const channel = vi.hoisted(() => ({ send: (_m: unknown) => {} }));
vi.mock("../../platform/backend", () => ({ backend: calls }));

import LargeCompare from "./LargeCompare.vue";
import { compareStatus } from "./open";

const flush = async () => {
  for (let i = 0; i < 5; i++) await nextTick();
  await new Promise((r) => setTimeout(r, 0));
};

function mount() {
  const host = document.createElement("div");
  document.body.appendChild(host);
  const tab = { kind: "compare", id: "c1", title: "t", dirty: false, preview: false, spec: { mode: "large", left: "/l.log", right: "/r.log" } };
  const app = createApp(LargeCompare, { tab, active: true });
  app.mount(host);
  return { app, host };
}

afterEach(() => {
  vi.clearAllMocks();
  document.body.innerHTML = "";
});

describe("the large-file compare view", () => {
  it("closes its sessions without discarding, on unmount and on swap", async () => {
    const { app, host } = mount();
    await flush();
    expect(calls.largeOpen).toHaveBeenCalledTimes(2);
    (host.querySelector('.cmp__button[title="Swap sides"]') as HTMLButtonElement).click();
    await flush();
    expect(calls.largeClose.mock.calls).toEqual([
      ["s-/l.log", false],
      ["s-/r.log", false],
    ]);
    app.unmount();
    expect(calls.largeClose.mock.calls.slice(2).every((c) => c[1] === false)).toBe(true);
    expect(calls.largeClose).toHaveBeenCalledTimes(4);
  });

  it("shows progress, then the hunks with their labels and the status", async () => {
    const { app, host } = mount();
    await flush();
    channel.send({ kind: "progress", done: 1, total: 3 });
    await flush();
    expect(host.querySelector("[data-large-progress]")?.textContent).toBe("Comparing… 33%");
    channel.send({
      kind: "large",
      identical: false,
      leftLines: 20,
      rightLines: 23,
      truncated: false,
      hunks: [{ hunk: [10, 0, 12, 3], leftOffset: 0, rightOffset: 0, leftLines: [], rightLines: ["a", "b", "c"] }],
    });
    await flush();
    expect(host.querySelector(".cmp__rowRange")?.textContent).toBe("· → 13–15");
    expect(compareStatus.get("c1")).toBe("Block 1 of 1 · +3 −0 ~0");
    app.unmount();
  });

  it("shows no error for a cancelled job", async () => {
    const { app, host } = mount();
    await flush();
    channel.send({ kind: "error", message: "the comparison was Cancelled" });
    await flush();
    expect(host.querySelector(".fcmp__error")).toBeNull();
    app.unmount();
  });
});

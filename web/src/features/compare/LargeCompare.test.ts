import { createApp, nextTick } from "vue";
import { afterEach, describe, expect, it, vi } from "vitest";

const calls = vi.hoisted(() => ({
  largeOpen: vi.fn(async (path: string) => ({ id: `s-${path}`, size: 64, name: path.slice(1), encoding: "utf-8", bom: false, readonly: false })),
  largeClose: vi.fn(async (_id: string, _discard: boolean) => null),
  compareCancel: vi.fn(async () => null),
  compareLarge: vi.fn(async (_l: unknown, _r: unknown, _o: unknown, onMessage: (m: unknown) => void) => {
    channel.send = onMessage;
    return 7;
  }),
}));
const channel = vi.hoisted(() => ({ send: (_m: unknown) => {} }));
vi.mock("../../platform/backend", () => ({ backend: calls }));

// The large-file view drawn as its marked lines 0 to 24; it records where it was scrolled.
const reveals = vi.hoisted(() => [] as [string, number][]);
vi.mock("../large/LargeView.vue", async () => {
  const { defineComponent, h } = await import("vue");
  return {
    default: defineComponent({
      props: ["doc", "readonly", "active", "lineClass"],
      setup(props, { expose }) {
        expose({ reveal: async (line: number) => void reveals.push([props.doc.path, line]) });
        return () =>
          h("div", { class: "stub", "data-path": props.doc.path, "data-readonly": String(props.readonly) },
            Array.from({ length: 25 }, (_, i) => h("div", { class: ["row", props.lineClass?.(i, 0)], "data-line": i })));
      },
    }),
  };
});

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
  reveals.length = 0;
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

  it("shows both files read-only with the blocks marked, and scrolls both to the current one", async () => {
    const { app, host } = mount();
    await flush();
    channel.send({
      kind: "large",
      identical: false,
      leftLines: 20,
      rightLines: 23,
      truncated: false,
      hunks: [
        { hunk: [2, 1, 2, 1], leftLines: ["x"], rightLines: ["y"] },
        { hunk: [10, 0, 12, 3], leftLines: [], rightLines: ["a", "b", "c"] },
      ],
    });
    await flush();
    const views = [...host.querySelectorAll(".stub")] as HTMLElement[];
    expect(views.map((v) => [v.dataset.path, v.dataset.readonly])).toEqual([
      ["/l.log", "true"],
      ["/r.log", "true"],
    ]);
    const marked = (v: HTMLElement) => [...v.querySelectorAll(".row")].filter((r) => r.className !== "row").map((r) => `${(r as HTMLElement).dataset.line}:${r.className.replace("row ", "")}`);
    expect(marked(views[0])).toEqual(["2:diff--changed-left lcmp__current", "10:lcmp__gapAbove lcmp__gap--added"]);
    expect(marked(views[1])).toEqual(["2:diff--changed-right lcmp__current", "12:diff--added", "13:diff--added", "14:diff--added"]);
    expect(reveals).toEqual([
      ["/l.log", 3],
      ["/r.log", 3],
    ]);
    (host.querySelectorAll("[data-hunk]")[1] as HTMLElement).click();
    await flush();
    expect(marked(views[1]).slice(1)).toEqual(["12:diff--added lcmp__current", "13:diff--added lcmp__current", "14:diff--added lcmp__current"]);
    // The left side has no lines in that block: it shows the line the gap lies above.
    expect(reveals.slice(2)).toEqual([
      ["/l.log", 11],
      ["/r.log", 13],
    ]);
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

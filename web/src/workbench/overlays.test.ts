import { createApp, defineComponent, h, nextTick, ref } from "vue";
import { describe, expect, it, vi } from "vitest";
import { overlays, registerLazyOverlay } from "./overlays";
import { afterBootTasks } from "./seams";

const settle = async () => {
  for (let i = 0; i < 5; i++) {
    await Promise.resolve();
    await nextTick();
  }
};

describe("registerLazyOverlay", () => {
  it("loads the view the first time it opens and keeps it drawn after it closes", async () => {
    const open = ref(false);
    const load = vi.fn(async () => defineComponent({ setup: () => () => h("div", { class: "lazy-dialog" }, open.value ? "open" : "closed") }));
    registerLazyOverlay(load, () => open.value);
    const host = document.createElement("div");
    const app = createApp({ setup: () => () => overlays.map((v) => h(v)) });
    app.mount(host);
    await settle();
    expect(load).not.toHaveBeenCalled();
    expect(host.querySelector(".lazy-dialog")).toBeNull();

    open.value = true;
    await settle();
    expect(load).toHaveBeenCalledOnce();
    expect(host.querySelector(".lazy-dialog")?.textContent).toBe("open");

    open.value = false;
    await settle();
    expect(host.querySelector(".lazy-dialog")?.textContent).toBe("closed");
    open.value = true;
    await settle();
    expect(load).toHaveBeenCalledOnce();
    app.unmount();
  });

  it("loads a view a key opens once the window shows, before its first opening", async () => {
    const open = ref(false);
    const load = vi.fn(async () => defineComponent({ setup: () => () => h("div", { class: "keyed-dialog" }, "open") }));
    const before = afterBootTasks.length;
    registerLazyOverlay(load, () => open.value, { afterBoot: true });
    expect(load).not.toHaveBeenCalled();
    expect(afterBootTasks.length).toBe(before + 1);
    await afterBootTasks[before]();
    expect(load).toHaveBeenCalledOnce();
    const host = document.createElement("div");
    const app = createApp({ setup: () => () => overlays.map((v) => h(v)) });
    app.mount(host);
    open.value = true;
    await settle();
    expect(host.querySelector(".keyed-dialog")?.textContent).toBe("open");
    app.unmount();
  });
});

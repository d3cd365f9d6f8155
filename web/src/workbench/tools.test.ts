import { createApp, defineComponent, h, nextTick, ref, type Component } from "vue";
import { describe, expect, it } from "vitest";
import { lazyView, viewLoading, viewsLoaded } from "./tools";

const ticks = async () => {
  for (let i = 0; i < 5; i++) {
    await Promise.resolve();
    await nextTick();
  }
};

/** A loader whose module comes in (or fails) when the test says so. */
function gated(text: string) {
  let open!: () => void;
  let fail!: () => void;
  let calls = 0;
  const gate = new Promise<void>((resolve, reject) => ((open = resolve), (fail = () => reject(new Error("no module")))));
  const load = () => {
    calls += 1;
    // Shaped as a module namespace, as a dynamic import answers.
    return gate.then(() => ({ [Symbol.toStringTag]: "Module", default: defineComponent({ setup: () => () => h("p", { class: "body" }, text) }) as Component }));
  };
  return { load, open: () => open(), fail: () => fail(), calls: () => calls };
}

describe("lazyView", () => {
  it("loads on its first drawing, and the wait for drawn views ends only once it is in", async () => {
    const module = gated("the tool's body");
    const view = lazyView(module.load);
    const shown = ref(false);
    const host = document.createElement("div");
    const app = createApp({ setup: () => () => (shown.value ? h(view) : null) });
    app.mount(host);
    await ticks();
    expect(module.calls()).toBe(0);
    expect(await viewsLoaded()).toBe(false);

    shown.value = true;
    await ticks();
    expect(module.calls()).toBe(1);
    let done = false;
    const waiting = viewsLoaded().then((waited) => ((done = true), waited));
    await ticks();
    expect(done).toBe(false);
    module.open();
    expect(await waiting).toBe(true);
    await ticks();
    expect(host.querySelector(".body")?.textContent).toBe("the tool's body");
    expect(await viewsLoaded()).toBe(false);
    app.unmount();
  });

  it("is loaded ahead of its drawing by viewLoading, which answers null once it is in", async () => {
    const module = gated("ahead");
    const view = lazyView(module.load);
    const plain = defineComponent({ setup: () => () => h("p") });
    expect(viewLoading(plain, undefined)).toBeNull();
    const loading = viewLoading(view, plain);
    expect(loading).not.toBeNull();
    expect(viewLoading(view)).not.toBeNull();
    expect(module.calls()).toBe(1);
    module.open();
    await loading;
    expect(viewLoading(view)).toBeNull();
    // Drawn now, it loads nothing more and shows its body without waiting for a module.
    const host = document.createElement("div");
    const app = createApp({ setup: () => () => h(view) });
    app.mount(host);
    await ticks();
    expect(module.calls()).toBe(1);
    expect(host.querySelector(".body")?.textContent).toBe("ahead");
    app.unmount();
  });

  it("loads again after a failed load", async () => {
    let fail = true;
    const view = lazyView(() => (fail ? Promise.reject(new Error("offline")) : Promise.resolve(defineComponent({ setup: () => () => h("p", { class: "body" }, "back") }))));
    await viewLoading(view);
    const again = viewLoading(view);
    expect(again).not.toBeNull();
    await again;
    fail = false;
    await viewLoading(view);
    expect(viewLoading(view)).toBeNull();
  });

  it("ends the wait when a view's module fails to load", async () => {
    const module = gated("never");
    const view = lazyView(module.load);
    const host = document.createElement("div");
    const app = createApp({ setup: () => () => h(view) });
    app.config.warnHandler = () => {};
    app.config.errorHandler = () => {};
    app.mount(host);
    await ticks();
    module.fail();
    expect(await viewsLoaded()).toBe(true);
    expect(host.querySelector(".body")).toBeNull();
    app.unmount();
  });
});

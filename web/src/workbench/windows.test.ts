import { beforeEach, describe, expect, it, vi } from "vitest";
import { DRAG_THRESHOLD, findDropTarget, registerDropTarget, startPointerDrag } from "./drag/pointerDrag";
import type { DragPayload } from "./drag/pointerDrag";
import { newWindow, projectKey, readWindowList, windowTitle } from "./windows";

const mocked = vi.hoisted(() => ({ list: [] as unknown, written: [] as unknown[], opened: [] as [string, string][] }));
vi.mock("../platform/backend", async (importOriginal) => {
  const real = await importOriginal<typeof import("../platform/backend")>();
  return {
    ...real,
    backend: {
      ...real.backend,
      windowsRead: async () => mocked.list,
      windowsWrite: async (list: unknown) => {
        mocked.written.push(list);
        return null;
      },
      windowOpen: async (key: string, title: string) => {
        mocked.opened.push([key, title]);
        return `w-${key}`;
      },
    },
  };
});

beforeEach(() => {
  mocked.list = [];
  mocked.written.length = 0;
  mocked.opened.length = 0;
});

describe("window keys and titles", () => {
  it("hash a project's path as it is, so paths differing in case get windows of their own", () => {
    // FNV-1a of "/home/u/Proj" and "/home/u/proj", worked out by hand from the rule.
    const fnv = (s: string) => {
      let h = 2166136261n;
      for (const c of s) h = ((h ^ BigInt(c.charCodeAt(0))) * 16777619n) % 2n ** 32n;
      return `p-${h.toString(16)}`;
    };
    expect(projectKey("/home/u/Proj")).toBe(fnv("/home/u/Proj"));
    expect(projectKey("/home/u/proj")).toBe(fnv("/home/u/proj"));
    expect(projectKey("/home/u/Proj")).not.toBe(projectKey("/home/u/proj"));
    expect(projectKey("/home/u/Proj")).toMatch(/^p-[0-9a-f]{1,8}$/);
  });

  it("name the project before the product, or the product alone", () => {
    expect(windowTitle("shop + api")).toBe("shop + api — Kiv Zova");
    expect(windowTitle("")).toBe("Kiv Zova");
  });
});

describe("the window list", () => {
  it("keeps only entries with a text key, and a failed or odd read is empty", async () => {
    mocked.list = [{ key: "n-1", project: "", title: "Kiv Zova" }, { key: 3 }, "x", { key: "p-2", project: "/p" }];
    expect(await readWindowList()).toEqual([
      { key: "n-1", project: "", title: "Kiv Zova" },
      { key: "p-2", project: "/p", title: "Kiv Zova" },
    ]);
    mocked.list = { key: "n-1" };
    expect(await readWindowList()).toEqual([]);
  });

  it("gets a new empty window appended before the window opens", async () => {
    mocked.list = [{ key: "p-2", project: "/p", title: "p" }];
    await newWindow(36 ** 3);
    expect(mocked.written).toEqual([[{ key: "p-2", project: "/p", title: "p" }, { key: "n-1000", project: "", title: "Kiv Zova" }]]);
    expect(mocked.opened).toEqual([["n-1000", "Kiv Zova"]]);
  });
});

describe("the pointer drag", () => {
  function pointer(type: string, x: number, y: number, init: PointerEventInit = {}): PointerEvent {
    const Ctor = (globalThis.PointerEvent ?? MouseEvent) as typeof PointerEvent;
    const e = new Ctor(type, { clientX: x, clientY: y, button: 0, bubbles: true, cancelable: true, ...init });
    Object.defineProperty(e, "pointerId", { value: 1 });
    return e;
  }
  const payload: DragPayload = { kind: "tab", tabId: "t1" };

  function run(moveBy: number) {
    const source = document.createElement("div");
    document.body.appendChild(source);
    const drops: string[] = [];
    const stop = registerDropTarget((_el, p) => (p.kind === "tab" ? { key: "k", hint: "Put the tab here", highlight: () => drops.push("on"), clear: () => drops.push("off"), drop: () => void drops.push("drop") } : null));
    source.addEventListener("pointerdown", (e) => startPointerDrag(e as PointerEvent, payload, "a.txt"));
    source.dispatchEvent(pointer("pointerdown", 100, 100));
    window.dispatchEvent(pointer("pointermove", 100 + moveBy, 100));
    const ghost = document.querySelector(".drag-ghost")?.textContent ?? null;
    window.dispatchEvent(pointer("pointerup", 100 + moveBy, 100));
    let clicked = false;
    source.addEventListener("click", () => (clicked = true));
    source.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true }));
    stop();
    source.remove();
    return { drops, ghost, clicked, dragging: document.body.classList.contains("is-dragging") };
  }

  it("is a click below five pixels and a drag from five on, whose click is swallowed", () => {
    expect(run(DRAG_THRESHOLD - 1)).toEqual({ drops: [], ghost: null, clicked: true, dragging: false });
    const dragged = run(DRAG_THRESHOLD);
    expect(dragged.ghost).toBe("a.txtPut the tab here");
    expect(dragged.drops).toEqual(["on", "off", "drop"]);
    expect(dragged.clicked).toBe(false);
    expect(dragged.dragging).toBe(false);
  });

  it("drops a dragged tab nowhere when Escape ends it", () => {
    const drops: string[] = [];
    const stop = registerDropTarget(() => ({ key: "k", hint: "", highlight: () => {}, clear: () => {}, drop: () => void drops.push("drop") }));
    const source = document.createElement("div");
    document.body.appendChild(source);
    source.addEventListener("pointerdown", (e) => startPointerDrag(e as PointerEvent, payload, "a.txt"));
    source.dispatchEvent(pointer("pointerdown", 10, 10));
    window.dispatchEvent(pointer("pointermove", 40, 10));
    const escape = new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true });
    window.dispatchEvent(escape);
    expect(escape.defaultPrevented).toBe(true);
    window.dispatchEvent(pointer("pointerup", 40, 10));
    expect(drops).toEqual([]);
    expect(document.querySelector(".drag-ghost")).toBeNull();
    stop();
  });

  it("asks the matchers in the order they were registered", () => {
    const first = registerDropTarget(() => null);
    const second = registerDropTarget(() => ({ key: "second", hint: "", highlight() {}, clear() {}, drop() {} }));
    const third = registerDropTarget(() => ({ key: "third", hint: "", highlight() {}, clear() {}, drop() {} }));
    expect(findDropTarget(0, 0, payload)?.key).toBe("second");
    [first, second, third].forEach((f) => f());
    expect(findDropTarget(0, 0, payload)).toBeNull();
  });
});

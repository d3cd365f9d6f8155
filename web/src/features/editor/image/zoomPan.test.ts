import { describe, expect, it } from "vitest";
import { previewZoom } from "./images";
import { useZoomPan } from "./zoomPan";

const pointer = (type: string, id: number, x: number, y: number, button = 0) =>
  Object.assign(new MouseEvent(type, { clientX: x, clientY: y, button }), { pointerId: id }) as unknown as PointerEvent;

describe("useZoomPan", () => {
  it("steps the zoom on the wheel and draws the natural size times the zoom", () => {
    const z = useZoomPan(previewZoom);
    const img = document.createElement("img");
    Object.defineProperty(img, "naturalWidth", { value: 200 });
    Object.defineProperty(img, "naturalHeight", { value: 100 });
    z.loaded({ target: img } as unknown as Event);
    expect(z.scaled.value).toBeNull();
    const wheel = new WheelEvent("wheel", { deltaY: -1, cancelable: true });
    z.wheel(wheel);
    expect(wheel.defaultPrevented).toBe(true);
    expect(z.zoom.value).toBeCloseTo(1.15);
    expect(z.scaled.value).toEqual({ width: `${200 * 1.15}px`, height: `${100 * 1.15}px` });
    z.reset(null);
    expect(z.scaled.value).toBeNull();
  });

  it("pans by the drag of the pointer that pressed, and recentres on reset", () => {
    const z = useZoomPan(previewZoom);
    const stage = document.createElement("div");
    stage.setPointerCapture = () => {};
    const down = pointer("pointerdown", 1, 10, 10);
    Object.defineProperty(down, "currentTarget", { value: stage });
    z.down(down);
    z.move(pointer("pointermove", 2, 90, 90));
    expect(z.pan).toEqual({ x: 0, y: 0 });
    z.move(pointer("pointermove", 1, 25, 5));
    expect(z.pan).toEqual({ x: 15, y: -5 });
    z.up(pointer("pointerup", 1, 25, 5));
    z.move(pointer("pointermove", 1, 60, 60));
    expect(z.pan).toEqual({ x: 15, y: -5 });
    z.reset(2);
    expect(z.pan).toEqual({ x: 0, y: 0 });
    expect(z.zoom.value).toBe(2);
  });

  it("ignores a press of any button but the first", () => {
    const z = useZoomPan(previewZoom);
    z.down(pointer("pointerdown", 1, 0, 0, 2));
    z.move(pointer("pointermove", 1, 30, 30));
    expect(z.pan).toEqual({ x: 0, y: 0 });
  });
});

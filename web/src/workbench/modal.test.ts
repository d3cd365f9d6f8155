import { afterEach, describe, expect, it, vi } from "vitest";
import { modalSurface } from "./modal";
import { modalSurfaces } from "./wire";

function button(label: string): HTMLButtonElement {
  const b = document.createElement("button");
  b.textContent = label;
  document.body.append(b);
  return b;
}

describe("modalSurface", () => {
  afterEach(() => {
    vi.useRealTimers();
    document.body.replaceChildren();
    modalSurfaces.clear();
  });

  it("counts as modal and takes the window's keys while open, and only then", () => {
    const keys = vi.fn();
    const surface = modalSurface("probe", keys);
    surface.open();
    surface.open();
    expect(modalSurfaces.has("probe")).toBe(true);
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "a" }));
    expect(keys).toHaveBeenCalledTimes(1);
    surface.close();
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "a" }));
    expect(keys).toHaveBeenCalledTimes(1);
    expect(modalSurfaces.has("probe")).toBe(false);
  });

  it("gives the focus back to what had it at the first opening, unless dropped or gone", () => {
    vi.useFakeTimers();
    const first = button("first");
    const second = button("second");
    const surface = modalSurface("probe");
    first.focus();
    surface.open();
    second.focus();
    surface.open();
    surface.close();
    expect(document.activeElement).toBe(second);
    vi.runAllTimers();
    expect(document.activeElement).toBe(first);

    surface.open();
    second.focus();
    surface.drop();
    vi.runAllTimers();
    expect(document.activeElement).toBe(second);

    first.focus();
    surface.open();
    first.remove();
    surface.close();
    vi.runAllTimers();
    expect(document.activeElement).toBe(document.body);
  });
});

import { describe, expect, it } from "vitest";
import { toastPlacement } from "./toastPlacement";

const view = { width: 1280, height: 800 };
const box = (left: number, top: number, width: number, height: number) => ({ left, top, right: left + width, bottom: top + height });
const overlaps = (a: { left: number; top: number; right: number; bottom: number }, b: typeof a) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

/** The rectangle the stack may take at most. */
function area(p: NonNullable<ReturnType<typeof toastPlacement>>) {
  const width = parseFloat(p.width!);
  const right = view.width - parseFloat(p.right!);
  const maxHeight = parseFloat(p.maxHeight!);
  const bottom = p.bottom !== undefined ? view.height - parseFloat(p.bottom) : parseFloat(p.top!) + maxHeight;
  const top = p.top !== undefined ? parseFloat(p.top) : bottom - maxHeight;
  return { left: right - width, top, right, bottom };
}

describe("the toast stack beside a dialog", () => {
  it("keeps its corner without a dialog", () => {
    expect(toastPlacement(null, view)).toBeNull();
  });
  it.each([
    ["a centred dialog of the packages' width", box(280, 100, 720, 600)],
    ["a wide dialog that leaves room below", box(40, 40, 1200, 500)],
    ["a wide dialog that leaves room above", box(40, 300, 1200, 480)],
  ])("never covers %s", (_name, dialog) => {
    const p = toastPlacement(dialog, view)!;
    expect(overlaps(area(p), dialog)).toBe(false);
  });
});

describe("the toast stack over a dialog that leaves no band free", () => {
  /** A dialog filling most of the window: a head with tabs and a close button, a section list on the left, a foot with buttons. */
  function shape(view: { width: number; height: number }) {
    const d = box(16, 16, view.width - 32, view.height - 32);
    const head = box(d.left, d.top, d.right - d.left, 48);
    const foot = box(d.left, d.bottom - 56, d.right - d.left, 56);
    const nav = box(d.left, head.bottom, 180, foot.top - head.bottom);
    return { box: d, keep: [head, foot, nav] };
  }
  const within = (view: { width: number; height: number }, p: NonNullable<ReturnType<typeof toastPlacement>>) => {
    const width = parseFloat(p.width!);
    const right = view.width - parseFloat(p.right!);
    const top = parseFloat(p.top!);
    return { left: right - width, top, right, bottom: top + parseFloat(p.maxHeight!) };
  };

  it.each([
    [800, 600],
    [1000, 700],
  ])("covers neither its head, its foot nor its navigation at %i×%i, and stands just above the foot", (width, height) => {
    const view = { width, height };
    const s = shape(view);
    const p = toastPlacement(s, view, 90)!;
    const spot = within(view, p);
    expect(s.keep.filter((k) => overlaps(spot, k))).toEqual([]);
    expect(spot.top).toBeGreaterThanOrEqual(s.box.top);
    expect(spot.bottom).toBeLessThanOrEqual(s.box.bottom);
    expect(parseFloat(p.maxHeight!)).toBeGreaterThanOrEqual(72);
    expect(s.keep[1].top - spot.bottom).toBeLessThan(12 + 8);
  });

  it("takes a band outside when one is free, whatever it keeps", () => {
    const view = { width: 1280, height: 800 };
    const d = box(280, 100, 720, 600);
    expect(toastPlacement({ box: d, keep: [d] }, view)).toEqual(toastPlacement(d, view));
  });
});

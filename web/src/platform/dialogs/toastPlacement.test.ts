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

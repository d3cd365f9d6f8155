/** Where the toast stack goes so that it never covers an open dialog's head, foot or navigation. */

export interface ToastPlacement {
  top?: string;
  right?: string;
  bottom?: string;
  left?: string;
  width?: string;
  maxHeight?: string;
  overflowY?: "auto";
}

export interface Box {
  top: number;
  right: number;
  bottom: number;
  left: number;
}

/** The open dialog: its box, and the parts of it that must stay uncovered (its head, foot and navigation). */
export interface DialogShape {
  box: Box;
  keep: readonly Box[];
}

/** The stack's usual width, and the least it takes beside a dialog. */
const WIDTH = 420;
const NARROWEST = 240;
/** The least height above or below a dialog that a toast needs. */
const LOWEST = 72;
const GAP = 12;
/** How finely a place inside the dialog is looked for. */
const STEP = 8;

const overlaps = (a: Box, b: Box) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

/**
 * None (the stylesheet's corner) without a dialog; otherwise the widest free band: right of the
 * dialog, below it, or above it. With no band free (a small window), a place inside the dialog that
 * covers none of the parts it must keep, over its body at most, as low as it goes; with none of those
 * either, the larger band above or below, scrolled.
 * `stack` is the stack's present height, so a place inside is as tall as the toasts shown.
 */
export function toastPlacement(dialog: DialogShape | Box | null, view: { width: number; height: number }, stack = LOWEST): ToastPlacement | null {
  if (!dialog) return null;
  const { box, keep } = "box" in dialog ? dialog : { box: dialog, keep: [] as Box[] };
  const right = view.width - box.right - 2 * GAP;
  if (right >= NARROWEST) return { right: `${GAP}px`, bottom: "40px", width: `${Math.min(WIDTH, right)}px`, maxHeight: `${view.height - 52}px`, overflowY: "auto" };
  const width = Math.min(WIDTH, view.width - 2 * GAP);
  const below = view.height - box.bottom - 2 * GAP;
  const above = box.top - 2 * GAP;
  const belowBand = (): ToastPlacement => ({ right: `${GAP}px`, top: `${box.bottom + GAP}px`, width: `${width}px`, maxHeight: `${Math.max(below, 0)}px`, overflowY: "auto" });
  const aboveBand = (): ToastPlacement => ({ right: `${GAP}px`, bottom: `${view.height - box.top + GAP}px`, width: `${width}px`, maxHeight: `${Math.max(above, 0)}px`, overflowY: "auto" });
  if (Math.max(below, above) >= LOWEST) return below >= above ? belowBand() : aboveBand();
  const inside = placeInside(box, keep, view, Math.max(LOWEST, stack));
  if (inside) return inside;
  if (Math.max(below, above) > 0) return below >= above ? belowBand() : aboveBand();
  // A dialog that fills the window and keeps nothing free: its top corner, over its head's text.
  return { right: `${GAP}px`, top: `${GAP}px`, width: `${width}px`, maxHeight: `${LOWEST}px`, overflowY: "auto" };
}

/** The lowest rectangle inside the dialog, right-aligned then left-aligned, that covers nothing kept. */
function placeInside(box: Box, keep: readonly Box[], view: { width: number; height: number }, wanted: number): ToastPlacement | null {
  const width = Math.min(WIDTH, box.right - box.left - 2 * GAP);
  if (width < NARROWEST) return null;
  const top = Math.max(box.top, 0) + GAP;
  const bottom = Math.min(box.bottom, view.height) - GAP;
  for (let height = Math.min(wanted, bottom - top); height >= LOWEST; height -= 2 * STEP) {
    for (let y = bottom - height; y >= top; y -= STEP) {
      for (const left of [box.right - GAP - width, box.left + GAP]) {
        const spot = { left, top: y, right: left + width, bottom: y + height };
        if (!keep.some((k) => overlaps(k, spot))) {
          return { right: `${view.width - spot.right}px`, top: `${y}px`, width: `${width}px`, maxHeight: `${height}px`, overflowY: "auto" };
        }
      }
    }
  }
  return null;
}

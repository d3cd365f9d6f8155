/** Where the toast stack goes so that it never covers an open dialog (and so its buttons). */

export interface ToastPlacement {
  top?: string;
  right?: string;
  bottom?: string;
  left?: string;
  width?: string;
  maxHeight?: string;
  overflowY?: "auto";
}

interface Box {
  top: number;
  right: number;
  bottom: number;
  left: number;
}

/** The stack's usual width, and the least it takes beside a dialog. */
const WIDTH = 420;
const NARROWEST = 240;
/** The least height above or below a dialog that a toast needs. */
const LOWEST = 72;
const GAP = 12;

/**
 * None (the stylesheet's corner) without a dialog; otherwise the widest free band: right of the
 * dialog, below it, or above it; with no band free, the corner above the dialog's top edge.
 */
export function toastPlacement(dialog: Box | null, view: { width: number; height: number }): ToastPlacement | null {
  if (!dialog) return null;
  const right = view.width - dialog.right - 2 * GAP;
  if (right >= NARROWEST) return { right: `${GAP}px`, bottom: "40px", width: `${Math.min(WIDTH, right)}px`, maxHeight: `${view.height - 52}px`, overflowY: "auto" };
  const width = `${Math.min(WIDTH, view.width - 2 * GAP)}px`;
  const below = view.height - dialog.bottom - 2 * GAP;
  const above = dialog.top - 2 * GAP;
  if (below >= LOWEST && below >= above) return { right: `${GAP}px`, top: `${dialog.bottom + GAP}px`, width, maxHeight: `${below}px`, overflowY: "auto" };
  return { right: `${GAP}px`, bottom: `${view.height - Math.max(dialog.top, LOWEST + GAP) + GAP}px`, width, maxHeight: `${Math.max(above, LOWEST)}px`, overflowY: "auto" };
}

// A drag on a resize handle: the handle holds the pointer and hears its moves until it is let go.
// Knows nothing of what the moves resize.

/** Captures the pressed pointer on `handle` and calls `move` for each move until the button is released. */
export function followPointer(handle: HTMLElement, pointerId: number, move: (e: PointerEvent) => void): void {
  handle.setPointerCapture(pointerId);
  const up = () => {
    handle.removeEventListener("pointermove", move);
    handle.removeEventListener("pointerup", up);
  };
  handle.addEventListener("pointermove", move);
  handle.addEventListener("pointerup", up);
}

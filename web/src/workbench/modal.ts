/**
 * A modal view's part of the window while it is open: it counts as a modal surface (so the
 * workbench's keys stand aside), it may take the window's keys first, and on close it gives the
 * focus back to what had it, once the view has left the page.
 */
import { modalSurfaces } from "./wire";

export interface ModalSurface {
  /** Opening again while open keeps the focus that the first opening found. */
  open(): void;
  /** Closes and gives the focus back to what had it before, if that is still on the page. */
  close(): void;
  /** Closes without moving the focus (the view is being taken down). */
  drop(): void;
}

export function modalSurface(name: string, onKey?: (event: KeyboardEvent) => void): ModalSurface {
  let before: Element | null = null;
  const leave = (): Element | null => {
    if (onKey) window.removeEventListener("keydown", onKey, true);
    modalSurfaces.delete(name);
    const back = before;
    before = null;
    return back;
  };
  return {
    open() {
      if (before === null) before = document.activeElement;
      modalSurfaces.add(name);
      if (onKey) {
        window.removeEventListener("keydown", onKey, true);
        window.addEventListener("keydown", onKey, true);
      }
    },
    close() {
      const back = leave();
      if (back instanceof HTMLElement) setTimeout(() => back.isConnected && back.focus(), 0);
    },
    drop() {
      leave();
    },
  };
}

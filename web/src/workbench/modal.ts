/**
 * A modal view's part of the window while it is open: it counts as a modal surface (so the
 * workbench's keys stand aside), it may take the window's keys first, and on close it gives the
 * focus back to what had it, once the view has left the page.
 */
import { focusedElement, focusInPlace } from "../platform/dialogs/focusReturn";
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
  let before: HTMLElement | null = null;
  const leave = (): HTMLElement | null => {
    if (onKey) window.removeEventListener("keydown", onKey, true);
    modalSurfaces.delete(name);
    const back = before;
    before = null;
    return back;
  };
  return {
    open() {
      if (!modalSurfaces.has(name)) before = focusedElement();
      modalSurfaces.add(name);
      if (onKey) {
        window.removeEventListener("keydown", onKey, true);
        window.addEventListener("keydown", onKey, true);
      }
    },
    close() {
      const back = leave();
      setTimeout(() => focusInPlace(back), 0);
    },
    drop() {
      leave();
    },
  };
}

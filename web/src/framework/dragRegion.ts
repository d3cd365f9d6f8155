/**
 * Drag regions: a press of the primary button on an element that carries
 * `data-kiv-drag-region` moves the window once the pointer moves, and a double press
 * toggles maximize. With an empty value only a press on that very element counts; any
 * other value takes in its descendants too. A clickable element (button, link, form
 * field) on the way up blocks the drag unless it carries the attribute itself.
 */
import { invoke } from "./core";

export const DRAG_REGION_ATTRIBUTE = "data-kiv-drag-region";

const CLICKABLE = "button, a, input, select, textarea, [role='button'], [role='link']";

/** Whether a press on `target` belongs to a drag region. */
export function inDragRegion(target: unknown): boolean {
  if (!(target instanceof Element)) return false;
  for (let el: Element | null = target; el; el = el.parentElement) {
    const value = el.getAttribute(DRAG_REGION_ATTRIBUTE);
    if (value !== null) {
      if (value !== "" || el === target) return true;
      continue;
    }
    if (el.matches(CLICKABLE)) return false;
  }
  return false;
}

/** Installs the drag-region handlers on `win`; returns what removes them. */
export function installDragRegions(win: Window, call: (cmd: string) => Promise<unknown> = invoke): () => void {
  let armed = false;
  const down = (e: MouseEvent) => {
    if (e.button !== 0 || !inDragRegion(e.target)) return;
    if (e.detail === 2) {
      armed = false;
      call("plugin:window|internal_toggle_maximize").catch(() => {});
    } else {
      armed = e.detail <= 1;
    }
  };
  const move = (e: MouseEvent) => {
    if (!armed) return;
    armed = false;
    if (e.buttons & 1) call("plugin:window|start_dragging").catch(() => {});
  };
  const up = () => {
    armed = false;
  };
  win.addEventListener("mousedown", down, true);
  win.addEventListener("mousemove", move, true);
  win.addEventListener("mouseup", up, true);
  return () => {
    win.removeEventListener("mousedown", down, true);
    win.removeEventListener("mousemove", move, true);
    win.removeEventListener("mouseup", up, true);
  };
}

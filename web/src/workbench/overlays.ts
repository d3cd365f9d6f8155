/**
 * Views that float over the whole window (the find-in-files dialog, the places popup):
 * features register them once and the root component draws them above the workbench.
 */
import { markRaw, shallowReactive, type Component } from "vue";

export const overlays = shallowReactive<Component[]>([]);

/** Adds a view drawn over the window; each registers once. */
export function registerOverlay(view: Component): void {
  if (!overlays.includes(view)) overlays.push(markRaw(view));
}

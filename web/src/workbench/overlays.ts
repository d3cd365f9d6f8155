/**
 * Views that float over the whole window (the find-in-files dialog, the places popup):
 * features register them once and the root component draws them above the workbench.
 */
import { defineComponent, h, markRaw, ref, shallowReactive, watch, type Component } from "vue";
import { afterBootTasks } from "./seams";
import { lazyView } from "./tools";

export const overlays = shallowReactive<Component[]>([]);

/** Adds a view drawn over the window; each registers once. */
export function registerOverlay(view: Component): void {
  if (!overlays.includes(view)) overlays.push(markRaw(view));
}

/**
 * A view drawn over the window from the first time `opened` holds, loaded then (a `lazyView`:
 * one the boot opens holds the show until it is in): a dialog's module stays out of the
 * start-up. Once drawn it stays, as a view registered plainly does.
 * A view a key opens (`afterBoot`) loads once the window shows, so its first opening does not
 * wait for its module. The view's own watches of what opens it must run at once (`immediate`):
 * it is made while the state that opened it already holds.
 */
export function lazyOverlay(
  load: () => Promise<Component | { default: Component }>,
  opened: () => boolean,
  options: { afterBoot?: boolean } = {},
): Component {
  const view = lazyView(load);
  if (options.afterBoot) afterBootTasks.push(() => load().then(() => {}));
  return defineComponent({
    name: "LazyOverlay",
    setup() {
      const drawn = ref(opened());
      if (!drawn.value) {
        const stop = watch(opened, (open) => {
          if (!open) return;
          drawn.value = true;
          stop();
        });
      }
      return () => (drawn.value ? h(view) : null);
    },
  });
}

/** Registers a `lazyOverlay`. */
export function registerLazyOverlay(
  load: () => Promise<Component | { default: Component }>,
  opened: () => boolean,
  options: { afterBoot?: boolean } = {},
): void {
  registerOverlay(lazyOverlay(load, opened, options));
}

/** Views docked on the right of the window (the agent panel), drawn beside the editors. */
export const asides = shallowReactive<Component[]>([]);

export function registerAside(view: Component): void {
  if (!asides.includes(view)) asides.push(markRaw(view));
}

/** Buttons features add to the title bar, before the settings button. */
export const titleButtons = shallowReactive<Component[]>([]);

export function registerTitleButton(view: Component): void {
  if (!titleButtons.includes(view)) titleButtons.push(markRaw(view));
}

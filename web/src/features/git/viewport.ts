/**
 * The Git panel's scrolling body as its virtual lists see it: the element and a counter that
 * moves whenever what is in view may have changed (a scroll, the body or its content resized).
 */
import { onBeforeUnmount, ref, watch } from "vue";
import type { InjectionKey, Ref } from "vue";

export interface GitViewport {
  body: Ref<HTMLElement | null>;
  moved: Ref<number>;
}

export const GIT_VIEWPORT: InjectionKey<GitViewport> = Symbol("gitViewport");

/** Rows drawn beyond each edge of the view, so a scroll of a few rows finds them there. */
export const OVERSCAN = 12;

/**
 * The rows of a list that are drawn, first to last (exclusive): those in view and `OVERSCAN`
 * more on each side. `offset` is how far the body's top edge lies below the list's top edge
 * (negative while the list starts below the top of the view).
 */
export function listWindow(offset: number, viewHeight: number, rowHeight: number, count: number): { first: number; last: number } {
  if (count === 0 || rowHeight <= 0) return { first: 0, last: 0 };
  const from = Math.max(0, offset);
  const to = Math.min(count * rowHeight, offset + Math.max(0, viewHeight));
  if (to <= 0 || from >= count * rowHeight) return { first: 0, last: Math.min(count, OVERSCAN) };
  const first = Math.max(0, Math.floor(from / rowHeight) - OVERSCAN);
  const last = Math.min(count, Math.ceil(to / rowHeight) + OVERSCAN);
  return { first, last };
}

/** Follows the body and its content element; the lists inside it read `moved`. */
export function useGitViewport(body: Ref<HTMLElement | null>, content: Ref<HTMLElement | null>): GitViewport {
  const moved = ref(0);
  const bump = () => moved.value++;
  let observer: ResizeObserver | null = null;
  const observe = () => {
    observer?.disconnect();
    observer = new ResizeObserver(bump);
    if (body.value) observer.observe(body.value);
    if (content.value) observer.observe(content.value);
  };
  watch(
    [body, content],
    (now, before) => {
      before?.[0]?.removeEventListener("scroll", bump);
      now[0]?.addEventListener("scroll", bump, { passive: true });
      observe();
      bump();
    },
    { flush: "post", immediate: true },
  );
  onBeforeUnmount(() => {
    body.value?.removeEventListener("scroll", bump);
    observer?.disconnect();
  });
  return { body, moved };
}

/**
 * A long list that paints the rows its view can show in the task that changed it and the
 * others a slice per frame, so neither an opening nor a keystroke waits for rows below the fold.
 */
import { computed, shallowRef } from "vue";

export interface RowSlices {
  /** How many rows to draw now; Infinity draws them all. */
  readonly limit: { readonly value: number };
  /** True while rows are still to come. */
  readonly filling: { readonly value: boolean };
  /** Starts again from the first rows, or `from` rows (a new list); the rest follow frame by frame. */
  restart(from?: number): void;
  /** Draws at least the first `n` rows at once (a row the keys moved to must be there). */
  reach(n: number): void;
  /** Draws every row at once and stops the slices. */
  all(): void;
  stop(): void;
}

/** `total` is the list's current length; `first` rows come at once, then `step` a frame. */
export function rowSlices(total: () => number, first: number, step: number): RowSlices {
  const limit = shallowRef(Infinity);
  // Each restart or stop ends the chain before it: a step already waiting sees a newer round.
  let round = 0;
  let frame = 0;
  function grow(mine: number): void {
    // Each slice waits until the frame before it has been painted.
    frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(() =>
        setTimeout(() => {
          if (mine !== round || limit.value >= total()) return;
          limit.value += step;
          grow(mine);
        }, 0),
      );
    });
  }
  function stop(): void {
    round++;
    cancelAnimationFrame(frame);
  }
  return {
    limit,
    filling: computed(() => limit.value < total()),
    restart(from = first) {
      stop();
      limit.value = Math.max(first, from);
      grow(round);
    },
    reach(n) {
      if (limit.value < n) limit.value = n;
    },
    all() {
      stop();
      limit.value = Infinity;
    },
    stop,
  };
}

/**
 * How many leading rows of `next` to draw at once: the first `first`, which the view shows,
 * and after them the rows already drawn (in `drawn`) up to the first that is not. Those cost
 * only a patch, so a search that narrows the list keeps them instead of making them again a
 * slice a frame, and no more than `first` rows are made in the task.
 */
export function drawnPrefix<T>(next: readonly T[], drawn: ReadonlySet<T>, first: number): number {
  let n = Math.min(first, next.length);
  while (n < next.length && drawn.has(next[n])) n++;
  return n;
}

/** The first `limit` items of the groups, in order, each group cut where the limit falls. */
export function firstOfGroups<G, T>(groups: readonly G[], limit: number, itemsOf: (g: G) => readonly T[], withItems: (g: G, items: T[]) => G): G[] {
  let left = limit;
  const out: G[] = [];
  for (const g of groups) {
    if (left <= 0) break;
    const items = itemsOf(g);
    out.push(items.length <= left ? g : withItems(g, items.slice(0, left)));
    left -= items.length;
  }
  return out;
}

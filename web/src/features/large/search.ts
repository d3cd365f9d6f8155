/**
 * The whole-file search of a large-file view: the query of its bar started as a background
 * search, its status polled until it ends, the first match jumped to, find next and previous,
 * the number of the current match, and pages of hits for the list.
 */
import { reactive, shallowRef } from "vue";
import { backend } from "../../platform/backend";
import { showToast } from "../../platform/dialogs/service";
import { errorText } from "../../platform/errors";

export interface Query {
  pattern: string;
  regex: boolean;
  caseSensitive: boolean;
  wholeWord: boolean;
}

export interface SearchStatus {
  id: number;
  scannedBytes: number;
  totalBytes: number;
  count: number;
  stored: number;
  done: boolean;
  cancelled: boolean;
  error: string | null;
  elapsedMs: number;
  stale: boolean;
}

export interface Hit {
  offset: number;
  len: number;
  line: number | null;
  preview: string;
  previewMatch: [number, number];
}

export interface SearchHost {
  id(): unknown;
  /** Where the first visible row starts; the first jump goes to a match at or after it. */
  firstVisible(): number;
  /** Selects a match and scrolls it into view. */
  select(offset: number, len: number): Promise<void>;
  /** The view's rows show the search's highlights anew. */
  refresh(): void;
}

const PAGE = 200;

/** Whether a failure is a find that a newer one replaced: by its code, whatever the language. */
export function isCancelledSearch(error: unknown): boolean {
  return typeof error === "object" && error !== null && (error as { zova?: unknown }).zova === "search.cancelled";
}

export function useLargeSearch(host: SearchHost) {
  const state = reactive({
    open: false,
    query: { pattern: "", regex: false, caseSensitive: false, wholeWord: false } as Query,
    replacement: "",
    replacing: false,
    status: null as SearchStatus | null,
    /** 0-based number of the current match among all, or null. */
    index: null as number | null,
    current: null as { offset: number; len: number } | null,
    error: null as string | null,
    listOpen: false,
  });
  const hits = shallowRef<Hit[]>([]);
  let timer: ReturnType<typeof setTimeout> | null = null;
  let poll: ReturnType<typeof setInterval> | null = null;
  let jumped = false;
  let generation = 0;

  function stopPolling(): void {
    if (poll) clearInterval(poll);
    poll = null;
  }

  async function clear(): Promise<void> {
    generation++;
    stopPolling();
    state.status = null;
    state.index = null;
    state.current = null;
    state.error = null;
    hits.value = [];
    await backend.largeSearchClear(host.id()).catch(() => {});
    host.refresh();
  }

  async function start(): Promise<void> {
    const g = ++generation;
    stopPolling();
    state.error = null;
    state.index = null;
    state.current = null;
    hits.value = [];
    if (state.query.pattern === "") {
      await clear();
      return;
    }
    try {
      await backend.largeSearchStart(host.id(), { ...state.query });
    } catch (error) {
      if (g !== generation) return;
      state.status = null;
      state.error = errorText(error);
      return;
    }
    if (g !== generation) return;
    jumped = false;
    poll = setInterval(() => void tick(g), 150);
    void tick(g);
  }

  async function tick(g: number): Promise<void> {
    let st: SearchStatus | null;
    try {
      st = (await backend.largeSearchStatus(host.id())) as SearchStatus | null;
    } catch {
      return;
    }
    if (g !== generation) return;
    state.status = st;
    if (!st) return;
    if (!jumped && st.count > 0) {
      jumped = true;
      await find(true, host.firstVisible());
    }
    if (st.done) {
      stopPolling();
      host.refresh();
      if (state.listOpen) void loadHits(true);
      if (st.error) state.error = st.error;
    }
  }

  /** Queries of the bar, started after a short pause in typing. */
  function changed(): void {
    if (timer) clearTimeout(timer);
    timer = setTimeout(() => void start(), 200);
  }

  async function number(offset: number): Promise<void> {
    try {
      const at = (await backend.largeSearchIndexAt(host.id(), offset)) as number | null;
      if (at === null) {
        state.index = null;
        return;
      }
      const page = (await backend.largeSearchHits(host.id(), at, 1)) as Hit[];
      state.index = page[0]?.offset === offset ? at : null;
    } catch {
      state.index = null;
    }
  }

  /** One step forwards or backwards from `from`, wrapping around. */
  async function find(forward: boolean, from: number): Promise<void> {
    if (state.query.pattern === "") return;
    try {
      const hit = (await backend.largeFind(host.id(), { ...state.query }, from, forward)) as { offset: number; len: number } | null;
      if (!hit) return;
      state.current = hit;
      await host.select(hit.offset, hit.len);
      void number(hit.offset);
    } catch (error) {
      if (!isCancelledSearch(error)) showToast(errorText(error), "error", { timeout: 6000 });
    }
  }

  async function loadHits(fresh = false): Promise<void> {
    const from = fresh ? 0 : hits.value.length;
    try {
      const page = (await backend.largeSearchHits(host.id(), from, PAGE)) as Hit[];
      hits.value = fresh ? page : [...hits.value, ...page];
    } catch (error) {
      showToast(errorText(error), "error", { timeout: 6000 });
    }
  }

  function dispose(): void {
    generation++;
    stopPolling();
    if (timer) clearTimeout(timer);
  }

  return { state, hits, start, changed, clear, find, loadHits, dispose };
}

export type LargeSearch = ReturnType<typeof useLargeSearch>;

/**
 * The local history dialog's state: the listing, the selected version and its text. The
 * actions use only the text that was read for the version still selected: while a read runs,
 * or after it failed, there is none, and a late answer for another version is dropped.
 */
import { reactive } from "vue";

export interface HistoryEntry {
  id: string;
  /** Milliseconds since the Unix epoch. */
  time: number;
  size: number;
  kind: string;
}

export interface HistoryDeps {
  list(path: string): Promise<HistoryEntry[]>;
  read(path: string, id: string): Promise<string>;
  errorText(error: unknown): string;
  listFailed(text: string): void;
}

export function createHistoryModel(deps: HistoryDeps) {
  const state = reactive({
    path: null as string | null,
    entries: [] as HistoryEntry[],
    selected: null as string | null,
    /** The text shown in the preview: the version's text, or the error of its read. */
    preview: "",
    /** The version's text when its read answered; null while reading and after a failure. */
    text: null as string | null,
    reading: false,
    loading: true,
  });
  let ticket = 0;

  async function select(id: string): Promise<void> {
    const path = state.path;
    if (path === null) return;
    const mine = ++ticket;
    state.selected = id;
    state.preview = "";
    state.text = null;
    state.reading = true;
    try {
      const text = await deps.read(path, id);
      if (mine !== ticket) return;
      state.preview = text;
      state.text = text;
    } catch (error) {
      if (mine !== ticket) return;
      state.preview = deps.errorText(error);
    } finally {
      if (mine === ticket) state.reading = false;
    }
  }

  async function open(path: string): Promise<void> {
    ticket++;
    Object.assign(state, { path, entries: [], selected: null, preview: "", text: null, reading: false, loading: true });
    try {
      const entries = await deps.list(path);
      if (state.path !== path) return;
      state.entries = entries;
      state.loading = false;
      if (entries.length > 0) await select(entries[0].id);
    } catch (error) {
      if (state.path !== path) return;
      state.loading = false;
      deps.listFailed(deps.errorText(error));
    }
  }

  function close(): void {
    ticket++;
    state.path = null;
  }

  /** The text the actions may use, or null when they are disabled. */
  const actionText = () => (state.selected !== null && !state.reading ? state.text : null);

  return { state, open, select, close, actionText };
}

/**
 * The rows a large-file view shows: its geometry, the position of its first row, the viewport
 * asked of the backend for the visible area only (with a read-ahead around it when unwrapped),
 * and the index status polled while the scan runs.
 */
import { computed, reactive, ref, shallowRef } from "vue";
import type { ShallowRef } from "vue";
import { backend } from "../../platform/backend";
import { showToast } from "../../platform/dialogs/service";
import { errorText } from "../../platform/errors";
import { currentSettings } from "../../platform/settings";
import { estimatedLines } from "./model";
import type { EditStatus, IndexStatus, ViewportReply, ViewportRow } from "./model";
import { everyAwake } from "../../platform/power";

export const TAB = 4;

export interface ViewportHost {
  id(): string;
  alive(): boolean;
  /** The edit state, whose version the read-ahead must match. */
  edit: ShallowRef<EditStatus | null>;
  /** Reads the edit state anew (once the index completes, the document may become editable). */
  refreshEditState(): Promise<void>;
  report(): void;
}

export type Viewport = ReturnType<typeof createViewport>;

export function createViewport(host: ViewportHost) {
  const { id, edit } = host;

  // Geometry.
  const body = ref<HTMLElement | null>(null);
  const probe = ref<HTMLElement | null>(null);
  const size = reactive({ width: 0, height: 0, char: 8 });
  const rowHeight = computed(() => {
    const s = currentSettings.value;
    const font = typeof s.font_size === "number" ? s.font_size + (typeof s.font_zoom === "number" ? s.font_zoom : 0) : 15;
    const lh = typeof s.line_height === "number" ? s.line_height : 1.5;
    return Math.max(14, Math.round(font * Math.max(1.1, lh)));
  });
  const visibleRows = computed(() => Math.max(0, Math.floor(size.height / rowHeight.value)));
  const visibleCols = computed(() => Math.max(1, Math.floor(size.width / size.char)));

  // What is shown: the first row's line, row within it (wrapped) and column (unwrapped), and
  // in wrapped mode the rows still to skip from there, which the next reply resolves.
  const wrap = ref(false);
  const wrapCols = computed(() => Math.max(2, Math.min(2000, visibleCols.value - 1)));
  const pos = reactive({ line: 0, row: 0, col: 0 });
  const nav = { skip: 0 };
  const rows = shallowRef<ViewportRow[]>([]);
  const status = shallowRef<IndexStatus | null>(null);
  const waiting = ref(false);
  const lastViewportMs = ref<number | null>(null);

  const lines = computed(() => estimatedLines(status.value));
  const gutterChars = computed(() => Math.max(4, String(lines.value).length + 2));
  const indexing = computed(() => status.value !== null && !status.value.complete);
  const longest = computed(() => rows.value.reduce((n, r) => Math.max(n, r.width ?? r.byteLen), 0));

  let viewInFlight = false;
  let viewAgain = false;

  // Read-ahead (unwrapped only): a page of rows behind the visible ones and four ahead of them
  // (in the way the view last moved) come with each viewport reply, so that a scroll within
  // them shows at once; the next is asked while two pages are still ahead, a frame or two
  // before a step would need it.
  let readAhead = true;
  let heading = 1;
  let ahead: { first: number; col: number; version: number | undefined; rows: ViewportRow[] } | null = null;
  // The viewport requests made and their times, while the benchmark records them.
  let recorded: unknown[] | null = null;
  let recordedMs: number[] = [];

  function request() {
    const rowsWanted = visibleRows.value + 2;
    if (wrap.value) {
      return { firstLine: pos.line, firstRow: pos.row, skipRows: nav.skip, rows: rowsWanted, firstCol: 0, cols: wrapCols.value + 1, tabWidth: TAB, wrap: wrapCols.value, before: 0 };
    }
    if (readAhead) {
      const page = visibleRows.value;
      const before = Math.min(pos.line, heading < 0 ? 4 * page : page);
      const rows = Math.min(500 - before, rowsWanted + (heading < 0 ? page : 4 * page));
      return { firstLine: pos.line, firstRow: 0, skipRows: 0, rows, firstCol: pos.col, cols: visibleCols.value + 1, tabWidth: TAB, wrap: null, before };
    }
    return { firstLine: pos.line, firstRow: 0, skipRows: 0, rows: rowsWanted, firstCol: pos.col, cols: visibleCols.value + 1, tabWidth: TAB, wrap: null, before: 0 };
  }

  /** Shows the rows at the current position from the read-ahead, when it holds them all. */
  function showAhead(): boolean {
    if (!ahead || wrap.value || ahead.col !== pos.col || ahead.version !== edit.value?.version) return false;
    const start = pos.line - ahead.first;
    const want = visibleRows.value + 2;
    const complete = status.value?.complete === true;
    const endsHere = complete && ahead.first + ahead.rows.length >= (status.value?.lineCount ?? Infinity);
    if (start < 0 || (start + want > ahead.rows.length && !endsHere) || start >= ahead.rows.length) return false;
    rows.value = ahead.rows.slice(start, start + want);
    stale = false;
    return true;
  }

  /**
   * Whether the read-ahead still holds two pages beyond the visible rows in the way the view
   * moves and half a page the other way; `step` is the move just made (its sign is kept).
   */
  function aheadCovers(step = 0): boolean {
    if (step !== 0) heading = Math.sign(step);
    if (!ahead) return false;
    const page = Math.max(1, visibleRows.value);
    const back = Math.max(1, Math.floor(page / 2));
    const above = pos.line - ahead.first;
    const below = ahead.first + ahead.rows.length - (pos.line + visibleRows.value);
    const atTop = ahead.first === 0;
    const atEnd = status.value?.complete === true && ahead.first + ahead.rows.length >= (status.value.lineCount ?? Infinity);
    return (above >= (heading < 0 ? 2 * page : back) || atTop) && (below >= (heading > 0 ? 2 * page : back) || atEnd);
  }

  let inflight: Promise<void> | null = null;
  // The position moved and its rows are not shown yet (a refill of the read-ahead leaves it).
  let stale = false;

  /**
   * Asks for the rows of the current position; calls made meanwhile are folded into one more.
   * `refill` when the rows are shown already and only the read-ahead is asked anew.
   */
  async function fetchView(refill = false): Promise<void> {
    if (!refill) stale = true;
    if (viewInFlight) {
      viewAgain = true;
      return;
    }
    if (visibleRows.value === 0) return;
    viewInFlight = true;
    let release = () => {};
    inflight = new Promise<void>((resolve) => (release = resolve));
    try {
      do {
        viewAgain = false;
        const req = request();
        recorded?.push(req);
        const skipped = nav.skip;
        const started = performance.now();
        const reply = (await backend.largeViewport(id(), req)) as ViewportReply;
        lastViewportMs.value = performance.now() - started;
        if (recorded) recordedMs.push(lastViewportMs.value);
        if (!host.alive()) return;
        if (wrap.value) nav.skip -= skipped;
        ahead = req.wrap === null && req.before + req.rows > visibleRows.value + 2
          ? { first: req.firstLine - reply.top, col: req.firstCol, version: edit.value?.version, rows: reply.lines }
          : null;
        applyView(reply, req.firstLine);
      } while (viewAgain && host.alive());
    } catch (error) {
      if (host.alive()) showToast(errorText(error), "error", { timeout: 8000 });
    } finally {
      viewInFlight = false;
      inflight = null;
      release();
    }
    host.report();
  }

  /** Once the viewport requests in flight have all answered. */
  async function viewsSettled(): Promise<void> {
    while (inflight) await inflight;
  }

  /** Once the rows of the current position are shown (a refill may still be under way). */
  async function shown(): Promise<void> {
    while (stale && inflight) await inflight;
  }

  function applyView(reply: ViewportReply, asked: number): void {
    status.value = reply.status;
    // Replies and polls may answer out of order: a viewport rendered before the scan ended
    // can come after the poll that saw the end, so the poll goes on until it sees it again.
    if (!reply.status.complete && !reply.status.error) pollStatus();
    const shown = reply.lines.slice(reply.top);
    waiting.value = reply.top >= reply.lines.length && !reply.status.complete && pos.line > 0;
    if (wrap.value && shown[0]) {
      pos.line = shown[0].line;
      pos.row = shown[0].row;
    }
    // Near the end: keep the last rows on screen rather than scrolling past them.
    if (!wrap.value && reply.status.complete && shown.length < visibleRows.value && pos.line > 0) {
      const last = Math.max(0, (reply.status.lineCount ?? 1) - visibleRows.value);
      if (pos.line > last) {
        pos.line = last;
        viewAgain = true;
      }
    }
    // A scroll shown from the read-ahead meanwhile stays where it is rather than going back.
    if (wrap.value || asked === pos.line || !showAhead()) rows.value = shown.slice(0, visibleRows.value + 2);
    if (!viewAgain) stale = false;
  }

  let statusTimer: (() => void) | null = null;
  function pollStatus(): void {
    if (statusTimer) return;
    statusTimer = everyAwake(async () => {
      try {
        const s = (await backend.largeStatus(id())) as IndexStatus;
        if (!host.alive()) return;
        const grew = !status.value || s.knownLines !== status.value.knownLines || s.complete !== status.value.complete;
        status.value = s;
        if (s.complete || s.error) stopStatus();
        if (grew && (waiting.value || rows.value.length < visibleRows.value)) void fetchView();
        if (s.complete && !edit.value?.editable) void host.refreshEditState();
        host.report();
      } catch {
        stopStatus();
      }
    }, 250);
  }
  function stopStatus(): void {
    statusTimer?.();
    statusTimer = null;
  }

  /** Shows the first row of `line` (and of its first row when wrapped), from column 0 unless kept. */
  function moveTo(line: number, row = 0): void {
    pos.line = line;
    pos.row = row;
    nav.skip = 0;
  }

  function measure(): void {
    const el = body.value;
    if (!el) return;
    size.width = el.clientWidth;
    size.height = el.clientHeight;
    const p = probe.value;
    if (p && p.getBoundingClientRect().width > 0) size.char = p.getBoundingClientRect().width / 10;
  }

  /** What the scrolling benchmark changes and reads. */
  const bench = {
    setReadAhead(on: boolean): void {
      readAhead = on;
      ahead = null;
    },
    record(on: boolean): void {
      recorded = on ? [] : null;
      recordedMs = [];
    },
    requests: () => recorded ?? [],
    requestTimes: () => recordedMs,
  };

  return {
    body,
    probe,
    size,
    rowHeight,
    visibleRows,
    visibleCols,
    wrap,
    wrapCols,
    pos,
    nav,
    rows,
    status,
    waiting,
    lastViewportMs,
    lines,
    gutterChars,
    indexing,
    longest,
    showAhead,
    aheadCovers,
    fetchView,
    viewsSettled,
    shown,
    pollStatus,
    stopStatus,
    moveTo,
    measure,
    bench,
  } as const;
}

/**
 * The rows a large-file view shows: its geometry, the position of its first row, the viewport
 * asked of the backend for the visible area with a read-ahead around it,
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
import { covers, locate, matches } from "./readAhead";
import type { Key, Window } from "./readAhead";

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

  // Read-ahead: a page of rows behind the visible ones and four ahead of them (in the way the
  // view last moved) come with each viewport reply, wrapped or not, so that a scroll, a page
  // or a caret's move within them shows at once; the next is asked while two pages are still
  // ahead, a frame or two before a step would need it. A drag of the scroll bar also asks, beside
  // the view's own rows, for those where its next step will land.
  let readAhead = true;
  let heading = 1;
  let ahead: Window | null = null;
  // Raised by every request that is not a refill: rows asked before it may be out of date.
  let gen = 0;
  // Where a drag of the scroll bar is expected next: its rows, asked beside the view's own (a
  // second window of the same bound), and the line still to ask while one is on its way.
  let landing: Window | null = null;
  let aimed: number | null = null;
  let aiming = false;
  let aimFlight: Promise<void> | null = null;
  // The viewport requests made and their times, while the benchmark records them.
  let recorded: unknown[] | null = null;
  let recordedMs: number[] = [];

  const key = (): Key => ({ wrap: wrap.value ? wrapCols.value : null, col: wrap.value ? 0 : pos.col, cols: visibleCols.value + 1, version: edit.value?.version, gen });
  const want = () => visibleRows.value + 2;

  function request(at: { line: number; row: number; skip: number } = { line: pos.line, row: pos.row, skip: nav.skip }) {
    const rowsWanted = want();
    const page = visibleRows.value;
    const behind = heading < 0 ? 4 * page : page;
    const forward = heading < 0 ? page : 4 * page;
    if (wrap.value) {
      const before = readAhead ? Math.min(250, behind) : 0;
      const rows = readAhead ? Math.min(500 - before, rowsWanted + forward) : rowsWanted;
      return { firstLine: at.line, firstRow: at.row, skipRows: at.skip, rows, firstCol: 0, cols: wrapCols.value + 1, tabWidth: TAB, wrap: wrapCols.value, before };
    }
    if (readAhead) {
      const before = Math.min(at.line, behind);
      const rows = Math.min(500 - before, rowsWanted + forward);
      return { firstLine: at.line, firstRow: 0, skipRows: 0, rows, firstCol: pos.col, cols: visibleCols.value + 1, tabWidth: TAB, wrap: null, before };
    }
    return { firstLine: at.line, firstRow: 0, skipRows: 0, rows: rowsWanted, firstCol: pos.col, cols: visibleCols.value + 1, tabWidth: TAB, wrap: null, before: 0 };
  }

  /** The read-ahead, while it still stands for the document as the view shows it. */
  function held(): Window | null {
    return readAhead && matches(ahead, key()) ? ahead : null;
  }

  /** Shows the rows at the current position from the read-ahead, when it holds them all. */
  function showAhead(): boolean {
    const at = { line: pos.line, row: pos.row, skip: nav.skip };
    let w = held();
    let i = w ? locate(w, at, want()) : null;
    if (i === null && readAhead && matches(landing, key())) {
      // A drag landed where it was expected: those rows become the view's.
      i = locate(landing, at, want());
      if (i !== null) {
        w = ahead = landing;
        landing = null;
      }
    }
    if (!w || i === null) return false;
    const shown = w.rows.slice(i, i + want());
    if (wrap.value) {
      pos.line = shown[0].line;
      pos.row = shown[0].row;
      nav.skip = 0;
    }
    rows.value = shown;
    stale = false;
    return true;
  }

  /**
   * Whether the read-ahead still holds two pages beyond the visible rows in the way the view
   * moves and half a page the other way; `step` is the move just made (its sign is kept).
   */
  function aheadCovers(step = 0): boolean {
    if (step !== 0) heading = Math.sign(step);
    const w = held();
    if (!w) return false;
    const i = locate(w, { line: pos.line, row: pos.row, skip: nav.skip }, want());
    if (i === null) return false;
    const page = Math.max(1, visibleRows.value);
    const back = Math.max(1, Math.floor(page / 2));
    return covers(w, i, visibleRows.value, heading < 0 ? 2 * page : back, heading > 0 ? 2 * page : back);
  }

  /**
   * A drag of the scroll bar goes on to `line` next: its rows are asked now, beside any request
   * for the view's own, so that they are there by the next step.
   */
  async function aim(line: number): Promise<void> {
    if (!readAhead || visibleRows.value === 0) return;
    aimed = line;
    if (aiming) return;
    aiming = true;
    let release = () => {};
    aimFlight = new Promise<void>((resolve) => (release = resolve));
    try {
      while (aimed !== null && host.alive()) {
        const req = request({ line: aimed, row: 0, skip: 0 });
        aimed = null;
        const asked = { gen, version: edit.value?.version };
        recorded?.push(req);
        const started = performance.now();
        const reply = (await backend.largeViewport(id(), req)) as ViewportReply;
        if (recorded) recordedMs.push(performance.now() - started);
        if (!host.alive()) return;
        const w = windowOf(req, reply, asked);
        if (w) landing = w;
        if (w && stale && !viewInFlight) showAhead();
      }
    } catch {
      // The view's own request reports what fails.
    } finally {
      aiming = false;
      aimFlight = null;
      release();
    }
  }

  let inflight: Promise<void> | null = null;
  // The position moved and its rows are not shown yet (a refill of the read-ahead leaves it).
  let stale = false;

  /**
   * Asks for the rows of the current position; calls made meanwhile are folded into one more.
   * `refill` when the rows are shown already and only the read-ahead is asked anew; any other
   * call stands for a change (an edit, a search, a move elsewhere), so the rows held before it
   * are not shown again.
   */
  async function fetchView(refill = false): Promise<void> {
    if (!refill) {
      stale = true;
      gen++;
      ahead = null;
      landing = null;
    }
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
        const asked = { gen, version: edit.value?.version };
        recorded?.push(req);
        const started = performance.now();
        const reply = (await backend.largeViewport(id(), req)) as ViewportReply;
        lastViewportMs.value = performance.now() - started;
        if (recorded) recordedMs.push(lastViewportMs.value);
        if (!host.alive()) return;
        const w = windowOf(req, reply, asked);
        if (w || asked.gen !== gen || !readAhead) ahead = w;
        // Asked before a change that asks again: not shown.
        if (asked.gen !== gen) continue;
        applyView(reply, req);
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

  /** The reply's rows as a window to hold, unless something changed since they were asked. */
  function windowOf(req: ReturnType<typeof request>, reply: ViewportReply, asked: { gen: number; version: number | undefined }): Window | null {
    const k = key();
    const held = req.rows + (req.wrap === null ? req.before : 0) > want();
    if (!readAhead || !held || asked.gen !== gen || asked.version !== k.version || req.wrap !== k.wrap || (req.wrap === null && (req.firstCol !== k.col || req.cols !== k.cols))) return null;
    let lines = reply.lines;
    // While the scan runs, the last line known may go on past where it has got to.
    if (!reply.status.complete && lines.length > 0) {
      const last = lines[lines.length - 1].line;
      lines = lines.filter((r) => r.line !== last);
    }
    const first = lines[0];
    // The reply ended before the rows asked: the document's end, once the scan is complete.
    const asking = req.rows + (req.wrap === null ? Math.min(req.before, req.firstLine) : req.before);
    return {
      wrap: req.wrap,
      col: req.firstCol,
      cols: req.cols,
      version: asked.version,
      gen,
      rows: lines,
      atTop: first !== undefined && first.line === 0 && first.row === 0,
      atEnd: reply.status.complete && reply.lines.length < asking,
    };
  }

  /** Once the viewport requests in flight have all answered. */
  async function viewsSettled(): Promise<void> {
    while (inflight || aimFlight) await (inflight ?? aimFlight);
  }

  /** Once the rows of the current position are shown (a refill may still be under way). */
  async function shown(): Promise<void> {
    while (stale && inflight) await inflight;
  }

  function applyView(reply: ViewportReply, req: ReturnType<typeof request>): void {
    status.value = reply.status;
    // Replies and polls may answer out of order: a viewport rendered before the scan ended
    // can come after the poll that saw the end, so the poll goes on until it sees it again.
    if (!reply.status.complete && !reply.status.error) pollStatus();
    const shown = reply.lines.slice(reply.top);
    // The reply stands for where the view is unless it moved meanwhile.
    const here = wrap.value
      ? req.wrap !== null && req.firstLine === pos.line && req.firstRow === pos.row && req.skipRows === nav.skip
      : req.wrap === null && req.firstLine === pos.line && req.firstCol === pos.col;
    if (!here) {
      // A scroll shown from the read-ahead meanwhile stays where it is rather than going back.
      if (stale && !showAhead()) viewAgain = true;
      return;
    }
    waiting.value = reply.top >= reply.lines.length && !reply.status.complete && pos.line > 0;
    if (wrap.value) {
      nav.skip = 0;
      if (shown[0]) {
        pos.line = shown[0].line;
        pos.row = shown[0].row;
      }
    }
    // Near the end: keep the last rows on screen rather than scrolling past them.
    if (!wrap.value && reply.status.complete && shown.length < visibleRows.value && pos.line > 0) {
      const last = Math.max(0, (reply.status.lineCount ?? 1) - visibleRows.value);
      if (pos.line > last) {
        pos.line = last;
        viewAgain = true;
      }
    }
    // A refill for rows already shown from what was held brings the same rows: not drawn again.
    if (stale || viewAgain) rows.value = shown.slice(0, want());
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
      landing = null;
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
    held,
    aim,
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

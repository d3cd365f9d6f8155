// The rows a large-file view holds around what it shows: a fake backend lays out a document of
// lines of 20 to 200 characters, wrapped or not, so each step shows whether its rows came from
// what was held (no request waited for), whether they are the document's rows at that place,
// and what the view asked for ahead.
import { shallowRef } from "vue";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { EditStatus, IndexStatus, ViewportReply, ViewportRow } from "./model";

const LINES = 4000;
const doc = vi.hoisted(() => ({ tag: "a", scanning: false }));
const lenOf = (l: number) => 20 + (l % 4) * 60;
const starts: number[] = [0];
for (let l = 0; l < LINES; l++) starts.push(starts[l] + lenOf(l) + 1);
const textOf = (l: number) => `${doc.tag}${String(l).padStart(6, "0")}`.padEnd(lenOf(l), "x");
const status: IndexStatus = { totalBytes: starts[LINES], scannedBytes: starts[LINES], knownLines: LINES, lineCount: LINES, longestLine: 200, indexMemory: 0, complete: true, error: null };

interface Req { firstLine: number; firstRow: number; skipRows: number; rows: number; before: number; firstCol: number; cols: number; wrap: number | null }

function rowOf(l: number, r: number, w: number | null, firstCol: number, cols: number): ViewportRow {
  const text = textOf(l);
  const from = w === null ? Math.min(firstCol, text.length) : r * w;
  const to = w === null ? Math.min(text.length, firstCol + cols) : Math.min(text.length, (r + 1) * w);
  const part = text.slice(from, to);
  return {
    line: l, row: r, start: starts[l], text: part, textStart: starts[l] + from, startCol: from, runs: part ? [[part.length, 1, 1, 1]] : [],
    firstCol: w === null ? firstCol : r * w, width: text.length, byteLen: text.length, moreLeft: from > 0 && w === null, moreRight: w === null && to < text.length, wide: [], highlights: [],
  };
}
const rowsIn = (l: number, w: number | null) => (w === null ? 1 : Math.max(1, Math.ceil(lenOf(l) / w)));

/** The document's visual rows from (line, row) moved by `k`, clamped to its edges, and `n` rows from there. */
function render(req: Req): ViewportReply {
  const reply = layOut(req);
  return doc.scanning ? { ...reply, status: { ...status, complete: false, lineCount: null } } : reply;
}
function layOut(req: Req): ViewportReply {
  const w = req.wrap;
  const all: [number, number][] = [];
  if (w === null) {
    const first = Math.max(0, req.firstLine - req.before);
    for (let l = first; l < Math.min(LINES, req.firstLine + req.rows); l++) all.push([l, 0]);
    return { lines: all.map(([l]) => rowOf(l, 0, null, req.firstCol, req.cols)), top: req.firstLine - first, status };
  }
  // Wrapped: a flat walk is enough for a test document.
  const flat: [number, number][] = [];
  for (let l = 0; l < LINES; l++) for (let r = 0; r < rowsIn(l, w); r++) flat.push([l, r]);
  const at = flat.findIndex(([l, r]) => l === req.firstLine && r === Math.min(req.firstRow, rowsIn(l, w) - 1));
  const target = Math.min(flat.length - 1, Math.max(0, at + req.skipRows));
  const from = Math.max(0, target - req.before);
  const lines = flat.slice(from, from + req.rows + req.before).map(([l, r]) => rowOf(l, r, w, 0, req.cols));
  return { lines, top: target - from, status };
}

const calls = vi.hoisted(() => ({ views: [] as unknown[], moves: 0, gate: null as Promise<void> | null }));

vi.mock("../../platform/backend", async (importOriginal) => {
  const real = await importOriginal<typeof import("../../platform/backend")>();
  return {
    ...real,
    backend: {
      ...real.backend,
      largeViewport: async (_id: string, req: Req) => {
        calls.views.push(req);
        const reply = render(req);
        if (calls.gate) await calls.gate;
        return reply;
      },
      largeLocateByte: async (_id: string, offset: number) => starts.findIndex((s) => s > offset) - 1,
      largeMove: async () => {
        calls.moves++;
        return null;
      },
      largeMoveMany: async () => {
        calls.moves++;
        return [];
      },
    },
  };
});

const { createViewport } = await import("./viewport");
const { createScrolling } = await import("./scroll");
const { createCarets } = await import("./carets");
const { locate, moveVertically } = await import("./readAhead");

function view(wrap: boolean) {
  const edit = shallowRef<EditStatus | null>({ version: 1, len: starts[LINES] - 1, modified: false, canUndo: false, canRedo: false, editable: true, saving: false, change: null });
  const v = createViewport({ id: () => "1", alive: () => true, edit, refreshEditState: async () => {}, report: () => {} });
  // 20 rows and 80 columns; wrapped at 79.
  v.size.height = 20 * v.rowHeight.value;
  v.size.width = 80 * v.size.char;
  v.wrap.value = wrap;
  const host = { id: () => "1", alive: () => true };
  const carets = createCarets(v, { ...host, report: () => {}, length: () => starts[LINES] - 1, fileSize: () => starts[LINES] - 1, currentHit: () => undefined });
  return { v, s: createScrolling(v, host), carets, edit };
}
type View = ReturnType<typeof view>;

/** What the backend would show where the view now is. */
function expected(v: View["v"]) {
  const reply = render({ firstLine: v.pos.line, firstRow: v.pos.row, skipRows: v.nav.skip, rows: v.visibleRows.value + 2, before: 0, firstCol: v.wrap.value ? 0 : v.pos.col, cols: v.wrap.value ? v.wrapCols.value + 1 : v.visibleCols.value + 1, wrap: v.wrap.value ? v.wrapCols.value : null });
  return reply.lines.slice(reply.top).map((r) => `${r.line}.${r.row}:${r.text}`);
}
const shownRows = (v: View["v"]) => v.rows.value.map((r) => `${r.line}.${r.row}:${r.text}`);

beforeEach(() => {
  calls.views.length = 0;
  calls.moves = 0;
  calls.gate = null;
  doc.tag = "a";
  doc.scanning = false;
});

const PAGE = 19;
const scenarios: { name: string; wrap: boolean; step: (t: View, i: number) => Promise<void> | void }[] = [
  { name: "wheel", wrap: false, step: ({ s }) => s.scrollRows(3) },
  { name: "wheel back up", wrap: false, step: ({ s }) => s.scrollRows(-3) },
  { name: "Page Down, caret and rows", wrap: false, step: ({ s, carets }) => { s.scrollRows(PAGE); return carets.moveCarets("down", false, PAGE); } },
  { name: "Page Up, caret and rows", wrap: false, step: ({ s, carets }) => { s.scrollRows(-PAGE); return carets.moveCarets("up", false, PAGE); } },
  { name: "dragging the scroll bar", wrap: false, step: ({ s }, i) => s.scrollToFraction((i + 1) / 50, true) },
  { name: "Arrow Down past the bottom row, caret and rows", wrap: false, step: ({ carets }) => carets.moveCarets("down", false, 1) },
  { name: "wrapped wheel", wrap: true, step: ({ s }) => s.scrollRows(3) },
  { name: "wrapped Arrow Down past the bottom row, caret and rows", wrap: true, step: ({ carets }) => carets.moveCarets("down", false, 1) },
  { name: "wrapped Page Down, caret and rows", wrap: true, step: ({ s, carets }) => { s.scrollRows(PAGE); return carets.moveCarets("down", false, PAGE); } },
];

describe("the rows held around a large-file view", () => {
  it.each(scenarios)("$name: every step after the first shows the document's rows without waiting, from rows asked ahead", async (sc) => {
    const t = view(sc.wrap);
    const { v, carets } = t;
    // Upward scenarios start in the middle.
    if (sc.name.includes("Up") || sc.name.includes("back")) v.moveTo(2000);
    await v.fetchView();
    carets.setSelections([{ anchor: v.rows.value[0].textStart + 5, head: v.rows.value[0].textStart + 5 }], 0);
    const steps = 40;
    let waited = 0;
    for (let i = 0; i < steps; i++) {
      const before = calls.views.length;
      // A reply asked by this step comes only after the step is over (as after the frame's rendering).
      let open = () => {};
      calls.gate = new Promise<void>((resolve) => (open = resolve));
      const done = sc.step(t, i);
      let stepDone = false;
      void Promise.resolve(done).then(() => (stepDone = true));
      for (let k = 0; k < 5; k++) await Promise.resolve();
      let shown = false;
      void v.shown().then(() => (shown = true));
      for (let k = 0; k < 5; k++) await Promise.resolve();
      if (!(shown && stepDone) && i > 0) waited++;
      const drawn = v.rows.value;
      calls.gate = null;
      open();
      await done;
      await v.viewsSettled();
      expect(shownRows(v)).toEqual(expected(v));
      // The refill it asked brings the same rows and does not draw them again.
      if (i > 0) expect(v.rows.value).toBe(drawn);
      // What the step asked was for rows ahead, never more than the view holds.
      for (const r of calls.views.slice(before) as Req[]) expect(r.rows + r.before).toBeLessThanOrEqual(500);
      expect(v.held()?.rows.length ?? 0).toBeLessThanOrEqual(500);
    }
    expect(waited).toBe(0);
    // The steps that go beyond what came first asked for more ahead of them.
    if (!sc.name.includes("Arrow")) expect(calls.views.length).toBeGreaterThan(1);
    // The caret went with the rows without asking the backend, and stands where the backend would put it.
    expect(calls.moves).toBe(0);
    if (sc.name.includes("caret")) {
      const head = carets.sels.value[0].head;
      const row = v.rows.value.find((r) => head >= r.textStart && head <= r.textStart + r.text.length);
      expect(row).toBeDefined();
    }
  });

  it.each([
    { name: "an edit (a new version)", change: (t: View) => (t.edit.value = { ...t.edit.value!, version: 2 }) },
    { name: "a refresh (search, a file changed on disk, the encoding)", change: (t: View) => void t.v.fetchView() },
  ])("after $name the rows held before are not shown again", async ({ change }) => {
    const t = view(false);
    const { v, s } = t;
    await v.fetchView();
    expect(v.held()).not.toBeNull();
    doc.tag = "b";
    let open = () => {};
    calls.gate = new Promise<void>((resolve) => (open = resolve));
    change(t);
    expect(v.held()).toBeNull();
    s.scrollRows(3);
    // Not shown from the old rows: the step waits for the backend.
    let shown = false;
    void v.shown().then(() => (shown = true));
    for (let k = 0; k < 5; k++) await Promise.resolve();
    expect(shown).toBe(false);
    open();
    calls.gate = null;
    await v.viewsSettled();
    expect(shownRows(v)).toEqual(expected(v));
    expect(v.rows.value[0].text.startsWith("b")).toBe(true);
  });

  it("asks for a drag's next landing beside its first step's own rows, not after them", async () => {
    const { v, s } = view(false);
    await v.fetchView();
    const first = calls.views.length;
    let open = () => {};
    calls.gate = new Promise<void>((resolve) => (open = resolve));
    const line = Math.round(0.1 * (LINES - 19));
    const step = s.scrollToFraction(0.1, true);
    for (let k = 0; k < 5; k++) await Promise.resolve();
    expect((calls.views.slice(first) as Req[]).map((r) => r.firstLine)).toEqual([line, 2 * line]);
    calls.gate = null;
    open();
    await step;
    await v.viewsSettled();
    // The next step lands there and is shown at once.
    void s.scrollToFraction(0.2, true);
    expect(v.rows.value[0].line).toBe(Math.round(0.2 * (LINES - 19)));
  });

  it("holds no row of the last line known while the scan runs (it may go on)", async () => {
    doc.scanning = true;
    const { v } = view(true);
    await v.fetchView();
    v.stopStatus();
    const last = calls.views.length && render(calls.views[0] as Req).lines.at(-1)!.line;
    expect(v.held()!.rows.length).toBeGreaterThan(0);
    expect(v.held()!.rows.some((r) => r.line === last)).toBe(false);
    expect(v.held()!.atEnd).toBe(false);
  });

  it("keeps a reply asked before a change out of the rows held", async () => {
    const { v, s } = view(false);
    let open = () => {};
    calls.gate = new Promise<void>((resolve) => (open = resolve));
    void v.fetchView();
    doc.tag = "b";
    void v.fetchView();
    // The first reply comes while the one asked after the change is still on its way.
    let openSecond = () => {};
    calls.gate = new Promise<void>((resolve) => (openSecond = resolve));
    open();
    await vi.waitFor(() => expect(calls.views).toHaveLength(2));
    s.scrollRows(2);
    expect(v.rows.value.some((r) => r.text.startsWith("a"))).toBe(false);
    calls.gate = null;
    openSecond();
    await v.viewsSettled();
    expect(shownRows(v)).toEqual(expected(v));
    expect(v.rows.value.every((r) => r.text.startsWith("b"))).toBe(true);
  });
});

describe("a caret's vertical move within the rows held", () => {
  // Lines "0123456789" (10 bytes) and "abc" (3), wrapped at 4 or not.
  const lines = ["0123456789", "abc", "0123456789", "abcdefgh"];
  const at: number[] = [0];
  lines.forEach((l, i) => at.push(at[i] + l.length + 1));
  function windowOf(w: number | null, runs = true) {
    const rows: ViewportRow[] = [];
    lines.forEach((text, l) => {
      const n = w === null ? 1 : Math.max(1, Math.ceil(text.length / w));
      for (let r = 0; r < n; r++) {
        const part = w === null ? text : text.slice(r * w, (r + 1) * w);
        const from = w === null ? 0 : r * w;
        rows.push({ line: l, row: r, start: at[l], text: part, textStart: at[l] + from, startCol: from, runs: runs ? [[part.length, 1, 1, 1]] : [[1, 1, 3, 3]], firstCol: from, width: text.length, byteLen: text.length, moreLeft: false, moreRight: false, wide: [], highlights: [] });
      }
    });
    return { wrap: w, col: 0, cols: 81, version: 1, gen: 0, rows, atTop: true, atEnd: true };
  }
  it.each([
    // Unwrapped: the goal column where the line has it, else the line's end.
    { w: null, head: at[0] + 7, k: 1, goal: null, offset: at[1] + 3, col: 3, row: 0, keep: 7 },
    { w: null, head: at[1] + 3, k: 1, goal: 7, offset: at[2] + 7, col: 7, row: 0, keep: 7 },
    { w: null, head: at[0] + 2, k: 3, goal: null, offset: at[3] + 2, col: 2, row: 0, keep: 2 },
    { w: null, head: at[2], k: -2, goal: null, offset: at[0], col: 0, row: 0, keep: 0 },
    // Wrapped at 4: the goal within the row; a row's last column stays before its character unless the line ends there.
    { w: 4, head: at[0] + 1, k: 1, goal: null, offset: at[0] + 5, col: 5, row: 1, keep: 1 },
    { w: 4, head: at[0] + 3, k: 1, goal: 9, offset: at[0] + 7, col: 7, row: 1, keep: 9 },
    { w: 4, head: at[0] + 9, k: 1, goal: null, offset: at[1] + 1, col: 1, row: 0, keep: 1 },
    { w: 4, head: at[3] + 1, k: -1, goal: 9, offset: at[2] + 10, col: 10, row: 2, keep: 9 },
    { w: 4, head: at[2] + 9, k: 1, goal: null, offset: at[3] + 1, col: 1, row: 0, keep: 1 },
    { w: 4, head: at[3] + 1, k: 1, goal: 9, offset: at[3] + 8, col: 8, row: 1, keep: 9 },
  ])("from $head by $k rows, wrap $w, goal $goal: $offset", ({ w, head, k, goal, offset, col, row, keep }) => {
    expect(moveVertically(windowOf(w), head, k, goal)).toEqual({ offset, line: expect.any(Number), col, row, goal: keep });
  });
  it.each([
    { name: "past the rows held", w: null, head: at[0], k: 9 },
    { name: "at the document's top", w: null, head: at[0], k: -1 },
    { name: "characters the backend measures itself (tabs, wide, multi-byte)", w: null, head: at[0], k: 1, runs: false },
    { name: "no move", w: 4, head: at[0], k: 0 },
  ])("asks the backend when $name", ({ w, head, k, runs }) => {
    expect(moveVertically(windowOf(w as number | null, runs !== false), head, k, null)).toBeNull();
  });
  it("finds a wrapped position with rows still to move, and nothing outside", () => {
    const w = windowOf(4);
    expect(locate(w, { line: 0, row: 1, skip: 2 }, 2)).toBe(3);
    expect(locate(w, { line: 0, row: 1, skip: -2 }, 2)).toBeNull();
    expect(locate(w, { line: 9, row: 0, skip: 0 }, 2)).toBeNull();
  });
});

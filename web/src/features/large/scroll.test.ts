// Scrolling a large-file view without the view: the rows come from a fake backend holding a
// document of numbered lines, so each step shows which rows are drawn and which requests go out.
import { shallowRef } from "vue";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { EditStatus, IndexStatus, ViewportReply, ViewportRow } from "./model";

const LINES = 10_000;
const requests: { firstLine: number; rows: number; before: number; firstCol: number }[] = [];
// While set, viewport replies wait for it.
let gate: Promise<void> | null = null;

function row(line: number): ViewportRow {
  const text = `line ${line}`;
  return {
    line, row: 0, start: line * 16, text, textStart: line * 16, startCol: 0, runs: [[text.length, 1, 1, 1]],
    firstCol: 0, width: text.length, byteLen: text.length, moreLeft: false, moreRight: false, wide: [], highlights: [],
  };
}
const status: IndexStatus = { totalBytes: LINES * 16, scannedBytes: LINES * 16, knownLines: LINES, lineCount: LINES, longestLine: 12, indexMemory: 0, complete: true, error: null };

vi.mock("../../platform/backend", async (importOriginal) => {
  const real = await importOriginal<typeof import("../../platform/backend")>();
  return {
    ...real,
    backend: {
      ...real.backend,
      largeViewport: async (_id: string, req: { firstLine: number; rows: number; before: number; firstCol: number }) => {
        requests.push(req);
        if (gate) await gate;
        const first = Math.max(0, req.firstLine - req.before);
        const lines: ViewportRow[] = [];
        for (let l = first; l < Math.min(LINES, req.firstLine + req.rows); l++) lines.push(row(l));
        return { lines, top: req.firstLine - first, status } satisfies ViewportReply;
      },
      largeLocateByte: async (_id: string, offset: number) => Math.floor(offset / 16),
    },
  };
});

const { createViewport } = await import("./viewport");
const { createScrolling } = await import("./scroll");

function view() {
  const v = createViewport({ id: () => "1", alive: () => true, edit: shallowRef<EditStatus | null>(null), refreshEditState: async () => {}, report: () => {} });
  // 20 rows and 80 columns.
  v.size.height = 20 * v.rowHeight.value;
  v.size.width = 80 * v.size.char;
  return { v, s: createScrolling(v, { id: () => "1", alive: () => true }) };
}
const firstShown = (v: ReturnType<typeof view>["v"]) => v.rows.value[0]?.line;

beforeEach(() => {
  requests.length = 0;
  gate = null;
});

describe("scrolling a large-file view", () => {
  it("shows a scroll within the read-ahead at once and asks again only near its edges", async () => {
    const { v, s } = view();
    await v.fetchView();
    expect(requests).toHaveLength(1);
    expect(firstShown(v)).toBe(0);
    s.scrollRows(3);
    expect(firstShown(v)).toBe(3);
    expect(requests).toHaveLength(1);
    // Far past what came: a new request, with a page above the first row asked too.
    s.scrollRows(200);
    await v.viewsSettled();
    expect(firstShown(v)).toBe(203);
    expect(requests).toHaveLength(2);
    expect(requests[1]).toMatchObject({ firstLine: 203, before: 20 });
  });

  it("pages down from the read-ahead without waiting, asking it again while two pages are still ahead", async () => {
    const { v, s } = view();
    await v.fetchView();
    expect(requests[0]).toMatchObject({ firstLine: 0, before: 0, rows: 22 + 80 });
    let open = () => {};
    gate = new Promise<void>((resolve) => (open = resolve));
    const page = 19;
    for (let i = 1; i <= 4; i++) {
      s.scrollRows(page);
      expect(firstShown(v)).toBe(i * page);
      let shown = false;
      void v.shown().then(() => (shown = true));
      await Promise.resolve();
      expect(shown).toBe(true);
      // Asked anew at the third page, with a page behind and four ahead; the fourth is still shown meanwhile.
      expect(requests).toHaveLength(i < 3 ? 1 : 2);
    }
    expect(requests[1]).toMatchObject({ firstLine: 3 * page, before: 20, rows: 22 + 80 });
    // The reply for the third page leaves the fourth on screen, and the view asks for where it is.
    open();
    await v.viewsSettled();
    expect(firstShown(v)).toBe(4 * page);
    expect(requests.at(-1)).toMatchObject({ firstLine: 4 * page });
    // Going up, the read-ahead is asked with four pages above.
    s.scrollRows(-60);
    await v.viewsSettled();
    expect(requests.at(-1)).toMatchObject({ firstLine: 4 * page - 60, before: 4 * page - 60 > 80 ? 80 : 4 * page - 60, rows: 22 + 20 });
  });

  it("stops at the last page and at the top", async () => {
    const { v, s } = view();
    await v.fetchView();
    s.scrollRows(-5);
    expect(v.pos.line).toBe(0);
    // The scroll may go one row past the last page; the reply brings the last full page back.
    s.scrollRows(LINES * 2);
    await v.viewsSettled();
    expect(v.pos.line).toBe(LINES - 20);
    expect(v.rows.value.at(-1)?.line).toBe(LINES - 1);
  });

  it("goes to a fraction of the lines once they are counted", async () => {
    const { v, s } = view();
    await v.fetchView();
    await s.scrollToFraction(0.5);
    expect(v.pos.line).toBe(Math.round(0.5 * (LINES - 19)));
    expect(firstShown(v)).toBe(v.pos.line);
    await s.scrollToFraction(2);
    expect(v.pos.line).toBe(LINES - 20);
  });

  it("folds requests asked while one is on its way into one more", async () => {
    const { v } = view();
    const a = v.fetchView();
    v.pos.line = 500;
    void v.fetchView();
    v.pos.line = 900;
    void v.fetchView();
    await a;
    await v.viewsSettled();
    expect(requests.map((r) => r.firstLine)).toEqual([0, 900]);
    expect(firstShown(v)).toBe(900);
  });
});

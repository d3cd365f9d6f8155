/**
 * The carets and selections of a large-file view: byte offsets with the column each caret keeps
 * for vertical moves, moved and placed by the backend (it knows the lines), scrolled into view,
 * drawn on the visible rows, and the commands that make more of them.
 */
import { computed, reactive, ref, shallowRef } from "vue";
import { backend } from "../../platform/backend";
import { showToast } from "../../platform/dialogs/service";
import { translate } from "../../platform/texts";
import { columnOfOffset, from, lineTextEnd, mergeSelections, rowEnd, rowHolds, rowSegments, to } from "./model";
import type { Selection, ViewportRow } from "./model";
import { moveVertically } from "./readAhead";
import { TAB } from "./viewport";
import type { Viewport } from "./viewport";

export interface CaretsHost {
  id(): string;
  alive(): boolean;
  report(): void;
  /** The document's length in bytes, when the edit state or the index knows it. */
  length(): number | undefined;
  /** The file's size when it was opened. */
  fileSize(): number;
  /** The offset of the search's current match, drawn apart from the others. */
  currentHit(): number | undefined;
}

type MoveReply = ({ offset: number; goal: number | null } | null)[];

interface Shape {
  x: number;
  w: number;
}

export type Carets = ReturnType<typeof createCarets>;

export function createCarets(v: Viewport, host: CaretsHost) {
  const { id } = host;
  const { rows, size, wrap, wrapCols, visibleRows, visibleCols, pos, nav, rowHeight } = v;

  // `goals` keeps each caret's column for vertical moves.
  const sels = shallowRef<Selection[]>([{ anchor: 0, head: 0 }]);
  const held = { primary: 0, goals: [null] as (number | null)[] };
  const caret = reactive({ line: 0, col: 0 });
  const selectedLines = ref(0);

  const main = (): Selection | undefined => sels.value[held.primary];

  const isLastRow = (i: number) => {
    const next = rows.value[i + 1];
    return !next || next.line !== rows.value[i].line;
  };

  /** The x of a column on a row, in pixels. */
  const xOf = (row: ViewportRow, col: number) => (col - row.firstCol) * size.char;

  // A row's pieces of text, kept while the row is (the read-ahead hands the same rows again).
  const pieces = new WeakMap<ViewportRow, ReturnType<typeof rowSegments>>();
  const segmentsOf = (row: ViewportRow) => {
    let got = pieces.get(row);
    if (!got) pieces.set(row, (got = rowSegments(row)));
    return got;
  };

  const drawn = computed(() =>
    rows.value.map((row, i) => {
      const last = isLastRow(i);
      const end = rowEnd(row);
      const selections: Shape[] = [];
      const carets: number[] = [];
      for (const s of sels.value) {
        const lo = Math.max(from(s), row.textStart);
        const hi = Math.min(to(s), end.byte);
        if (lo < hi) {
          const a = columnOfOffset(row, lo) ?? end.col;
          const b = columnOfOffset(row, hi) ?? end.col;
          const breakToo = last && to(s) > lineTextEnd(row) && from(s) <= lineTextEnd(row) ? 1 : 0;
          selections.push({ x: Math.max(0, xOf(row, a)), w: Math.max(0, xOf(row, b) - Math.max(0, xOf(row, a))) + breakToo * size.char });
        } else if (last && from(s) <= end.byte && to(s) > lineTextEnd(row) && from(s) < to(s)) {
          selections.push({ x: Math.max(0, xOf(row, end.col)), w: size.char });
        }
        if (rowHolds(row, s.head, last)) {
          const c = columnOfOffset(row, s.head);
          if (c !== null && c >= row.firstCol && c <= row.firstCol + visibleCols.value) carets.push(xOf(row, c));
        }
      }
      const current = host.currentHit();
      const hits = row.highlights.map(([first, count, offset]) => {
        const a = charColumn(row, first);
        const b = charColumn(row, first + count);
        return { x: Math.max(0, xOf(row, a)), w: Math.max(2, xOf(row, b) - Math.max(0, xOf(row, a))), current: offset === current };
      });
      const textLeft = Math.max(0, xOf(row, Math.max(row.startCol, row.firstCol)));
      return { row, selections, carets, hits, textLeft, segments: segmentsOf(row), current: i };
    }),
  );

  // The hidden input follows the primary caret, so that input methods show their window there.
  const inputSpot = computed(() => {
    const head = sels.value[held.primary]?.head;
    for (let i = 0; i < drawn.value.length; i++) {
      const row = drawn.value[i].row;
      if (head !== undefined && rowHolds(row, head, isLastRow(i))) {
        const c = columnOfOffset(row, head);
        if (c !== null) return { top: i * rowHeight.value, left: Math.max(0, xOf(row, c)) };
      }
    }
    return { top: 0, left: 0 };
  });

  function setSelections(next: Selection[], nextPrimary = next.length - 1, nextGoals?: (number | null)[]): void {
    const merged = mergeSelections(next, Math.max(0, Math.min(nextPrimary, next.length - 1)));
    sels.value = merged.sels;
    held.primary = merged.primary;
    held.goals = nextGoals && nextGoals.length === next.length && merged.sels.length === next.length ? nextGoals : merged.sels.map(() => null);
  }

  /** Where the primary caret is, scrolled into view when asked. */
  async function placeCaret(reveal = true): Promise<void> {
    const head = sels.value[held.primary]?.head ?? 0;
    const at = (await backend.largeMove(id(), head, "stay", { tabWidth: TAB, wrap: wrap.value ? wrapCols.value : null })) as {
      offset: number;
      line: number;
      col: number;
      row: number;
    } | null;
    if (!host.alive()) return;
    if (at) {
      caret.line = at.line;
      caret.col = at.col;
      if (reveal) revealPosition(at.line, at.row, at.col);
    }
    void countSelectedLines();
    host.report();
  }

  function revealPosition(line: number, row: number, col: number): void {
    const n = Math.max(1, visibleRows.value);
    let moved = false;
    if (wrap.value) {
      const first = rows.value[0];
      const last = rows.value[Math.min(rows.value.length, n) - 1];
      const before = !first || line < first.line || (line === first.line && row < first.row);
      const after = last && (line > last.line || (line === last.line && row > last.row));
      if (before || !first) {
        v.moveTo(line, row);
        moved = true;
      } else if (after) {
        pos.line = line;
        pos.row = row;
        nav.skip = -(n - 1);
        moved = true;
      }
    } else {
      if (line < pos.line) {
        pos.line = line;
        moved = true;
      } else if (line >= pos.line + n) {
        pos.line = line - n + 1;
        moved = true;
      }
      const margin = Math.min(8, Math.floor(visibleCols.value / 4));
      if (col < pos.col) {
        pos.col = Math.max(0, col - margin);
        moved = true;
      } else if (col >= pos.col + visibleCols.value - 1) {
        pos.col = col - visibleCols.value + 1 + margin;
        moved = true;
      }
    }
    if (!moved) return;
    // Shown from the rows held around the view when they reach there.
    if (!v.showAhead()) void v.fetchView();
    else if (!v.aheadCovers()) void v.fetchView(true);
  }

  async function countSelectedLines(): Promise<void> {
    const s = sels.value;
    if (s.length !== 1 || from(s[0]) === to(s[0])) {
      selectedLines.value = 0;
      return;
    }
    try {
      const [a, b] = (await Promise.all([backend.largeLocateByte(id(), from(s[0])), backend.largeLocateByte(id(), to(s[0]))])) as (number | null)[];
      selectedLines.value = a !== null && b !== null ? b - a + 1 : 0;
    } catch {
      selectedLines.value = 0;
    }
    host.report();
  }

  /** Each caret moved by `motion`; one that does not move keeps its place. */
  function moveHeads(heads: number[], motion: string, rowsToMove = 1, goals: (number | null)[] = [], wrapped = wrap.value): Promise<MoveReply> {
    return backend.largeMoveMany(id(), heads, motion, {
      rows: rowsToMove,
      goals,
      tabWidth: TAB,
      wrap: wrapped ? wrapCols.value : null,
    }) as Promise<MoveReply>;
  }

  async function moveCarets(motion: string, extend: boolean, rowsToMove = 1): Promise<void> {
    const current = sels.value;
    const vertical = motion === "up" || motion === "down";
    if (!extend && (motion === "left" || motion === "right") && current.some((s) => s.anchor !== s.head)) {
      setSelections(current.map((s) => {
        const p = motion === "left" ? from(s) : to(s);
        return { anchor: p, head: p };
      }), held.primary);
      await placeCaret();
      return;
    }
    if (current.length === 1 && vertical) {
      // One caret moved within the rows held around the view: it lands without a round trip.
      const s = current[0];
      const w = v.held();
      const at = w && moveVertically(w, s.head, motion === "down" ? rowsToMove : -rowsToMove, held.goals[0] ?? null);
      if (at) {
        landCaret(s, at, extend, true);
        return;
      }
    }
    if (current.length === 1 && !wrap.value) {
      // One caret: its move answers where it lands too, one round trip instead of two.
      const s = current[0];
      const at = (await backend.largeMove(id(), s.head, motion, {
        rows: rowsToMove,
        goal: vertical ? held.goals[0] ?? null : null,
        tabWidth: TAB,
        wrap: null,
      })) as { offset: number; line: number; col: number; row: number; goal?: number } | null;
      if (!host.alive()) return;
      if (!at) {
        await placeCaret();
        return;
      }
      landCaret(s, at, extend, vertical);
      return;
    }
    const reply = await moveHeads(current.map((s) => s.head), motion, rowsToMove, vertical ? held.goals : []);
    if (!host.alive()) return;
    const next = current.map((s, i) => {
      const r = reply[i];
      if (!r) return s;
      return { anchor: extend ? s.anchor : r.offset, head: r.offset };
    });
    setSelections(next, held.primary, vertical ? reply.map((r, i) => r?.goal ?? held.goals[i] ?? null) : undefined);
    await placeCaret();
  }

  function landCaret(s: Selection, at: { offset: number; line: number; col: number; row: number; goal?: number }, extend: boolean, vertical: boolean): void {
    setSelections([{ anchor: extend ? s.anchor : at.offset, head: at.offset }], held.primary, vertical ? [at.goal ?? held.goals[0] ?? null] : undefined);
    caret.line = at.line;
    caret.col = at.col;
    revealPosition(at.line, at.row, at.col);
    void countSelectedLines();
    host.report();
  }

  // --- Commands that make or grow selections ---------------------------------------------------

  async function selectedText(s: Selection): Promise<string> {
    return (await backend.largeText(id(), from(s), to(s))) as string;
  }

  async function wordAt(offset: number): Promise<Selection> {
    const [a, b] = (await backend.largeWordAt(id(), offset)) as [number, number];
    return { anchor: a, head: b };
  }

  async function addOccurrence(all: boolean): Promise<void> {
    const primary = main();
    if (!primary) return;
    if (primary.anchor === primary.head) {
      const word = await wordAt(primary.head);
      if (word.anchor === word.head) return;
      const rest = sels.value.filter((_, i) => i !== held.primary);
      setSelections([...rest, word], rest.length);
      if (!all) {
        await placeCaret();
        return;
      }
    }
    const text = await selectedText(sels.value[held.primary]);
    if (text === "") return;
    const query = { pattern: text, regex: false, caseSensitive: true, wholeWord: false };
    const hits = (await backend.largeFindAll(id(), query)) as { offset: number; len: number }[];
    if (!host.alive() || hits.length === 0) return;
    if (all) {
      setSelections(hits.map((h) => ({ anchor: h.offset, head: h.offset + h.len })), 0);
      if (hits.length >= 10000) showToast(translate("large.cursorsCapped", { count: hits.length }), "info", { timeout: 5000 });
    } else {
      const taken = new Set(sels.value.map((s) => from(s)));
      const after = to(sels.value[sels.value.length - 1]);
      const next = hits.find((h) => h.offset >= after && !taken.has(h.offset)) ?? hits.find((h) => !taken.has(h.offset));
      if (!next) return;
      setSelections([...sels.value, { anchor: next.offset, head: next.offset + next.len }], sels.value.length);
    }
    await placeCaret();
  }

  async function splitIntoLines(): Promise<void> {
    const out: Selection[] = [];
    for (const s of sels.value) {
      if (s.anchor === s.head) {
        out.push(s);
        continue;
      }
      const spans = (await backend.largeSplitLines(id(), from(s), to(s))) as [number, number][] | null;
      if (!spans) out.push(s);
      else for (const [a, b] of spans) out.push({ anchor: a, head: b });
    }
    if (!host.alive()) return;
    setSelections(out, out.length - 1);
    await placeCaret();
  }

  async function cloneCaret(down: boolean): Promise<void> {
    const edge = down ? sels.value[sels.value.length - 1] : sels.value[0];
    const reply = await moveHeads([edge.head], down ? "down" : "up");
    const r = reply[0];
    if (!r || r.offset === edge.head) return;
    setSelections([...sels.value, { anchor: r.offset, head: r.offset }], sels.value.length);
    await placeCaret();
  }

  async function extendSelection(): Promise<void> {
    const primary = main();
    if (!primary) return;
    let next: Selection;
    if (primary.anchor === primary.head) {
      next = await wordAt(primary.head);
    } else {
      const lineStart = (await backend.largeMove(id(), from(primary), "lineStart", { tabWidth: TAB, wrap: null })) as { offset: number } | null;
      const lineEnd = (await backend.largeMove(id(), to(primary), "lineEnd", { tabWidth: TAB, wrap: null })) as { offset: number } | null;
      if (lineStart && lineEnd && (lineStart.offset < from(primary) || lineEnd.offset > to(primary))) next = { anchor: lineStart.offset, head: lineEnd.offset };
      else next = { anchor: 0, head: host.length() ?? 0 };
    }
    const rest = sels.value.filter((_, i) => i !== held.primary);
    setSelections([...rest, next], rest.length);
    await placeCaret(false);
  }

  function selectAll(): void {
    setSelections([{ anchor: 0, head: host.length() ?? host.fileSize() }], 0);
    void placeCaret(false);
  }

  /** Back to the primary caret alone, without its selection; false when there was nothing to drop. */
  function collapse(): boolean {
    if (sels.value.length <= 1 && !sels.value.some((s) => s.anchor !== s.head)) return false;
    const primary = sels.value[held.primary];
    setSelections([{ anchor: primary.head, head: primary.head }], 0);
    return true;
  }

  return {
    sels,
    held,
    caret,
    selectedLines,
    main,
    drawn,
    inputSpot,
    isLastRow,
    setSelections,
    placeCaret,
    moveHeads,
    moveCarets,
    selectedText,
    wordAt,
    addOccurrence,
    splitIntoLines,
    cloneCaret,
    extendSelection,
    selectAll,
    collapse,
  } as const;
}

/** The column at which text character `index` of the row begins. */
export function charColumn(row: ViewportRow, index: number): number {
  let chars = 0;
  let col = row.startCol;
  for (const [count, , c, cols] of row.runs) {
    for (let k = 0; k < count; k++) {
      if (chars >= index) return col;
      chars += c;
      col += cols;
    }
  }
  return col;
}

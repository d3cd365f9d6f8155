/** Bookmarks: line starts kept in the editor state, moved with the text, shown in their own gutter. */
import { EditorSelection, RangeSet, StateEffect, StateField } from "@codemirror/state";
import type { EditorState, Extension, Transaction } from "@codemirror/state";
import { EditorView, GutterMarker, gutter } from "@codemirror/view";

/** Positions outside the text go; the rest become line starts, sorted, without duplicates. */
export function normalizeBookmarks(state: EditorState, positions: readonly number[]): number[] {
  const out = new Set<number>();
  for (const p of positions) if (Number.isInteger(p) && p >= 0 && p <= state.doc.length) out.add(state.doc.lineAt(p).from);
  return [...out].sort((a, b) => a - b);
}

const setBookmarksEffect = StateEffect.define<readonly number[]>();

/** Whether a change removed the whole bookmarked line (its text and a line break beside it). */
function lineRemoved(tr: Transaction, pos: number): boolean {
  const line = tr.startState.doc.lineAt(pos);
  let removed = false;
  tr.changes.iterChangedRanges((fromA, toA) => {
    if (fromA <= line.from && toA >= line.to && toA > fromA && (fromA < line.from || toA > line.to)) removed = true;
  });
  return removed;
}

export const bookmarkField = StateField.define<readonly number[]>({
  create: () => [],
  update(value, tr) {
    for (const e of tr.effects) if (e.is(setBookmarksEffect)) return normalizeBookmarks(tr.state, e.value);
    if (!tr.docChanged || value.length === 0) return value;
    const kept = value.filter((p) => !lineRemoved(tr, p)).map((p) => tr.changes.mapPos(p, 1));
    return normalizeBookmarks(tr.state, kept);
  },
});

/** The bookmarked line starts of a state, in order. */
export function bookmarksOf(state: EditorState): readonly number[] {
  return state.field(bookmarkField, false) ?? [];
}

export function setBookmarks(view: EditorView, positions: readonly number[]): void {
  view.dispatch({ effects: setBookmarksEffect.of(positions) });
}

/** The effect that sets the bookmarks, for building a state. */
export const setBookmarksOf = (positions: readonly number[]) => setBookmarksEffect.of(positions);

export function toggleBookmark(view: EditorView): boolean {
  const state = view.state;
  const start = state.doc.lineAt(state.selection.main.head).from;
  const marks = bookmarksOf(state);
  const next = marks.includes(start) ? marks.filter((p) => p !== start) : [...marks, start];
  view.dispatch({ effects: setBookmarksEffect.of(next) });
  return true;
}

/** The bookmark after (or before) the cursor's line, wrapping around; none without bookmarks. */
export function bookmarkTarget(state: EditorState, forward: boolean): number | null {
  const marks = bookmarksOf(state);
  if (marks.length === 0) return null;
  const start = state.doc.lineAt(state.selection.main.head).from;
  if (forward) return marks.find((p) => p > start) ?? marks[0];
  for (let i = marks.length - 1; i >= 0; i--) if (marks[i] < start) return marks[i];
  return marks[marks.length - 1];
}

function jump(view: EditorView, forward: boolean): boolean {
  const target = bookmarkTarget(view.state, forward);
  if (target === null) return false;
  view.dispatch({ selection: EditorSelection.cursor(target), scrollIntoView: true, userEvent: "select.bookmark" });
  return true;
}

export const nextBookmark = (view: EditorView) => jump(view, true);
export const previousBookmark = (view: EditorView) => jump(view, false);

export function clearBookmarks(view: EditorView): boolean {
  view.dispatch({ effects: setBookmarksEffect.of([]) });
  return true;
}

class BookmarkMarker extends GutterMarker {
  override toDOM() {
    const e = document.createElement("span");
    e.className = "cm-bookmark cm-bookmark-marker";
    e.setAttribute("role", "img");
    e.setAttribute("aria-label", "bookmark");
    return e;
  }
}
const marker = new BookmarkMarker();

/** The bookmark state and its gutter. */
export function bookmarkGutter(): Extension {
  return gutter({
    class: "cm-bookmark-gutter",
    markers: (view) => RangeSet.of(bookmarksOf(view.state).map((p) => marker.range(p))),
    initialSpacer: () => marker,
  });
}

export function bookmarkState(): Extension {
  return bookmarkField;
}

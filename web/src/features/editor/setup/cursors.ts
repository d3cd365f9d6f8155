/**
 * Cursors and typing: the Tab key, the drawing of the selection limited to what is on
 * screen, and the fast path that keeps typing with hundreds of cursors interactive.
 */
import { acceptCompletion, completionStatus, selectedCompletionIndex, setSelectedCompletion } from "@codemirror/autocomplete";
import { indentLess, indentMore } from "@codemirror/commands";
import { indentUnit } from "@codemirror/language";
import { EditorSelection, Prec } from "@codemirror/state";
import type { ChangeSpec, EditorState, Extension, SelectionRange, TransactionSpec } from "@codemirror/state";
import { EditorView, RectangleMarker, keymap, layer } from "@codemirror/view";
import type { LayerMarker } from "@codemirror/view";

/** The transaction that puts the indent unit at every cursor: a tab, or spaces up to the next multiple of the unit's width. */
export function indentAtCursors(state: EditorState): TransactionSpec {
  const unit = state.facet(indentUnit);
  const changes: ChangeSpec[] = [];
  const ranges: SelectionRange[] = [];
  let shift = 0;
  for (const r of state.selection.ranges) {
    let text = "\t";
    if (unit !== "\t") {
      const col = r.head - state.doc.lineAt(r.head).from;
      text = " ".repeat(unit.length - (col % unit.length));
    }
    changes.push({ from: r.head, insert: text });
    shift += text.length;
    ranges.push(EditorSelection.cursor(r.head + shift));
  }
  return { changes, selection: EditorSelection.create(ranges, state.selection.mainIndex), scrollIntoView: true, userEvent: "input.indent" };
}

/** Tab: accepts an open completion (its first option when none is chosen), indents selected lines, or indents at the cursors. */
export function tabKey(view: EditorView): boolean {
  if (completionStatus(view.state) === "active") {
    if (selectedCompletionIndex(view.state) === null) view.dispatch({ effects: setSelectedCompletion(0) });
    return acceptCompletion(view);
  }
  if (view.state.readOnly) return false;
  if (view.state.selection.ranges.some((r) => !r.empty)) return indentMore(view);
  view.dispatch(indentAtCursors(view.state));
  return true;
}

export const tabKeymap: Extension = keymap.of([
  { key: "Tab", run: tabKey, shift: indentLess },
]);

// ---------------------------------------------------------------- drawing

/** Whether a range touches the part of the document that is drawn. */
function visible(view: EditorView, r: SelectionRange): boolean {
  for (const v of view.visibleRanges) if (r.to >= v.from && r.from <= v.to) return true;
  return false;
}

const cursorLayer = layer({
  above: true,
  markers(view) {
    const out: LayerMarker[] = [];
    const { main, ranges } = view.state.selection;
    for (const r of ranges) {
      if (!visible(view, r)) continue;
      const cls = r === main ? "cm-cursor cm-cursor-primary" : "cm-cursor cm-cursor-secondary";
      for (const m of RectangleMarker.forRange(view, cls, EditorSelection.cursor(r.head, r.assoc))) out.push(m);
    }
    return out;
  },
  update(update, dom) {
    // Restarting the blink on every selection change: alternate between two equal animations.
    if (update.transactions.some((tr) => tr.selection)) dom.style.animationName = dom.style.animationName === "cm-blink" ? "cm-blink2" : "cm-blink";
    return update.docChanged || update.selectionSet || update.viewportChanged;
  },
  mount(dom) {
    dom.style.animationDuration = "1000ms";
  },
  class: "cm-cursorLayer",
});

const selectionLayer = layer({
  above: false,
  markers(view) {
    const out: LayerMarker[] = [];
    for (const r of view.state.selection.ranges) {
      if (r.empty || !visible(view, r)) continue;
      for (const m of RectangleMarker.forRange(view, "cm-selectionBackground", r)) out.push(m);
    }
    return out;
  },
  update(update) {
    return update.docChanged || update.selectionSet || update.viewportChanged;
  },
  class: "cm-selectionLayer",
});

const hideNativeSelection = Prec.highest(
  EditorView.theme({
    ".cm-line": {
      "& ::selection, &::selection": { backgroundColor: "transparent !important" },
      caretColor: "transparent !important",
    },
    ".cm-content": {
      caretColor: "transparent !important",
      "& :focus": {
        caretColor: "initial !important",
        "&::selection, & ::selection": { backgroundColor: "Highlight !important" },
      },
    },
    "&.cm-focused > .cm-scroller > .cm-cursorLayer": { animation: "steps(1) cm-blink 1000ms infinite" },
  }),
);

/** Cursors and selections drawn by the editor, only where they overlap the drawn part of the document. */
export function cursorDrawing(): Extension {
  return [cursorLayer, selectionLayer, hideNativeSelection];
}

// ---------------------------------------------------------------- many cursors

/** From this many ranges on, typing and deleting take the fast path. */
export const MANY_CURSORS = 200;

/** Replaces every range by the typed text in one transaction; each cursor ends after its text. */
export function typeAtAll(state: EditorState, text: string): TransactionSpec {
  const ranges = state.selection.ranges;
  const changes: ChangeSpec[] = [];
  const cursors: SelectionRange[] = [];
  let shift = 0;
  for (const r of ranges) {
    changes.push({ from: r.from, to: r.to, insert: text });
    shift += text.length - (r.to - r.from);
    cursors.push(EditorSelection.cursor(r.to + shift));
  }
  return { changes, selection: EditorSelection.create(cursors, state.selection.mainIndex), userEvent: "input.type", scrollIntoView: true };
}

/**
 * Deletes at every range in one transaction: the selected text, or for a cursor the
 * grapheme before (or after) it, the line break at a line's edge. Overlapping spans merge.
 */
export function deleteAtAll(state: EditorState, forward: boolean): TransactionSpec {
  const spans: [number, number][] = [];
  for (const r of state.selection.ranges) {
    if (!r.empty) spans.push([r.from, r.to]);
    else if (forward) {
      if (r.head < state.doc.length) spans.push([r.head, state.doc.lineAt(r.head).to === r.head ? r.head + 1 : nextCluster(state, r.head, true)]);
    } else if (r.head > 0) {
      spans.push([state.doc.lineAt(r.head).from === r.head ? r.head - 1 : nextCluster(state, r.head, false), r.head]);
    }
  }
  spans.sort((a, b) => a[0] - b[0]);
  const merged: [number, number][] = [];
  for (const s of spans) {
    const last = merged[merged.length - 1];
    if (last && s[0] <= last[1]) last[1] = Math.max(last[1], s[1]);
    else merged.push([s[0], s[1]]);
  }
  const changes = state.changes(merged.map(([from, to]) => ({ from, to })));
  return {
    changes,
    selection: state.selection.map(changes),
    userEvent: forward ? "delete.forward" : "delete.backward",
    scrollIntoView: true,
  };
}

function nextCluster(state: EditorState, pos: number, forward: boolean): number {
  const line = state.doc.lineAt(pos);
  const text = line.text;
  const at = pos - line.from;
  const seg = new Intl.Segmenter(undefined, { granularity: "grapheme" });
  for (const s of seg.segment(text)) {
    const end = s.index + s.segment.length;
    if (forward && s.index >= at) return line.from + end;
    if (!forward && s.index < at && end >= at) return line.from + s.index;
  }
  return forward ? line.to : line.from;
}

const many = (state: EditorState) => state.selection.ranges.length >= MANY_CURSORS && !state.readOnly;

/** The fast path for typing, Backspace and Delete with many cursors. */
export function manyCursors(): Extension {
  return [
    EditorView.inputHandler.of((view, _from, _to, text) => {
      if (!many(view.state)) return false;
      view.dispatch(typeAtAll(view.state, text));
      return true;
    }),
    Prec.highest(
      keymap.of([
        { key: "Backspace", run: (v) => (many(v.state) ? (v.dispatch(deleteAtAll(v.state, false)), true) : false) },
        { key: "Delete", run: (v) => (many(v.state) ? (v.dispatch(deleteAtAll(v.state, true)), true) : false) },
      ]),
    ),
  ];
}

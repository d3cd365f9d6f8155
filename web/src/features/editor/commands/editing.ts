/**
 * The editor's own commands on the selection and the lines: duplicate, new line before,
 * join lines, selection expansion, split into lines, caret clones, escape, toggle case,
 * fold at a level, paste and indent, close tag and numbering. Each acts on a view and
 * answers whether it did anything.
 */
import { copyLineDown, indentSelection, selectParentSyntax, toggleLineComment, undo, redo, cursorLineDown } from "@codemirror/commands";
import { foldable, foldEffect, foldedRanges, unfoldAll } from "@codemirror/language";
import { closeSearchPanel, searchPanelOpen, selectNextOccurrence, selectSelectionMatches } from "@codemirror/search";
import { EditorSelection } from "@codemirror/state";
import type { ChangeSpec, EditorState, SelectionRange, TransactionSpec } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { expansionEffects, expansionStack } from "../setup/histories";

export type ViewCommand = (view: EditorView) => boolean;

/** Runs a state transformation and dispatches it; none answers false. */
const run = (f: (s: EditorState) => TransactionSpec | null): ViewCommand => (view) => {
  const spec = f(view.state);
  if (!spec) return false;
  view.dispatch(spec);
  return true;
};

// ---------------------------------------------------------------- duplicate

export function duplicateSpec(state: EditorState): TransactionSpec | null {
  const changes: ChangeSpec[] = [];
  const ranges: SelectionRange[] = [];
  let shift = 0;
  for (const r of state.selection.ranges) {
    if (r.empty) {
      const line = state.doc.lineAt(r.head);
      const insert = state.lineBreak + line.text;
      changes.push({ from: line.to, insert });
      shift += insert.length;
      // Same column on the copy, which starts after the line break.
      ranges.push(EditorSelection.cursor(r.head + shift));
    } else {
      const text = state.sliceDoc(r.from, r.to);
      changes.push({ from: r.to, insert: text });
      ranges.push(EditorSelection.range(r.to + shift, r.to + shift + text.length));
      shift += text.length;
    }
  }
  return { changes, selection: EditorSelection.create(ranges, state.selection.mainIndex), userEvent: "input.copyline", scrollIntoView: true };
}

export const duplicate: ViewCommand = (view) =>
  view.state.selection.ranges.every((r) => r.empty) ? copyLineDown(view) : run(duplicateSpec)(view);

// ---------------------------------------------------------------- new line before

export function newLineBeforeSpec(state: EditorState): TransactionSpec {
  const changes: ChangeSpec[] = [];
  const seen = new Set<number>();
  for (const r of state.selection.ranges) {
    const line = state.doc.lineAt(r.head);
    if (seen.has(line.from)) continue;
    seen.add(line.from);
    const ws = /^[ \t]*/.exec(line.text)![0];
    changes.push({ from: line.from, insert: ws + state.lineBreak });
  }
  const set = state.changes(changes);
  const ranges = state.selection.ranges.map((r) => {
    const line = state.doc.lineAt(r.head);
    const ws = /^[ \t]*/.exec(line.text)![0];
    return EditorSelection.cursor(set.mapPos(line.from, -1) + ws.length);
  });
  return { changes: set, selection: EditorSelection.create(ranges, state.selection.mainIndex), userEvent: "input", scrollIntoView: true };
}

export const startNewLineBefore: ViewCommand = run(newLineBeforeSpec);

// ---------------------------------------------------------------- join lines

export function joinLinesSpec(state: EditorState): TransactionSpec | null {
  const doc = state.doc;
  const joined = new Set<number>();
  const changes: ChangeSpec[] = [];
  for (const r of state.selection.ranges) {
    const first = doc.lineAt(r.from).number;
    const last = doc.lineAt(r.to).number;
    const end = Math.max(first + 1, last);
    for (let n = first; n < end; n++) {
      if (n >= doc.lines || joined.has(n)) continue;
      joined.add(n);
      const line = doc.line(n);
      const next = doc.line(n + 1);
      const from = line.from + line.text.trimEnd().length;
      const lead = next.text.length - next.text.trimStart().length;
      const to = next.from + lead;
      const rest = next.text.slice(lead);
      const bare = rest === "" || /^[)\]}]/.test(rest) || line.text.trim() === "";
      changes.push({ from, to, insert: bare ? "" : " " });
    }
  }
  if (!changes.length) return null;
  return { changes, userEvent: "input", scrollIntoView: true };
}

export const joinLines: ViewCommand = run(joinLinesSpec);

// ---------------------------------------------------------------- selection expansion

function wordAt(state: EditorState, pos: number): { from: number; to: number } | null {
  const w = state.wordAt(pos);
  return w && w.from < w.to ? w : null;
}

export const extendSelection: ViewCommand = (view) => {
  const state = view.state;
  const before = state.selection;
  const main = before.main;
  const word = main.empty ? wordAt(state, main.head) : null;
  if (word) {
    view.dispatch({ selection: EditorSelection.single(word.from, word.to), effects: expansionEffects.push.of(before) });
    return true;
  }
  let chosen: EditorSelection | null = null;
  selectParentSyntax({ state, dispatch: (tr) => (chosen = tr.selection ?? null) });
  if (!chosen || (chosen as EditorSelection).eq(before)) return false;
  view.dispatch({ selection: chosen, effects: expansionEffects.push.of(before), scrollIntoView: true });
  return true;
};

export const shrinkSelection: ViewCommand = (view) => {
  const stack = view.state.field(expansionStack, false) ?? [];
  const last = stack[stack.length - 1];
  if (!last) return false;
  view.dispatch({ selection: last, effects: expansionEffects.pop.of(null), scrollIntoView: true });
  return true;
};

// ---------------------------------------------------------------- occurrences

export const unselectOccurrence: ViewCommand = (view) => {
  const sel = view.state.selection;
  if (sel.ranges.length < 2) return false;
  const rest = sel.ranges.filter((_, i) => i !== sel.mainIndex);
  view.dispatch({ selection: EditorSelection.create(rest, rest.length - 1), scrollIntoView: true });
  return true;
};

export const addNextOccurrence: ViewCommand = (view) => selectNextOccurrence(view);

/** Every match of the main selection (first the word at the cursor when it is empty). */
export const selectAllOccurrences: ViewCommand = (view) => {
  if (view.state.selection.main.empty && !selectNextOccurrence(view)) return false;
  return selectSelectionMatches(view);
};

// ---------------------------------------------------------------- split into lines

export function splitIntoLinesSelection(state: EditorState): EditorSelection {
  const out: SelectionRange[] = [];
  for (const r of state.selection.ranges) {
    if (r.empty) {
      out.push(r);
      continue;
    }
    const first = state.doc.lineAt(r.from);
    const last = state.doc.lineAt(r.to);
    for (let n = first.number; n <= last.number; n++) {
      const line = state.doc.line(n);
      if (n === last.number) {
        if (r.to === line.from && n !== first.number) break;
        out.push(EditorSelection.cursor(r.to));
      } else out.push(EditorSelection.cursor(line.to));
    }
  }
  return EditorSelection.create(out, out.length - 1);
}

export const splitSelectionIntoLines: ViewCommand = (view) => {
  view.dispatch({ selection: splitIntoLinesSelection(view.state), userEvent: "select" });
  return true;
};

// ---------------------------------------------------------------- clone the caret

export function cloneCaretSelection(state: EditorState, below: boolean): EditorSelection | null {
  const ranges = state.selection.ranges;
  let pick = ranges[0];
  for (const r of ranges) if (below ? r.head > pick.head : r.head < pick.head) pick = r;
  const line = state.doc.lineAt(pick.head);
  const target = line.number + (below ? 1 : -1);
  if (target < 1 || target > state.doc.lines) return null;
  const t = state.doc.line(target);
  const pos = t.from + Math.min(pick.head - line.from, t.length);
  return EditorSelection.create([...ranges, EditorSelection.cursor(pos)], ranges.length);
}

const cloneCaret = (below: boolean): ViewCommand => (view) => {
  const sel = cloneCaretSelection(view.state, below);
  if (!sel) return false;
  view.dispatch({ selection: sel, scrollIntoView: true });
  return true;
};
export const cloneCaretAbove = cloneCaret(false);
export const cloneCaretBelow = cloneCaret(true);

// ---------------------------------------------------------------- escape and case

export const escape: ViewCommand = (view) => {
  if (searchPanelOpen(view.state)) {
    closeSearchPanel(view);
    view.focus();
    return true;
  }
  const sel = view.state.selection;
  if (sel.ranges.length > 1) {
    view.dispatch({ selection: EditorSelection.cursor(sel.main.head) });
    return true;
  }
  if (!sel.main.empty) {
    view.dispatch({ selection: EditorSelection.cursor(sel.main.head) });
    return true;
  }
  return false;
};

export function toggleCaseSpec(state: EditorState): TransactionSpec | null {
  const changes: ChangeSpec[] = [];
  const ranges: SelectionRange[] = [];
  let shift = 0;
  for (const r of state.selection.ranges) {
    const span = r.empty ? wordAt(state, r.head) : { from: r.from, to: r.to };
    if (!span) {
      ranges.push(EditorSelection.range(r.anchor + shift, r.head + shift));
      continue;
    }
    const text = state.sliceDoc(span.from, span.to);
    const next = text === text.toUpperCase() ? text.toLowerCase() : text.toUpperCase();
    changes.push({ from: span.from, to: span.to, insert: next });
    ranges.push(EditorSelection.range(span.from + shift, span.from + shift + next.length));
    shift += next.length - text.length;
  }
  if (!changes.length) return null;
  return { changes, selection: EditorSelection.create(ranges, state.selection.mainIndex), userEvent: "input", scrollIntoView: true };
}

export const toggleCase: ViewCommand = run(toggleCaseSpec);

/** Toggle line comment; a single cursor whose line changed moves one line down. */
export const commentLine: ViewCommand = (view) => {
  const single = view.state.selection.ranges.length === 1 && view.state.selection.main.empty;
  const doc = view.state.doc;
  if (!toggleLineComment(view)) return false;
  if (single && view.state.doc !== doc) cursorLineDown(view);
  return true;
};

// ---------------------------------------------------------------- fold at a level

const FOLD_LINE_LIMIT = 60000;

/** The foldable ranges of the first lines, each with the number of foldable ranges enclosing it. */
export function foldableRanges(state: EditorState): { from: number; to: number; depth: number }[] {
  const out: { from: number; to: number; depth: number }[] = [];
  const lines = Math.min(state.doc.lines, FOLD_LINE_LIMIT);
  for (let n = 1; n <= lines; n++) {
    const line = state.doc.line(n);
    const r = foldable(state, line.from, line.to);
    if (r) out.push({ ...r, depth: 0 });
  }
  const open: number[] = [];
  for (const r of out) {
    while (open.length && open[open.length - 1] < r.to) open.pop();
    r.depth = open.length;
    open.push(r.to);
  }
  return out;
}

export const foldLevel = (n: number): ViewCommand => (view) => {
  unfoldAll(view);
  const folded = foldedRanges(view.state);
  const effects = foldableRanges(view.state)
    .filter((r) => r.depth === n - 1)
    .filter((r) => {
      let already = false;
      folded.between(r.from, r.to, (from, to) => {
        if (from === r.from && to === r.to) already = true;
      });
      return !already;
    })
    .map((r) => foldEffect.of({ from: r.from, to: r.to }));
  if (!effects.length) return false;
  view.dispatch({ effects });
  return true;
};

// ---------------------------------------------------------------- paste and indent

export async function pasteAndIndent(view: EditorView, readClipboard: () => Promise<string>): Promise<boolean> {
  const text = await readClipboard();
  if (!text) return false;
  const start = view.state.selection.main.from;
  view.dispatch(view.state.replaceSelection(text), { userEvent: "input.paste", scrollIntoView: true });
  const end = view.state.selection.main.to;
  const state = view.state;
  const sel = EditorSelection.range(state.doc.lineAt(start).from, end);
  const keep = state.selection;
  indentSelection({
    state: state.update({ selection: sel }).state,
    dispatch: (tr) => {
      view.dispatch({ changes: tr.changes, selection: keep.map(tr.changes), userEvent: "input.paste" });
    },
  });
  return true;
}

// ---------------------------------------------------------------- close tag

const VOID = new Set(["area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param", "source", "track", "wbr"]);
const TAG = /<(\/?)([A-Za-z][\w:.-]*)((?:[^>"']|"[^"]*"|'[^']*')*?)(\/?)>/g;

/** The name of the tag to close at a position, or none. */
export function tagToClose(before: string, after: string): string | null {
  const text = before.replace(/<!--[\s\S]*?(-->|$)/g, "").replace(/<!\[CDATA\[[\s\S]*?(\]\]>|$)/g, "");
  const stack: string[] = [];
  TAG.lastIndex = 0;
  for (let m; (m = TAG.exec(text)); ) {
    const [, closing, name, , self] = m;
    if (closing) {
      const i = stack.lastIndexOf(name);
      if (i >= 0) stack.length = i;
    } else if (!self && !VOID.has(name.toLowerCase())) stack.push(name);
  }
  let rest = after;
  for (;;) {
    const m = /^\s*<\/([A-Za-z][\w:.-]*)\s*>/.exec(rest);
    if (!m || m[1] !== stack[stack.length - 1]) break;
    stack.pop();
    rest = rest.slice(m[0].length);
  }
  return stack.length ? stack[stack.length - 1] : null;
}

export const closeTag: ViewCommand = (view) => {
  const state = view.state;
  const pos = state.selection.main.head;
  const name = tagToClose(state.sliceDoc(Math.max(0, pos - 200000), pos), state.sliceDoc(pos, Math.min(state.doc.length, pos + 2000)));
  if (!name) return false;
  const insert = `</${name}>`;
  view.dispatch({ changes: { from: pos, insert }, selection: EditorSelection.cursor(pos + insert.length), userEvent: "input", scrollIntoView: true });
  return true;
};

// ---------------------------------------------------------------- numbering

/** The first number of a text and its zero-padded width (0 unless it has several digits and starts with 0). */
export function numberIn(text: string): { value: number; index: number; length: number; width: number } | null {
  const m = /-?\d+/.exec(text);
  if (!m) return null;
  const digits = m[0].replace("-", "");
  return { value: Number(m[0]), index: m.index, length: m[0].length, width: digits.length > 1 && digits[0] === "0" ? digits.length : 0 };
}

/** Reads "start" or "start, step" (comma, semicolon or blanks between). */
export function parseStartStep(answer: string): { start: number; step: number } | null {
  const m = /^\s*(-?\d+)\s*(?:(?:[,;]|\s)\s*(-?\d+))?\s*$/.exec(answer);
  if (!m) return null;
  return { start: Number(m[1]), step: m[2] === undefined ? 1 : Number(m[2]) };
}

function formatValue(v: number, width: number): string {
  const s = String(Math.abs(v)).padStart(width, "0");
  return v < 0 ? `-${s}` : s;
}

export function numberSpec(state: EditorState, start: number, step: number, width: number): TransactionSpec {
  const changes: ChangeSpec[] = [];
  const ranges: SelectionRange[] = [];
  let shift = 0;
  state.selection.ranges.forEach((r, k) => {
    const value = formatValue(start + k * step, width);
    const text = state.sliceDoc(r.from, r.to);
    const num = numberIn(text);
    if (num) {
      const from = r.from + num.index;
      changes.push({ from, to: from + num.length, insert: value });
      const delta = value.length - num.length;
      ranges.push(EditorSelection.range(r.from + shift, r.to + shift + delta));
      shift += delta;
    } else {
      changes.push({ from: r.from, to: r.to, insert: value });
      ranges.push(EditorSelection.range(r.from + shift, r.from + shift + value.length));
      shift += value.length - (r.to - r.from);
    }
  });
  return { changes, selection: EditorSelection.create(ranges, state.selection.mainIndex), userEvent: "input", scrollIntoView: true };
}

/** Numbers the selections from the number of the first (1 when it has none), step 1, keeping its zero padding. */
export const numberSelections: ViewCommand = (view) => {
  const first = view.state.selection.ranges[0];
  const num = numberIn(view.state.sliceDoc(first.from, first.to));
  view.dispatch(numberSpec(view.state, num ? num.value : 1, 1, num ? num.width : 0));
  return true;
};

export { undo, redo };

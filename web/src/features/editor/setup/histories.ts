/**
 * The histories kept beside the text: the selection history behind soft undo and redo,
 * the clipboard history shared by the window's editors, and the selection-expansion stack.
 */
import { redo, undo } from "@codemirror/commands";
import { EditorSelection, StateEffect, StateField, Transaction } from "@codemirror/state";
import type { EditorState, Extension } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { shallowReactive } from "vue";

// ---------------------------------------------------------------- selection history

export interface SelectionEntry {
  selection: EditorSelection;
  edit: boolean;
}

interface SelectionHistory {
  back: readonly SelectionEntry[];
  forward: readonly SelectionEntry[];
}

export const SELECTION_HISTORY_LIMIT = 200;

/** Marks the transactions of soft undo and redo, which move entries themselves. */
const softMove = StateEffect.define<SelectionHistory>();

const push = (list: readonly SelectionEntry[], e: SelectionEntry) => {
  const out = [...list, e];
  return out.length > SELECTION_HISTORY_LIMIT ? out.slice(out.length - SELECTION_HISTORY_LIMIT) : out;
};

export const selectionHistory = StateField.define<SelectionHistory>({
  create: () => ({ back: [], forward: [] }),
  update(value, tr) {
    for (const e of tr.effects) if (e.is(softMove)) return e.value;
    if (tr.annotation(Transaction.remote)) return value;
    if (tr.docChanged) return { back: push(value.back, { selection: tr.startState.selection, edit: true }), forward: [] };
    if (tr.selection && !tr.selection.eq(tr.startState.selection))
      return { back: push(value.back, { selection: tr.startState.selection, edit: false }), forward: [] };
    return value;
  },
});

function clampSelection(sel: EditorSelection, length: number): EditorSelection {
  return EditorSelection.create(
    sel.ranges.map((r) => EditorSelection.range(Math.min(r.anchor, length), Math.min(r.head, length))),
    sel.mainIndex,
  );
}

function soft(view: EditorView, backward: boolean): boolean {
  const h = view.state.field(selectionHistory, false);
  if (!h) return false;
  const from = backward ? h.back : h.forward;
  const entry = from[from.length - 1];
  if (!entry) return false;
  const rest = from.slice(0, -1);
  const moved = { selection: view.state.selection, edit: entry.edit };
  if (entry.edit) {
    if (!(backward ? undo : redo)(view)) return false;
  } else {
    view.dispatch({ selection: clampSelection(entry.selection, view.state.doc.length), scrollIntoView: true, userEvent: "select" });
  }
  const next = backward ? { back: rest, forward: push(h.forward, moved) } : { back: push(h.back, moved), forward: rest };
  view.dispatch({ effects: softMove.of(next) });
  return true;
}

export const softUndo = (view: EditorView) => soft(view, true);
export const softRedo = (view: EditorView) => soft(view, false);

// ---------------------------------------------------------------- clipboard history

export const CLIPBOARD_LIMIT = 30;
export const CLIPBOARD_MAX_CHARS = 1_000_000;

/** Texts copied or cut in the window's editors, newest first. */
export const clipboardHistory = shallowReactive<string[]>([]);

/** Records a copied text: empty or huge texts are left out, an equal older entry goes. */
export function recordClipboard(text: string, list: string[] = clipboardHistory): void {
  if (!text || text.length > CLIPBOARD_MAX_CHARS) return;
  const i = list.indexOf(text);
  if (i >= 0) list.splice(i, 1);
  list.unshift(text);
  if (list.length > CLIPBOARD_LIMIT) list.splice(CLIPBOARD_LIMIT);
}

/** What a copy takes from a state: the selected texts joined by line breaks, or the whole lines of the cursors. */
export function copiedText(state: EditorState): string {
  const ranges = state.selection.ranges;
  if (ranges.every((r) => r.empty)) {
    let out = "";
    let last = -1;
    for (const r of ranges) {
      const line = state.doc.lineAt(r.head);
      if (line.number === last) continue;
      last = line.number;
      out += line.text + state.lineBreak;
    }
    return out;
  }
  return ranges.map((r) => state.sliceDoc(r.from, r.to)).join(state.lineBreak);
}

/** Records what every copy and cut of the editor took. */
export function clipboardCapture(): Extension {
  const capture = (_e: Event, view: EditorView) => {
    recordClipboard(copiedText(view.state));
    return false;
  };
  return EditorView.domEventHandlers({ copy: capture, cut: capture });
}

/** Replaces the selection with a text as a paste and focuses the editor. */
export function pasteText(view: EditorView, text: string): void {
  view.dispatch(view.state.replaceSelection(text), { userEvent: "input.paste", scrollIntoView: true });
  view.focus();
}

// ---------------------------------------------------------------- selection expansion

const pushExpansion = StateEffect.define<EditorSelection>();
const popExpansion = StateEffect.define<null>();

export const expansionStack = StateField.define<readonly EditorSelection[]>({
  create: () => [],
  update(value, tr) {
    let touched = false;
    for (const e of tr.effects) {
      if (e.is(pushExpansion)) {
        value = [...value, e.value];
        touched = true;
      } else if (e.is(popExpansion)) {
        value = value.slice(0, -1);
        touched = true;
      }
    }
    if (!touched && (tr.docChanged || (tr.selection && !tr.selection.eq(tr.startState.selection)))) return value.length ? [] : value;
    return value;
  },
});

export const expansionEffects = { push: pushExpansion, pop: popExpansion };

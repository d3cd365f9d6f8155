/**
 * The editing actions behind the "editor." and "find." commands, by command id. Each runs
 * on the active code editor and answers whether it did anything.
 */
import { startCompletion } from "@codemirror/autocomplete";
import {
  cursorMatchingBracket,
  deleteLine,
  indentSelection,
  insertBlankLine,
  moveLineDown,
  moveLineUp,
  redo,
  selectAll,
  splitLine,
  toggleBlockComment,
  undo,
} from "@codemirror/commands";
import { foldAll, foldCode, unfoldAll, unfoldCode } from "@codemirror/language";
import { findNext, findPrevious, getSearchQuery, SearchQuery, selectNextOccurrence, setSearchQuery } from "@codemirror/search";
import { EditorSelection } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { backend } from "../../../platform/backend";
import { promptText, showToast } from "../../../platform/dialogs/service";
import { translate } from "../../../platform/texts";
import { openFindBar } from "../find/findBar";
import { clearBookmarks, nextBookmark, previousBookmark, toggleBookmark } from "../gutters/bookmarks";
import { editorHooks } from "../setup/facets";
import { softRedo, softUndo } from "../setup/histories";
import * as edit from "./editing";

export type EditorAction = (view: EditorView, args?: unknown) => unknown;

/** Selects the word at the caret (or the next occurrence), makes it the search, then finds the next match. */
const findWordAtCaret: EditorAction = (view) => {
  selectNextOccurrence(view);
  const main = view.state.selection.main;
  const text = view.state.sliceDoc(main.from, main.to);
  if (!text) return false;
  const q = getSearchQuery(view.state);
  view.dispatch({ effects: setSearchQuery.of(new SearchQuery({ search: text, caseSensitive: q.caseSensitive, wholeWord: q.wholeWord })) });
  return findNext(view);
};

/** Asks for the start and step, then numbers the selections. */
export async function numberSelectionsAsk(view: EditorView): Promise<boolean> {
  const first = view.state.selection.ranges[0];
  const num = edit.numberIn(view.state.sliceDoc(first.from, first.to));
  const answer = await promptText(translate("number.title"), translate("number.message"), String(num ? num.value : 1), translate("number.ok"), translate("dialog.cancel"));
  if (answer === null) return false;
  const parsed = edit.parseStartStep(answer);
  if (!parsed) {
    showToast(translate("number.invalid"), "error");
    return false;
  }
  view.dispatch(edit.numberSpec(view.state, parsed.start, parsed.step, 0));
  view.focus();
  return true;
}

/** Moves the caret to a line and column (both from 1, clamped), centred, with the focus. */
export function gotoLineColumn(view: EditorView, line: number, column = 1): void {
  const doc = view.state.doc;
  const l = doc.line(Math.min(doc.lines, Math.max(1, Math.trunc(line) || 1)));
  const pos = l.from + Math.min(l.length, Math.max(0, (Math.trunc(column) || 1) - 1));
  view.dispatch({ selection: EditorSelection.cursor(pos), effects: EditorView.scrollIntoView(pos, { y: "center" }) });
  view.focus();
}

export const editorActions: Record<string, EditorAction> = {
  "editor.undo": undo,
  "editor.redo": redo,
  "editor.duplicate": edit.duplicate,
  "editor.deleteLine": deleteLine,
  "editor.commentLine": edit.commentLine,
  "editor.commentBlock": toggleBlockComment,
  "editor.moveLineUp": moveLineUp,
  "editor.moveLineDown": moveLineDown,
  "editor.joinLines": edit.joinLines,
  "editor.splitLine": splitLine,
  "editor.startNewLine": insertBlankLine,
  "editor.startNewLineBefore": edit.startNewLineBefore,
  "editor.extendSelection": edit.extendSelection,
  "editor.shrinkSelection": edit.shrinkSelection,
  "editor.addNextOccurrence": edit.addNextOccurrence,
  "editor.unselectOccurrence": edit.unselectOccurrence,
  "editor.selectAllOccurrences": edit.selectAllOccurrences,
  "editor.splitSelectionIntoLines": edit.splitSelectionIntoLines,
  "editor.cloneCaretAbove": edit.cloneCaretAbove,
  "editor.cloneCaretBelow": edit.cloneCaretBelow,
  "editor.escape": edit.escape,
  "editor.toggleCase": edit.toggleCase,
  "editor.autoIndent": indentSelection,
  "editor.matchingBrace": cursorMatchingBracket,
  "editor.complete": startCompletion,
  "editor.fold": foldCode,
  "editor.unfold": unfoldCode,
  "editor.foldAll": foldAll,
  "editor.unfoldAll": unfoldAll,
  "editor.selectAll": (view) => {
    selectAll(view);
    return true;
  },
  "editor.softUndo": softUndo,
  "editor.softRedo": softRedo,
  "editor.toggleBookmark": toggleBookmark,
  "editor.nextBookmark": nextBookmark,
  "editor.previousBookmark": previousBookmark,
  "editor.clearBookmarks": clearBookmarks,
  "editor.pasteAndIndent": (view) => edit.pasteAndIndent(view, async () => String((await backend.clipboardText()) ?? "")),
  "editor.pasteFromHistory": () => editorHooks.openPasteHistory(),
  "editor.closeTag": edit.closeTag,
  "editor.numberSelections": edit.numberSelections,
  "editor.numberSelectionsAsk": numberSelectionsAsk,
  "find.open": (view) => openFindBar(view, false),
  "find.openReplace": (view) => openFindBar(view, true),
  "find.next": findNext,
  "find.previous": findPrevious,
  "find.wordAtCaret": findWordAtCaret,
  ...Object.fromEntries(Array.from({ length: 9 }, (_, i) => [`editor.foldLevel${i + 1}`, edit.foldLevel(i + 1)])),
};

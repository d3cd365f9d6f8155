/**
 * The editor component behind the documents, loaded on first use: the editor states of
 * documents, their configuration from the settings of their language, outlines and bookmarks.
 */
import { ChangeSet, EditorSelection, EditorState, Text } from "@codemirror/state";
import { historyField, redoDepth, undoDepth } from "@codemirror/commands";
import { language as languageFacet, syntaxTreeAvailable } from "@codemirror/language";
import { settingsForLanguage } from "../../../platform/settings";
import { currentTheme } from "../../../platform/themes";
import { bookmarksOf as bookmarksOfState, setBookmarksOf } from "../gutters/bookmarks";
import { loadLanguage, loadedLanguage } from "../languages";
import { documentOutline, symbolsAt as symbolsAtState } from "../outline/outline";
export { flattenOutline } from "../outline/outline";
export { clipboardHistory, pasteText } from "../setup/histories";
import { stickyRowLimit } from "../outline/sticky";
import { editorExtensions } from "../setup/extensions";
import type { EditorConfig } from "../setup/extensions";
import type { EngineDocument, Kept } from "./types";

export { reconfigureEffects } from "../setup/extensions";

/** The configuration of a document's editor now. */
export function configOf(doc: EngineDocument): EditorConfig {
  const s = settingsForLanguage(doc.language);
  const rulers = Array.isArray(s.rulers) ? s.rulers.filter((n): n is number => typeof n === "number") : [];
  return {
    identity: { path: doc.path, remote: doc.remote ? { connection: doc.remote.connection, path: doc.remote.path } : null, language: doc.language },
    loaded: loadedLanguage(doc.language),
    useTabs: doc.format.useTabs,
    indentSize: doc.format.indentSize,
    readonly: doc.readonly,
    wrap: doc.wrap ?? s.word_wrap === true,
    infoColumns: doc.infoColumns,
    rulers,
    whitespace: s.draw_white_space === "all",
    highlightLine: s.highlight_line !== false,
    closeBrackets: s.auto_close_brackets !== false,
    minimap: s.minimap === true,
    completion: {
      auto: s.auto_complete !== false,
      inText: s.auto_complete_in_text === true,
      enter: s.auto_complete_enter === true,
      otherFiles: s.auto_complete_other_files !== false,
    },
    stickyRows: s.sticky_scroll === false ? 0 : stickyRowLimit(s.sticky_scroll_lines),
    theme: currentTheme.value,
  };
}

/** A state with a stored undo history, or null when the history does not fit the text. */
function withHistory(doc: EngineDocument, text: string, history: unknown): EditorState | null {
  try {
    const json = { doc: text, selection: { ranges: [{ anchor: 0, head: 0 }], main: 0 }, history };
    return EditorState.fromJSON(json, { extensions: editorExtensions(configOf(doc)) }, { history: historyField });
  } catch {
    return null;
  }
}

/**
 * A document's editor state for a text, with its undo history (the JSON form `historyJsonOf`
 * gave) and the selection and bookmarks kept from before when they still fit.
 */
export function createState(doc: EngineDocument, text: string, kept: Kept | null, history: unknown = null): EditorState {
  const state =
    (history !== null && history !== undefined ? withHistory(doc, text, history) : null) ??
    EditorState.create({ doc: text, extensions: editorExtensions(configOf(doc)) });
  if (!kept) return state;
  const len = state.doc.length;
  const ranges = kept.selection.filter((r) => r.anchor <= len && r.head <= len).map((r) => EditorSelection.range(r.anchor, r.head));
  return state.update({
    selection: ranges.length ? EditorSelection.create(ranges, Math.min(kept.main, ranges.length - 1)) : undefined,
    effects: setBookmarksOf(kept.bookmarks),
  }).state;
}

/** A text as the editor holds it. */
export function textOf(text: string): Text {
  return Text.of(text.split(/\r\n?|\n/));
}

export function keptOf(state: EditorState): Kept {
  const sel = state.selection;
  return { selection: sel.ranges.map((r) => ({ anchor: r.anchor, head: r.head })), main: sel.mainIndex, bookmarks: bookmarksOfState(state) };
}

export async function loadLanguageSupport(id: string): Promise<void> {
  await loadLanguage(id);
}

export const outlineOf = documentOutline;

/** How far the parse must have come before an outline is read: the editor parses no further ahead of what it shows. */
const PARSED_AHEAD = 100_000;

/**
 * Whether a state's outline can be read: its language's grammar is in, the state is configured with it, and
 * the parse covers the text (or its first 100,000 characters), so a file's symbols are never read as none.
 */
export function outlineReady(state: EditorState, language: string): boolean {
  const loaded = loadedLanguage(language);
  if (loaded === undefined) return false;
  if (!loaded.tree) return true;
  return state.facet(languageFacet) !== null && syntaxTreeAvailable(state, Math.min(state.doc.length, PARSED_AHEAD));
}
export const symbolsAt = symbolsAtState;
export const bookmarksOf = bookmarksOfState;

/** The undo history of a state: its value (compared by identity), whether it is empty, and its JSON form. */
export function historyOf(state: EditorState): { value: unknown; empty: boolean; json(): unknown } | null {
  const value = state.field(historyField, false);
  if (value === undefined) return null;
  return { value, empty: undoDepth(state) === 0 && redoDepth(state) === 0, json: () => state.toJSON({ history: historyField }).history };
}

/** Applies journal entries (change sets as JSON text) to a text in order; stops at the first that does not fit. */
export function replayChanges(snapshot: string, entries: readonly string[]): { text: string; complete: boolean } {
  let text = Text.of(snapshot.split(/\r\n?|\n/));
  for (const entry of entries) {
    let changes: ChangeSet;
    try {
      changes = ChangeSet.fromJSON(JSON.parse(entry));
    } catch {
      return { text: text.toString(), complete: false };
    }
    if (changes.length !== text.length) return { text: text.toString(), complete: false };
    text = changes.apply(text);
  }
  return { text: text.toString(), complete: true };
}

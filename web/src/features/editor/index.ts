/**
 * The code editor feature: text documents and their tab kind, the editing commands, the
 * save, save-as and export commands, the status-bar services and the image preview. Light
 * at import (no CodeMirror): the editor component itself loads after the boot, or with the
 * first document; other features' editor halves reach its CodeMirror side through `./codemirror`.
 */
import { createApp, defineAsyncComponent } from "vue";
import type { EditorView } from "@codemirror/view";
import { backend } from "../../platform/backend";
import { setSetting, currentSettings } from "../../platform/settings";
import { afterBootTasks, seams } from "../../workbench";
import {
  activeEditor,
  activeTextTab,
  activateTab,
  addRecentFile,
  breadcrumbSources,
  documentSaved,
  ensureLoaded,
  groupEditors,
  provideCommand,
  provideEditorActions,
  providePaletteSources,
  openPalette,
  registerTabKind,
  remoteConnections,
  retitleTab,
  setDocumentFactory,
  setImageViewer,
  setSymbolIcon,
  setTextStatusServices,
  tabById,
  tabsByUse,
} from "../../workbench";
import type { Tab, TabDocument, TextTab } from "../../workbench";
import { detectLanguage, LANGUAGES, languageName, loadLanguage } from "./languages";
import { loadEngine, loadedEngine, TextDocument } from "./document/document";
import { exportLineRange } from "./document/exportRange";
import { needsCloseQuestion, saveListeners, saveTextTab } from "./document/save";
import { checkOutsideChanges, watchOutsideChanges } from "./document/external";
import { startAutoSave } from "./document/autoSave";
import { SymbolIcon } from "./outline/symbolIcon";
import type { SaveHost, SavingTab } from "./document/save";
import { previewTarget } from "./image/images";
import type { OutlineSymbol } from "./outline/outline";
import { editorHooks } from "./setup/hooks";
export type { DocumentIdentity } from "./setup/hooks";
export { addCompletionSource, addEditorExtension, editorPartsFrom, setLanguageServerExtension } from "./setup/registry";
export type { PartLoader } from "./setup/registry";

type Actions = typeof import("./commands/actions");
let actions: Actions | null = null;
const loadActions = () => import("./commands/actions").then((m) => (actions = m));

const docOf = (tab: TextTab) => tab.doc as unknown as TextDocument;
const asSaving = (tab: TextTab) => tab as unknown as SavingTab;

/** The editor view that shows a document now, or null. */
function viewOf(doc: TextDocument): EditorView | null {
  if (!doc.state) return null;
  for (const v of groupEditors.values()) if ((v as EditorView).state === doc.state) return v as EditorView;
  return null;
}

const saveHost: SaveHost = {
  viewOf,
  retitle: (tab) => retitleTab(tab as unknown as Tab),
  addRecentFile,
  connection(id) {
    const c = remoteConnections();
    const r = c?.record(id);
    if (!c || !r) return null;
    return { name: r.name || r.host || id, readOnly: r.readOnly === true, live: c.isLive(id) };
  },
  connect: async (id) => (await remoteConnections()?.connect(id)) ?? false,
};

/** Saves a text tab (or asks where, for save as); true when saved. A tab restored unloaded loads first. */
export async function saveTab(tab: TextTab, saveAs = false): Promise<boolean> {
  await ensureLoaded(tab);
  return saveTextTab(asSaving(tab), saveHost, { saveAs });
}

// Every local save goes through the saved-document hook: session, local history, settings files.
saveListeners.push((tab) => {
  const doc = tab.doc;
  const saved = doc.saved ?? doc.state?.doc;
  if (doc.path && !doc.remote && saved) void documentSaved({ path: doc.path, text: saved.toString() });
});

setDocumentFactory({
  fromReply: (reply, where) => TextDocument.fromReply(reply, where) as unknown as TabDocument,
  untitled: (text, defaults) => TextDocument.untitled(text, defaults) as unknown as TabDocument,
  restored: (fields) => TextDocument.restored(fields) as unknown as TabDocument,
  replay: async (snapshot, entries) => (await loadEngine()).replayChanges(snapshot, entries),
  loadLanguage: (doc) => (doc as unknown as TextDocument).loadLanguage(() => viewOf(doc as unknown as TextDocument)),
  renamed: (doc) => void (doc as unknown as TextDocument).redetectLanguage(() => viewOf(doc as unknown as TextDocument)),
});

registerTabKind({
  kind: "text",
  view: defineAsyncComponent(() => loadActions().then(() => import("./view/TextEditorView.vue"))),
  mount: "group",
  save: (tab) => (tab.kind === "text" ? saveTab(tab) : Promise.resolve(false)),
  needsQuestion: (tab) => tab.kind === "text" && needsCloseQuestion(asSaving(tab)),
  closed: (tab) => {
    if (tab.kind !== "text") return;
    const id = docOf(tab).bufferId;
    if (id) void backend.bufferRemove(id).catch(() => {});
  },
});

const activeView = () => activeEditor() as EditorView | null;

// Editing actions: the engine is loaded before any editor exists, so they run at once.
const EDITING_IDS = [
  "editor.undo editor.redo editor.duplicate editor.deleteLine editor.commentLine editor.commentBlock editor.moveLineUp",
  "editor.moveLineDown editor.joinLines editor.splitLine editor.startNewLine editor.startNewLineBefore editor.extendSelection",
  "editor.shrinkSelection editor.addNextOccurrence editor.unselectOccurrence editor.selectAllOccurrences",
  "editor.splitSelectionIntoLines editor.cloneCaretAbove editor.cloneCaretBelow editor.escape editor.toggleCase",
  "editor.autoIndent editor.matchingBrace editor.fold editor.unfold editor.foldAll editor.unfoldAll editor.complete editor.selectAll",
  "find.open find.openReplace find.next find.previous find.wordAtCaret editor.softUndo editor.softRedo editor.toggleBookmark",
  "editor.nextBookmark editor.previousBookmark editor.clearBookmarks editor.pasteAndIndent editor.closeTag editor.numberSelections",
]
  .join(" ")
  .split(" ");

provideEditorActions(
  Object.fromEntries(
    EDITING_IDS.map((id) => [
      id,
      (editor: unknown, args?: unknown) => (actions ? actions.editorActions[id](editor as EditorView, args) : loadActions().then((a) => a.editorActions[id](editor as EditorView, args))),
    ]),
  ),
);

/** `editor.format`: needs the tab's document for its language. */
provideEditorActions({
  "editor.format": async (editor: unknown) => {
    const tab = activeTextTab();
    if (!tab) return false;
    const doc = docOf(tab);
    const { formatDocument } = await import("./format/formatDocument");
    return formatDocument(editor as EditorView, {
      language: doc.language,
      untitledPlain: !doc.path && !doc.remote && doc.language === "plaintext",
      setLanguage: (id) => void doc.setLanguage(id, () => viewOf(doc)),
    });
  },
});

const withEditor = (id: string) => ({
  run: async (args?: unknown) => {
    const v = activeView();
    if (!v) return false;
    const a = actions ?? (await loadActions());
    return a.editorActions[id](v, args);
  },
  enabled: () => activeView() !== null,
});

for (let n = 1; n <= 9; n++) provideCommand(`editor.foldLevel${n}`, withEditor(`editor.foldLevel${n}`));
provideCommand("editor.numberSelectionsAsk", withEditor("editor.numberSelectionsAsk"));
provideCommand("editor.pasteFromHistory", withEditor("editor.pasteFromHistory"));

/** Moves an editor's caret to an offset, centred, with the focus. */
function revealOffset(view: EditorView, offset: number): void {
  const line = view.state.doc.lineAt(Math.min(offset, view.state.doc.length));
  const go = (a: Actions) => a.gotoLineColumn(view, line.number, offset - line.from + 1);
  if (actions) go(actions);
  else void loadActions().then(go);
}

// The outline, bookmarks, clipboard history and caret, for the palette's modes and the breadcrumbs.
providePaletteSources({
  structure: (tab) => {
    const engine = loadedEngine();
    if (!engine || tab.kind !== "text") return [];
    return engine.flattenOutline(docOf(tab).outline()).map(({ symbol, depth }) => ({ name: symbol.name, kind: symbol.kind, depth, from: symbol.from, to: symbol.to }));
  },
  revealOffset: (offset) => {
    const v = activeView();
    if (v) revealOffset(v, offset);
  },
  bookmarks: () =>
    tabsByUse()
      .filter((tab): tab is TextTab => tab.kind === "text")
      .flatMap((tab) => {
        const doc = docOf(tab);
        const state = doc.loaded ? doc.state : null;
        return doc.bookmarks().map((offset) => {
          if (!state) return { tab, text: null, line: null, offset };
          const line = state.doc.lineAt(Math.min(offset, state.doc.length));
          return { tab, text: line.text, line: line.number, offset };
        });
      }),
  revealBookmark: (entry) => {
    activateTab(entry.tab.id);
    if (entry.line === null) return;
    // The group's editor takes the tab's state on the next frame.
    requestAnimationFrame(() => {
      const v = viewOf(docOf(entry.tab as TextTab));
      if (v) revealOffset(v, v.state.doc.line(Math.min(entry.line!, v.state.doc.lines)).from);
    });
  },
  paste: () => [...(loadedEngine()?.clipboardHistory ?? [])],
  pasteText: (text) => {
    const v = activeView();
    const engine = loadedEngine();
    if (v && engine) engine.pasteText(v, text);
  },
  caret: () => {
    const v = activeView();
    if (!v) return null;
    const head = v.state.selection.main.head;
    const line = v.state.doc.lineAt(head);
    return { line: line.number, col: head - line.from + 1, lines: v.state.doc.lines };
  },
  gotoLine: (line, col) => {
    const v = activeView();
    if (!v) return;
    if (actions) actions.gotoLineColumn(v, line, col);
    else void loadActions().then((a) => a.gotoLineColumn(v, line, col));
  },
});
editorHooks.openPasteHistory = () => {
  if (activeView() === null) return false;
  openPalette("paste");
  return true;
};
breadcrumbSources.symbols = (tab, cursor) => docOf(tab).symbolsAt(cursor).map((s) => ({ name: s.name, kind: s.kind, at: s.at }));
breadcrumbSources.reveal = (_tab, groupId, symbol) => {
  const v = groupEditors.get(groupId) as EditorView | undefined;
  if (v) revealOffset(v, symbol.at);
};

const hasTextTab = () => activeTextTab() !== null;
provideCommand("file.save", {
  run: () => {
    const tab = activeTextTab();
    return tab ? saveTab(tab) : false;
  },
  enabled: hasTextTab,
});
provideCommand("file.saveAs", {
  run: () => {
    const tab = activeTextTab();
    return tab ? saveTab(tab, true) : false;
  },
  enabled: hasTextTab,
});
provideCommand("file.exportRange", {
  run: () => {
    const tab = activeTextTab();
    return tab && docOf(tab).loaded ? exportLineRange(docOf(tab), tab.title) : false;
  },
  enabled: () => {
    const tab = activeTextTab();
    return tab !== null && docOf(tab).loaded;
  },
});
provideCommand("view.toggleMinimap", { run: () => setSetting("minimap", currentSettings.value.minimap !== true) });

setTextStatusServices({
  languages: () => LANGUAGES.map((l) => ({ id: l.id, name: languageName(l.id) })),
  languageName,
  setLanguage: (tab, id) => void docOf(tab).setLanguage(id, () => viewOf(docOf(tab))),
  reconfigure: (tab) => docOf(tab).reconfigure(viewOf(docOf(tab))),
  reopenWithEncoding(tab, reply) {
    const doc = docOf(tab);
    doc.replaceText(reply.text ?? "", viewOf(doc));
    if (reply.encoding) doc.encoding = reply.encoding;
    doc.bom = reply.bom === true;
    if (reply.lineEnding === "lf" || reply.lineEnding === "crlf" || reply.lineEnding === "cr") doc.lineEnding = reply.lineEnding;
    doc.fingerprint = reply.fingerprint ?? doc.fingerprint;
    doc.readonly = reply.readonly === true;
    doc.lossy = reply.lossy === true;
    doc.markSaved();
    doc.reconfigure(viewOf(doc));
    tab.dirty = false;
  },
});

seams.checkOutsideChanges = checkOutsideChanges;
startAutoSave((tab) => saveTab(tab));
setSymbolIcon(SymbolIcon);
watchOutsideChanges(viewOf);

// The close sequence saves dirty tabs through here.
const wbSaveTab = seams.saveTab;
seams.saveTab = async (id) => {
  const tab = tabById(id);
  return tab?.kind === "text" ? saveTab(tab) : wbSaveTab(id);
};

// Image files open in the preview instead of a tab.
let previewMounted = false;
setImageViewer((path) => {
  previewTarget.value = path;
  if (previewMounted) return;
  previewMounted = true;
  void import("./image/ImagePreview.vue").then((m) => {
    const host = document.createElement("div");
    document.body.appendChild(host);
    createApp(m.default).mount(host);
  });
});

// The editor loads once the window shows, so the first file opens without waiting for it.
afterBootTasks.push(() => Promise.all([loadEngine(), loadActions()]));

// Focusing the window recomputes the Git marks against the current head.
window.addEventListener("focus", () => {
  if (!loadedEngine()) return;
  void import("./gutters/git").then((m) => m.refreshGitMarkers());
});

// What other features use of the editor: the language of a name, outlines and whole-text edits.

/** The language of a file name (and its first line, when known). */
export function languageOfName(name: string, firstLine = ""): string {
  return detectLanguage(name, firstLine);
}

export type { OutlineSymbol };

/**
 * The outline of a text tab, computed once per text, language and grammar; null while it cannot
 * be read yet (the text, the editor or the language's grammar still loading).
 */
export function outlineOfTab(tab: TextTab): OutlineSymbol[] | null {
  return docOf(tab).outlineOnceReady();
}

/**
 * Makes sure a text tab holds its text, loading it again when the tab was unloaded; false when it
 * cannot. The load is the session's: a tab's kept unsaved text comes back over its file's, so an
 * edit made here never starts from the file and overwrites what the user typed.
 */
export async function ensureTabText(tab: TextTab): Promise<boolean> {
  if (docOf(tab).loaded) return true;
  try {
    await ensureLoaded(tab);
  } catch {
    return false;
  }
  return docOf(tab).loaded;
}

/** Replaces the whole text of a tab as one undoable edit; the tab becomes dirty when the text changed. */
export function replaceTabText(tab: TextTab, text: string): boolean {
  const doc = docOf(tab);
  if (doc.text() === text) return false;
  doc.replaceText(text, viewOf(doc));
  tab.dirty = true;
  return true;
}

/** Applies edits (UTF-16 ranges of the tab's text, ascending and apart) as one undoable change; false when there are none. */
export function replaceTabRanges(tab: TextTab, edits: readonly { from: number; to: number; insert: string }[]): boolean {
  const doc = docOf(tab);
  const text = doc.text();
  const changing = edits.filter((e) => e.to <= text.length && text.slice(e.from, e.to) !== e.insert);
  if (changing.length === 0) return false;
  doc.replaceRanges(changing, viewOf(doc));
  tab.dirty = true;
  return true;
}

/** Applies sorted changes (UTF-16 ranges) as one "input.replace" change; the tab stays unsaved and follows its dirty flag. */
export function applyTabChanges(tab: TextTab, changes: readonly { from: number; to: number; insert: string }[]): boolean {
  const sorted = [...changes].sort((a, b) => a.from - b.from);
  return replaceTabRanges(tab, sorted);
}

/** The text of the active editor's main selection ("" when none). */
export function activeSelectionText(): string {
  const view = activeView();
  if (!view) return "";
  const { from, to } = view.state.selection.main;
  return view.state.sliceDoc(from, to);
}

/** The text a tab last saved (or loaded), or null while its document holds no state. */
export function savedTabText(tab: TextTab): string | null {
  const doc = docOf(tab);
  return doc.saved ? doc.saved.toString() : null;
}

/** The language support of a file name and first line (none when the language has no package). */
export async function languageSupportOf(name: string, firstLine = ""): Promise<import("@codemirror/state").Extension> {
  return (await loadLanguage(detectLanguage(name, firstLine))).support;
}

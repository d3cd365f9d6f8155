/**
 * The window's language-server client: the manager wired to the backend's lsp commands and
 * events, the editor's update listener and lint display, saves, the Problems panel and the
 * breadcrumbs' counts.
 */
import { forEachDiagnostic, nextDiagnostic, previousDiagnostic, setDiagnostics, type Diagnostic as LintDiagnostic } from "@codemirror/lint";
import { EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { CircleAlert } from "lucide-vue-next";
import { watch } from "vue";
import { backend } from "../../platform/backend";
import { showToast } from "../../platform/dialogs/service";
import { currentSettings } from "../../platform/settings";
import { translate } from "../../platform/texts";
import {
  activeTab,
  allTabs,
  breadcrumbSources,
  groupEditors,
  provideCommand,
  providePaletteSources,
  provideEditorActions,
  registerToolPanel,
  savedDocumentHandlers,
  seams,
  windowKey,
} from "../../workbench";
import { documentIdentity, setLanguageServerExtension } from "../editor";
import type { LspConnection, LspTransport } from "./connection";
import { diagnosticCounts } from "./diagnostics";
import {
  documentChanged,
  documentSaved,
  hasLanguageServer,
  restartServers,
  setManagerHost,
  stopAllServers,
  syncDocuments,
  syncOfPath,
  type SyncDocument,
} from "./manager";
import ProblemsPanel from "./ProblemsPanel.vue";
import { gotoDefinition } from "./definition";
import { searchSymbols } from "./symbols";
import { hoverExtension, tooltipTheme } from "./hover";
import { lspCompletion } from "./completion";
import { parameterInfo, signatureExtension } from "./signature";
import { quickDoc, quickDocExtension } from "./quickdoc";
import { findUsages } from "./usages";
import { applyWorkspaceEdit, renameSymbol } from "./rename";
import { linkExtension } from "./links";
import { contextMenuExtension } from "./contextMenu";
import { setWorkspaceEditHandler } from "./manager";

export * from "./manager";
export { allDiagnostics, diagnosticCounts, diagnosticsVersion } from "./diagnostics";
export type { Diagnostic } from "./diagnostics";
export { LspConnection, LspError } from "./connection";
export { hoverMarkdown } from "./hover";
export { registerProvider } from "./providers";
export type { Provider, HoverAnswer } from "./providers";
export { renderMarkdown, escapeMarkdown } from "./markdown";
export { setSnippetConversion } from "./completion";
export { applyWorkspaceEdit } from "./rename";

// Connections by id; the backend's events are shared by all windows, the id keeps them apart.
const idMap = new Map<string, LspConnection>();
let listening: Promise<unknown> | null = null;

const transport: LspTransport = {
  start: async (id, program, args, cwd) => {
    if (!listening)
      listening = Promise.all([
        backend.onLspMessage((id, message) => idMap.get(String(id))?.receive(message)),
        backend.onLspExit((id, code, stderr) => idMap.get(String(id))?.exited(code, stderr)),
      ]);
    await listening;
    return backend.lspStart(id, program, args, cwd, null);
  },
  send: (id, message) => backend.lspSend(id, message),
  stop: (id) => backend.lspStop(id),
  attach: (c) => idMap.set(c.key, c),
  detach: (c) => {
    if (idMap.get(c.key) === c) idMap.delete(c.key);
  },
};

function textDocuments(): SyncDocument[] {
  return allTabs().flatMap((t) => (t.kind === "text" ? [t.doc as unknown as SyncDocument] : []));
}

function viewShowing(doc: SyncDocument): EditorView | null {
  const state = (doc as { state?: unknown }).state;
  if (!state) return null;
  for (const v of groupEditors.values()) if ((v as EditorView).state === state) return v as EditorView;
  return null;
}

setManagerHost({
  windowKey,
  transport,
  documents: textDocuments,
  rootFolders: () => seams.rootFolders(),
  listFolder: async (path) =>
    (await backend.treeList(path, { showHidden: true, folderExcludes: [], fileExcludes: [], useGitignore: false }).catch(() => [])).map((e) => e.name),
  showDiagnostics: (doc, list) => {
    const view = viewShowing(doc);
    if (view) {
      view.dispatch(setDiagnostics(view.state, list as LintDiagnostic[]));
      return;
    }
    const holder = doc as { state?: unknown; snapshotNeeded?: boolean };
    if (holder.state) holder.state = (holder.state as EditorState).update(setDiagnostics(holder.state as EditorState, list as LintDiagnostic[])).state;
  },
  toast: (key, values, timeout) => showToast(key === "message" ? values.text : translate(key, values), "error", { timeout }),
  ignorePatterns: () => currentSettings.value.zova_ignore,
  // The document's text is its state's, unless a text waits to be loaded into it.
  textVersion: (doc) => {
    const d = doc as { pendingText?: unknown; state?: EditorState | null };
    return d.pendingText || !d.state ? undefined : d.state.doc;
  },
  now: () => Date.now(),
});

// Every transaction that changed a synced document reaches the manager.
setLanguageServerExtension([
  EditorView.updateListener.of((u) => {
    if (!u.docChanged) return;
    const doc = syncOfPath(u.state.facet(documentIdentity).path);
    if (doc) documentChanged(doc, u.changes, u.state.doc);
  }),
  EditorState.languageData.of(() => [{ autocomplete: lspCompletion }]),
  hoverExtension(),
  quickDocExtension(),
  signatureExtension(),
  linkExtension(),
  contextMenuExtension(),
  tooltipTheme,
]);

setWorkspaceEditHandler(async (edit) => (await applyWorkspaceEdit(edit)).files > 0);

savedDocumentHandlers.push((saved) => {
  const doc = syncOfPath(saved.path);
  if (doc) documentSaved(doc);
});

seams.stopLanguageServers = stopAllServers;
watch(
  () => activeTab()?.id,
  () => void syncDocuments(),
);

breadcrumbSources.problems = (tab) => {
  if (!tab.doc.path || tab.doc.remote) return null;
  const c = diagnosticCounts(tab.doc.path);
  return { errors: c.errors, warnings: c.warnings, infos: c.others };
};
breadcrumbSources.hasServer = (tab) => hasLanguageServer(tab.doc as unknown as SyncDocument);

providePaletteSources({ symbols: searchSymbols });
registerToolPanel({ id: "problems", side: "bottom", view: ProblemsPanel, icon: CircleAlert });
provideCommand("zova.restartServers", { run: () => restartServers() });
provideEditorActions({
  "zova.gotoDefinition": (editor) => gotoDefinition(editor as EditorView),
  "zova.quickDoc": (editor) => quickDoc(editor as EditorView),
  "zova.parameterInfo": (editor) => parameterInfo(editor as EditorView),
  "zova.findUsages": (editor) => findUsages(editor as EditorView),
  "zova.rename": (editor) => renameSymbol(editor as EditorView),
  "zova.nextProblem": (editor) => nextDiagnostic(editor as EditorView),
  "zova.previousProblem": (editor) => previousDiagnostic(editor as EditorView),
});

/** Whether an editor state has lint diagnostics drawn (tests and the status bar). */
export function drawnDiagnostics(state: EditorState): number {
  let n = 0;
  forEachDiagnostic(state, () => n++);
  return n;
}

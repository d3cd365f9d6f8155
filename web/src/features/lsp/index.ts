/**
 * The window's language-server client: the manager wired to the backend's lsp commands and
 * events, the editor's update listener and lint display, saves, the Problems panel and the
 * breadcrumbs' counts. What works on editors is its editor half (`./editor`), loaded with the
 * editor component.
 */
import type { EditorState } from "@codemirror/state";
import type { EditorView } from "@codemirror/view";
import { watch } from "vue";
import { backend } from "../../platform/backend";
import { showToast } from "../../platform/dialogs/service";
import { detailLines } from "../../platform/errors";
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
  savedDocumentHandlers,
  seams,
  windowKey,
} from "../../workbench";
import { setLanguageServerExtension } from "../editor";
import type { LspConnection, LspTransport } from "./connection";
import { diagnosticCounts } from "./diagnostics";
import {
  documentSaved,
  hasLanguageServer,
  languageServersFailed,
  restartServers,
  setManagerHost,
  stopAllServers,
  syncDocuments,
  syncOfPath,
  type SyncDocument,
} from "./manager";
import { searchSymbols } from "./symbols";
import { setWorkspaceEditHandler } from "./manager";

export * from "./manager";
export { allDiagnostics, diagnosticCounts, diagnosticsVersion } from "./diagnostics";
export type { Diagnostic } from "./diagnostics";
export { LspConnection, LspError } from "./connection";
export { registerProvider } from "./providers";
export type { Provider, HoverAnswer } from "./providers";
export { renderMarkdown, escapeMarkdown } from "../../platform/markdown";

type EditorHalf = typeof import("./editor");
let editorHalf: EditorHalf | null = null;
let editorHalfLoading: Promise<EditorHalf> | null = null;
const loadEditorHalf = () => (editorHalfLoading ??= import("./editor").then((m) => (editorHalf = m)));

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
  // A document with a state has the editor half: the engine loads it before making states.
  showDiagnostics: (doc, list) => {
    const holder = doc as { state?: unknown };
    if (editorHalf) editorHalf.showDiagnostics(viewShowing(doc), holder, list);
    else if (holder.state) void loadEditorHalf().then((m) => m.showDiagnostics(viewShowing(doc), holder, list));
  },
  // A server that did not start says so in its last lines, never with its stack trace.
  toast: (key, values, timeout) =>
    showToast(key === "message" ? values.text : translate(key, "detail" in values ? { ...values, detail: detailLines(values.detail, 3) } : values), "error", { timeout }),
  ignorePatterns: () => currentSettings.value.zova_ignore,
  // The document's text is its state's, unless a text waits to be loaded into it.
  textVersion: (doc) => {
    const d = doc as { pendingText?: unknown; state?: EditorState | null };
    return d.pendingText || !d.state ? undefined : d.state.doc;
  },
  now: () => Date.now(),
});

setLanguageServerExtension(() => loadEditorHalf().then((m) => m.languageServerExtension()));

setWorkspaceEditHandler(async (edit) => (await (await loadEditorHalf()).applyWorkspaceEdit(edit)).files > 0);

savedDocumentHandlers.push((saved) => {
  const doc = syncOfPath(saved.path);
  if (doc) documentSaved(doc);
});

seams.stopLanguageServers = stopAllServers;
// At once too: the client can come after the session's tabs are open.
watch(
  () => activeTab()?.id,
  () => void syncDocuments(),
  { immediate: true },
);

breadcrumbSources.problems = (tab) => {
  if (!tab.doc.path || tab.doc.remote) return null;
  const c = diagnosticCounts(tab.doc.path);
  return { errors: c.errors, warnings: c.warnings, infos: c.others };
};
breadcrumbSources.hasServer = (tab) => hasLanguageServer(tab.doc as unknown as SyncDocument);
breadcrumbSources.serverFailed = (tab) => languageServersFailed(tab.doc as unknown as SyncDocument);

providePaletteSources({ symbols: searchSymbols });
provideCommand("zova.restartServers", { run: () => restartServers() });

// Editor actions run on an editor, so the editor half is there (or on its way).
const onEditor =
  (run: (half: EditorHalf, view: EditorView) => unknown) =>
  (editor: unknown): unknown =>
    editorHalf ? run(editorHalf, editor as EditorView) : loadEditorHalf().then((m) => run(m, editor as EditorView));
provideEditorActions({
  "zova.gotoDefinition": onEditor((m, v) => m.gotoDefinition(v)),
  "zova.quickDoc": onEditor((m, v) => m.quickDoc(v)),
  "zova.parameterInfo": onEditor((m, v) => m.parameterInfo(v)),
  "zova.findUsages": onEditor((m, v) => m.findUsages(v)),
  "zova.rename": onEditor((m, v) => m.renameSymbol(v)),
  "zova.nextProblem": onEditor((m, v) => m.nextDiagnostic(v)),
  "zova.previousProblem": onEditor((m, v) => m.previousDiagnostic(v)),
});

/** Whether an editor state has lint diagnostics drawn (tests and the status bar); 0 before the editor half loads. */
export function drawnDiagnostics(state: EditorState): number {
  return editorHalf ? editorHalf.drawnDiagnostics(state) : 0;
}

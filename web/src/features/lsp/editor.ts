/**
 * The language-server client's editor half, loaded with the editor component: the update
 * listener, completion, tooltips, links and context menu of every editor, the lint display
 * and the commands that act on an editor.
 */
import { forEachDiagnostic, setDiagnostics, type Diagnostic as LintDiagnostic } from "@codemirror/lint";
import { EditorState, type Extension } from "@codemirror/state";
import { EditorView, logException, ViewPlugin, type ViewUpdate } from "@codemirror/view";
import { documentIdentity } from "../editor/codemirror";
import { lspCompletion } from "./completion";
import { contextMenuExtension } from "./contextMenu";
import { hoverExtension, tooltipTheme } from "./hover";
import { linkExtension } from "./links";
import { documentChanged, syncOfPath } from "./manager";
import { quickDocExtension } from "./quickdoc";
import { signatureExtension } from "./signature";

export { nextDiagnostic, previousDiagnostic } from "@codemirror/lint";
export { gotoDefinition } from "./definition";
export { quickDoc } from "./quickdoc";
export { parameterInfo } from "./signature";
export { findUsages } from "./usages";
export { applyWorkspaceEdit, renameSymbol } from "./rename";

/** What every editor holds in the language-server slot: each transaction that changed a synced document reaches the manager. */
export function languageServerExtension(): Extension {
  return [
    // A plugin rather than an update listener: plugins are updated before the view redraws, so
    // an edit reaches the servers without waiting for the editor's own drawing.
    ViewPlugin.define(() => ({
      update(u: ViewUpdate) {
        if (!u.docChanged) return;
        // Caught here: a plugin that throws is switched off for good, a listener is not.
        try {
          const doc = syncOfPath(u.state.facet(documentIdentity).path);
          if (doc) documentChanged(doc, u.changes, u.state.doc);
        } catch (e) {
          logException(u.state, e, "language-server sync");
        }
      },
    })),
    EditorState.languageData.of(() => [{ autocomplete: lspCompletion }]),
    hoverExtension(),
    quickDocExtension(),
    signatureExtension(),
    linkExtension(),
    contextMenuExtension(),
    tooltipTheme,
  ];
}

/** Draws a document's diagnostics in the view that shows it, else keeps them in its state. */
export function showDiagnostics(view: EditorView | null, holder: { state?: unknown }, list: readonly unknown[]): void {
  if (view) {
    view.dispatch(setDiagnostics(view.state, list as LintDiagnostic[]));
    return;
  }
  if (holder.state) holder.state = (holder.state as EditorState).update(setDiagnostics(holder.state as EditorState, list as LintDiagnostic[])).state;
}

/** Whether an editor state has lint diagnostics drawn (tests and the status bar). */
export function drawnDiagnostics(state: EditorState): number {
  let n = 0;
  forEachDiagnostic(state, () => n++);
  return n;
}

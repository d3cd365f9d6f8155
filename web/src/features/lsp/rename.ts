/**
 * Rename through the document's server (`prepareRename`, `rename`) and the application of
 * workspace edits to tabs, which stay unsaved; PHP and Blade documents whose servers do not
 * rename go to the PHP rename dialog.
 */
import type { EditorView } from "@codemirror/view";
import { promptText, showToast } from "../../platform/dialogs/service";
import { plural, translate } from "../../platform/texts";
import { documentIdentity } from "../editor/codemirror";
import { applyDocumentEdits, startPhpRename } from "../rename";
import { docPosition, type LspPosition } from "./completion";
import { clientsWith, hasLanguageServer, syncOfPath } from "./manager";
import { positionToOffset, lineStarts, uriToPath } from "./uri";

interface TextEdit {
  range: { start: LspPosition; end: LspPosition };
  newText: string;
}

/** The text edits of a workspace edit per file path: `changes` first, then `documentChanges`; other URIs and file operations left out. */
export function workspaceEdits(edit: unknown): Map<string, TextEdit[]> {
  const byUri = new Map<string, TextEdit[]>();
  const add = (uri: unknown, edits: unknown) => {
    if (typeof uri !== "string" || !Array.isArray(edits)) return;
    const list = byUri.get(uri) ?? [];
    for (const e of edits) if (e && typeof e === "object" && (e as TextEdit).range && typeof (e as TextEdit).newText === "string") list.push(e as TextEdit);
    byUri.set(uri, list);
  };
  const e = (edit ?? {}) as { changes?: Record<string, unknown>; documentChanges?: unknown };
  if (e.changes && typeof e.changes === "object") for (const [uri, edits] of Object.entries(e.changes)) add(uri, edits);
  if (Array.isArray(e.documentChanges))
    for (const c of e.documentChanges as { textDocument?: { uri?: unknown }; edits?: unknown }[]) if (c?.textDocument && c.edits) add(c.textDocument.uri, c.edits);
  const out = new Map<string, TextEdit[]>();
  for (const [uri, edits] of byUri) {
    const path = uriToPath(uri);
    if (!path || !edits.length) continue;
    out.set(path, [...(out.get(path) ?? []), ...edits]);
  }
  return out;
}

/** A file's edits as editor changes against its text. */
export function textChanges(text: string, edits: readonly TextEdit[]): { from: number; to: number; insert: string }[] {
  const starts = lineStarts(text);
  return edits.map((e) => {
    const from = positionToOffset(text, e.range.start, starts);
    return { from, to: Math.max(from, positionToOffset(text, e.range.end, starts)), insert: e.newText };
  });
}

/** Applies a workspace edit to tabs (opened without focus where needed); the files and edits changed. */
export async function applyWorkspaceEdit(edit: unknown): Promise<{ files: number; edits: number }> {
  const perFile = workspaceEdits(edit);
  const map = new Map<string, (text: string) => { from: number; to: number; insert: string }[]>();
  for (const [path, edits] of perFile) map.set(path, (text) => textChanges(text, edits));
  if (!map.size) return { files: 0, edits: 0 };
  return applyDocumentEdits(map);
}

/** The name a prepareRename answer proposes: its placeholder, the text of its range, else the word. */
export function proposedName(answer: unknown, word: string, textOf: (range: { start: LspPosition; end: LspPosition }) => string): string {
  const a = answer as { placeholder?: unknown; range?: { start: LspPosition; end: LspPosition }; start?: LspPosition; end?: LspPosition };
  if (typeof a?.placeholder === "string") return a.placeholder;
  if (a?.start && a?.end) return textOf({ start: a.start, end: a.end });
  if (a?.range?.start && a.range.end) return textOf(a.range);
  return word;
}

/** Whether a server of the document renames (a capability counts only when truthy). */
export function documentRenames(view: EditorView): boolean {
  const doc = syncOfPath(view.state.facet(documentIdentity).path);
  return !!doc && clientsWith(doc, "renameProvider").length > 0;
}

/** `zova.rename`. */
export async function renameSymbol(view: EditorView): Promise<void> {
  const identity = view.state.facet(documentIdentity);
  const doc = syncOfPath(identity.path);
  const clients = doc ? clientsWith(doc, "renameProvider") : [];
  if ((identity.language === "php" || identity.language === "blade") && (identity.path || identity.remote) && !clients.length) {
    await startPhpRename(view);
    return;
  }
  if (!doc || !hasLanguageServer(doc)) return;
  if (!clients.length) {
    showToast(translate("lsp.noRename"), "info", { timeout: 3000 });
    return;
  }
  const { client, uri } = clients[0];
  const state = view.state;
  const head = state.selection.main.head;
  const position = docPosition(state.doc, head);
  const word = state.wordAt(head);
  let name = word ? state.sliceDoc(word.from, word.to) : "";
  if ((client.capabilities.renameProvider as { prepareProvider?: unknown })?.prepareProvider) {
    try {
      const answer = await client.request("textDocument/prepareRename", { textDocument: { uri }, position }, { timeout: 5000 });
      if (answer === null) {
        showToast(translate("lsp.cannotRename"), "info", { timeout: 3000 });
        return;
      }
      const text = state.doc.toString();
      name = proposedName(answer, name, (r) => text.slice(positionToOffset(text, r.start), positionToOffset(text, r.end)));
    } catch (e) {
      showToast(e instanceof Error ? e.message : String(e), "error", { timeout: 5000 });
      return;
    }
  }
  const typed = await promptText(translate("lsp.renameTitle"), translate("lsp.renameMessage", { name }), name, translate("lsp.renameOk"), translate("dialog.cancel"));
  if (typed === null || typed.trim() === "" || typed.trim() === name) return;
  try {
    const edit = await client.request("textDocument/rename", { textDocument: { uri }, position, newName: typed.trim() }, { timeout: 30000 });
    const done = await applyWorkspaceEdit(edit);
    if (done.files > 0)
      showToast(plural(done.edits, "lsp.renamed.one", "lsp.renamed.other", { files: String(done.files) }), "info", { timeout: 6000 });
  } catch (e) {
    showToast(translate("lsp.renameFailed", { detail: e instanceof Error ? e.message : String(e) }), "error", { timeout: 8000 });
  }
}

/**
 * Saving a text tab: save and save as, the save-time cleanups, and what each refusal of
 * the backend asks (changed or deleted on disk, a character outside the encoding, no
 * permission), locally and over SSH.
 */
import type { EditorView } from "@codemirror/view";
import { backend, isCommandError } from "../../../platform/backend";
import type { Fingerprint } from "../../../platform/backend";
import { showDialog } from "../../../platform/dialogs/service";
import { showToast } from "../../../platform/dialogs/service";
import { errorText } from "../../../platform/errors";
import { currentSettings } from "../../../platform/settings";
import { translate } from "../../../platform/texts";
import type { TextDocument } from "./document";

/** What the save flow needs of a text tab. */
export interface SavingTab {
  id: string;
  title: string;
  dirty: boolean;
  preview: boolean;
  untitledNumber: number;
  doc: TextDocument;
}

/** What the save flow needs of the window around the tab. */
export interface SaveHost {
  /** The editor view showing the document, or null. */
  viewOf(doc: TextDocument): EditorView | null;
  retitle(tab: SavingTab): void;
  addRecentFile(path: string): void;
  /** The SSH connection store. */
  connection(id: string): { name: string; readOnly: boolean; live: boolean } | null;
  connect(id: string): Promise<boolean>;
  /** Opens a text compare of the server's text against the tab, when compare views exist. */
  compareWithServer?(tab: SavingTab, serverText: string, caption: string): void;
}

export type SaveListener = (tab: SavingTab) => void;
export const saveListeners: SaveListener[] = [];

const FORBIDDEN = /[\\/:*?"<>|]/g;

/** The name proposed for an untitled document: its first line (30 characters) without path characters, or "untitled n". */
export function proposedName(doc: TextDocument, untitledNumber: number): string {
  const first = doc.firstLine(50, 30).replace(/…$/, "").replace(FORBIDDEN, "").trim();
  return (first || translate("tab.untitled", { n: untitledNumber })) + ".txt";
}

/** Whether a failure's text says the write was not permitted (Linux: EACCES, EPERM, EROFS). */
export function isDeniedFailure(text: string): boolean {
  return /denied|permission|negado|EACCES|EPERM|EROFS|os error (1|13|30)\)/i.test(text);
}

const folderOf = (path: string) => {
  const i = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return i > 0 ? path.slice(0, i) : i === 0 ? "/" : "";
};
const join = (folder: string, name: string) => (folder.endsWith("/") ? folder + name : `${folder}/${name}`);
const nameOf = (path: string) => path.split(/[\\/]/).filter(Boolean).pop() ?? path;

/** Removes trailing blanks of every line and adds a final line break, as the settings ask, as edits before the text is taken. */
export function applySaveCleanups(doc: TextDocument, view: EditorView | null): void {
  const state = doc.state;
  if (!state) return;
  const s = currentSettings.value;
  const changes: { from: number; to: number; insert?: string }[] = [];
  if (s.trim_trailing_white_space_on_save === true) {
    for (let n = 1; n <= state.doc.lines; n++) {
      const line = state.doc.line(n);
      const m = /[ \t]+$/.exec(line.text);
      if (m) changes.push({ from: line.to - m[0].length, to: line.to });
    }
  }
  if (s.ensure_newline_at_eof_on_save === true && state.doc.length > 0 && !state.doc.sliceString(state.doc.length - 1).endsWith("\n")) {
    changes.push({ from: state.doc.length, to: state.doc.length, insert: "\n" });
  }
  if (!changes.length) return;
  if (view && view.state === state) view.dispatch({ changes, userEvent: "input.cleanup" });
  else doc.setState(state.update({ changes, userEvent: "input.cleanup" }).state, true);
}

interface SaveOptions {
  saveAs?: boolean;
  /** Overwrite a changed or new file; no fingerprint is expected. */
  force?: boolean;
  /** "Create again": no expected fingerprint and no overwriting. */
  recreate?: boolean;
}

/** Saves a text tab (local or remote); true when saved. */
export async function saveTextTab(tab: SavingTab, host: SaveHost, options: SaveOptions = {}): Promise<boolean> {
  const doc = tab.doc;
  if (!doc.state) return false;
  if (doc.remote && !options.saveAs) return saveRemote(tab, host, options.force === true);
  if (doc.readonly && doc.path && !options.saveAs) {
    const answer = await showDialog(translate("save.readonly.title"), translate("save.readonly.message", { name: doc.name }), [
      { id: "saveAs", label: translate("save.readonly.saveAs"), primary: true },
      { id: "cancel", label: translate("dialog.cancel") },
    ], "cancel");
    return answer === "saveAs" ? saveTextTab(tab, host, { saveAs: true }) : false;
  }
  let path = doc.path;
  let overwrite = options.force === true;
  let expected: Fingerprint | null = options.force || options.recreate ? null : doc.fingerprint;
  if (options.saveAs || !path) {
    let proposal: string;
    if (path) {
      const folder = folderOf(path);
      const nearest = await backend.nearestFolder(folder).catch(() => folder);
      proposal = typeof nearest === "string" && nearest !== folder ? join(nearest, nameOf(path)) : path;
    } else proposal = proposedName(doc, tab.untitledNumber);
    const chosen = await backend.pickSavePath(translate("dialog.saveAs"), proposal);
    if (!chosen) return false;
    overwrite = true;
    expected = chosen === doc.path && !options.force ? doc.fingerprint : null;
    path = chosen;
  } else if (doc.missing && !options.recreate && !options.force) {
    const answer = await askDeleted(doc, path);
    if (answer === "saveAs") return saveTextTab(tab, host, { saveAs: true });
    if (answer !== "create") return false;
    return saveTextTab(tab, host, { recreate: true });
  }
  const view = host.viewOf(doc);
  applySaveCleanups(doc, view);
  const state = doc.state!;
  const text = state.doc.toString();
  let reply: unknown;
  try {
    reply = await backend.textSave(text, {
      path,
      encoding: doc.encoding,
      bom: doc.bom,
      lineEnding: doc.lineEnding,
      expected,
      overwrite,
      atomic: currentSettings.value.atomic_save !== false,
    });
  } catch (error) {
    return saveFailed(tab, host, error, path);
  }
  const r = (reply ?? {}) as { path?: string; name?: string; fingerprint?: Fingerprint };
  const oldPath = doc.path;
  doc.path = r.path ?? path;
  doc.name = r.name ?? nameOf(doc.path);
  doc.fingerprint = r.fingerprint ?? null;
  // What was saved is the text taken above; edits made while saving stay unsaved.
  markSaved(tab, host, state.doc);
  if (doc.path !== oldPath) {
    host.addRecentFile(doc.path);
    void doc.redetectLanguage(() => host.viewOf(doc));
  }
  tellSaved(tab);
  return true;
}

/** Marks the tab saved with `saved`, the text its save wrote, and retitles it. */
function markSaved(tab: SavingTab, host: SaveHost, saved: TextDocument["saved"]): void {
  const doc = tab.doc;
  doc.saved = saved;
  doc.formatDirty = false;
  doc.missing = false;
  tab.dirty = doc.dirty;
  tab.preview = false;
  host.retitle(tab);
}

function tellSaved(tab: SavingTab): void {
  for (const l of saveListeners) {
    try {
      l(tab);
    } catch {
      // A failing listener must not turn a save into a failure.
    }
  }
}

async function askDeleted(doc: TextDocument, path: string): Promise<string> {
  const folder = folderOf(path);
  const nearest = await backend.nearestFolder(folder).catch(() => folder);
  if (typeof nearest === "string" && nearest !== folder) {
    const answer = await showDialog(
      translate("dialog.deletedOnDisk.title", { name: doc.name }),
      translate("dialog.folderGone.message", { path, folder: nearest }),
      [
        { id: "saveAs", label: translate("dialog.folderGone.choose"), primary: true },
        { id: "cancel", label: translate("dialog.cancel") },
      ],
      "cancel",
    );
    return answer;
  }
  return showDialog(
    translate("dialog.deletedOnDisk.title", { name: doc.name }),
    translate("dialog.deletedOnDisk.message", { path }),
    [
      { id: "create", label: translate("dialog.deletedOnDisk.create"), primary: true },
      { id: "saveAs", label: translate("dialog.saveAs") },
      { id: "cancel", label: translate("dialog.cancel") },
    ],
    "cancel",
  );
}

async function saveFailed(tab: SavingTab, host: SaveHost, error: unknown, path: string): Promise<boolean> {
  const doc = tab.doc;
  const code = isCommandError(error) ? error.zova : "";
  if (code === "save.originalChanged" || code === "save.exists") {
    const appeared = code === "save.exists";
    const answer = await showDialog(
      translate(appeared ? "dialog.appearedOnDisk.title" : "dialog.changedOnDisk.title", { name: doc.name }),
      translate(appeared ? "dialog.appearedOnDisk.message" : "dialog.changedOnDisk.message"),
      [
        { id: "overwrite", label: translate("dialog.overwrite"), danger: true },
        { id: "saveAs", label: translate("dialog.saveAs") },
        { id: "cancel", label: translate("dialog.cancel"), focus: true },
      ],
      "cancel",
    );
    if (answer === "overwrite") return saveTextTab(tab, host, { force: true });
    if (answer === "saveAs") return saveTextTab(tab, host, { saveAs: true });
    return false;
  }
  if (code === "save.originalMissing") {
    doc.missing = true;
    const answer = await askDeleted(doc, path);
    if (answer === "saveAs") return saveTextTab(tab, host, { saveAs: true });
    if (answer === "create") return saveTextTab(tab, host, { recreate: true });
    return false;
  }
  if (code === "edit.unencodable") {
    const detail = isCommandError(error) && error.detail ? error.detail : "?";
    const answer = await showDialog(
      translate("dialog.unencodable.title"),
      translate("dialog.unencodable.message", { char: detail, encoding: doc.encoding.toUpperCase() }),
      [
        { id: "utf8", label: translate("dialog.unencodable.utf8"), primary: true },
        { id: "cancel", label: translate("dialog.cancel") },
      ],
      "cancel",
    );
    if (answer !== "utf8") return false;
    doc.encoding = "utf-8";
    doc.bom = false;
    return saveTextTab(tab, host);
  }
  const text = errorText(error);
  const raw = isCommandError(error) ? `${error.message} ${error.detail ?? ""}` : String(error);
  if (doc.path && (isDeniedFailure(raw) || isDeniedFailure(text))) {
    const answer = await showDialog(translate("save.readonly.title"), translate("save.denied.message", { name: doc.name }), [
      { id: "saveAs", label: translate("save.readonly.saveAs"), primary: true },
      { id: "cancel", label: translate("dialog.cancel") },
    ], "cancel");
    return answer === "saveAs" ? saveTextTab(tab, host, { saveAs: true }) : false;
  }
  showToast(translate("error.save", { name: doc.name || nameOf(path), detail: text }), "error", { timeout: 10000 });
  return false;
}

async function saveRemote(tab: SavingTab, host: SaveHost, overwrite: boolean): Promise<boolean> {
  const doc = tab.doc;
  const remote = doc.remote!;
  const conn = host.connection(remote.connection);
  const name = conn?.name ?? remote.name;
  if (conn?.readOnly) {
    showToast(translate("ssh.readOnly", { name }), "error", { timeout: 10000 });
    return false;
  }
  if (!conn?.live && !(await host.connect(remote.connection))) {
    showToast(translate("remote.saveOffline", { name }), "error", { timeout: 10000 });
    return false;
  }
  const view = host.viewOf(doc);
  applySaveCleanups(doc, view);
  const state = doc.state!;
  const fp = doc.fingerprint as unknown as { size?: number; modified?: unknown } | null;
  try {
    const reply = (await backend.sshTextSave(state.doc.toString(), {
      connection: remote.connection,
      path: remote.path,
      encoding: doc.encoding,
      bom: doc.bom,
      lineEnding: doc.lineEnding,
      expected: fp ? { size: fp.size, modified: fp.modified } : null,
      overwrite,
    })) as { fingerprint?: Fingerprint; stamp?: Fingerprint } | null;
    doc.fingerprint = reply?.fingerprint ?? reply?.stamp ?? doc.fingerprint;
  } catch (error) {
    if (isCommandError(error) && error.zova === "ssh.conflict") {
      const actions = [
        ...(host.compareWithServer ? [{ id: "compare", label: translate("ssh.conflict.compare"), primary: true }] : []),
        { id: "overwrite", label: translate("ssh.conflict.overwrite"), danger: true },
        { id: "cancel", label: translate("dialog.cancel") },
      ];
      const answer = await showDialog(
        translate("ssh.conflict.title", { name: doc.name }),
        translate("ssh.conflict.message", { server: name, path: remote.path }),
        actions,
        "cancel",
      );
      if (answer === "overwrite") return saveRemote(tab, host, true);
      if (answer === "compare" && host.compareWithServer) {
        try {
          const server = await backend.sshTextOpen(remote.connection, remote.path, { encoding: doc.encoding });
          host.compareWithServer(tab, server.text, translate("ssh.conflict.serverSide", { server: name }));
        } catch (e) {
          showToast(errorText(e), "error", { timeout: 10000 });
        }
      }
      return false;
    }
    showToast(translate("error.save", { name: doc.name, detail: errorText(error) }), "error", { timeout: 10000 });
    return false;
  }
  markSaved(tab, host, state.doc);
  tellSaved(tab);
  return true;
}

/** Whether closing the tab needs the unsaved-changes question: dirty, or untitled with any text. */
export function needsCloseQuestion(tab: SavingTab): boolean {
  const doc = tab.doc;
  if (tab.dirty || doc.dirty) return true;
  return !doc.path && !doc.remote && (doc.state?.doc.length ?? 0) > 0;
}

/**
 * Applying a PHP rename: open tabs take their edits as unsaved, undoable changes; closed
 * files go to the backend; then the class file is renamed and everything is reported.
 */
import { backend } from "../../platform/backend";
import { showToast } from "../../platform/dialogs/service";
import { errorText } from "../../platform/errors";
import { plural, translate } from "../../platform/texts";
import { currentSettings } from "../../platform/settings";
import { activateTab, activeTextTab, ensureLoaded, openPath, tabForPath } from "../../workbench";
import type { TextTab } from "../../workbench";
import { applyTabChanges } from "../editor";
import { checkWritable, followRename, lastComponent, renamePath, splitRemotePath } from "../project";
import { fileEdits, renamedFilePath, tabChanges } from "./logic";
import type { FileRename, FoundAnswer, RenameHit, TextChange } from "./logic";

/**
 * Applies edits to documents by path: the open tab of each (opened without focus when
 * `openMissing`), its edits computed from its current text; answers the files and edits made.
 */
export async function applyDocumentEdits(
  edits: Map<string, (text: string) => TextChange[]>,
  openMissing = true,
): Promise<{ files: number; edits: number }> {
  const active = activeTextTab();
  let files = 0;
  let count = 0;
  for (const [path, editsOf] of edits) {
    let tab = tabForPath(path);
    if (!tab && openMissing) tab = await openPath(path, { noFocus: true, preview: false });
    if (!tab || tab.kind !== "text") continue;
    await ensureLoaded(tab);
    if (!tab.doc.loaded) continue;
    const changes = [...editsOf(tab.doc.text())].sort((a, b) => b.from - a.from);
    if (changes.length === 0) continue;
    if (applyTabChanges(tab as TextTab, changes)) {
      files++;
      count += changes.length;
    }
  }
  if (active && activeTextTab() !== active) activateTab(active.id, false);
  return { files, edits: count };
}

function historyDays(): number | null {
  const s = currentSettings.value;
  if (s.local_history === false) return null;
  return typeof s.local_history_days === "number" && s.local_history_days ? s.local_history_days : 30;
}

/** The server files of read-only connections: never written, as every server write. */
function writable(path: string): boolean {
  const remote = splitRemotePath(path);
  if (!remote) return true;
  try {
    checkWritable(remote.connection);
    return true;
  } catch {
    return false;
  }
}

export async function applyPhpRename(
  answer: FoundAnswer,
  chosen: { path: string; hits: RenameHit[] }[],
  name: string,
  renameFile: boolean,
  alsoFiles: { rename: FileRename; name: string }[] = [],
): Promise<void> {
  let tabSkipped = 0;
  let total = 0;
  let filesChanged = 0;
  const tabEdits = new Map<string, (text: string) => TextChange[]>();
  const closed: { path: string; edits: ReturnType<typeof fileEdits> }[] = [];
  const skippedFiles: string[] = [];
  let readOnly: string | null = null;
  for (const file of chosen) {
    if (file.hits.length === 0) continue;
    const tab = tabForPath(file.path);
    if (tab && tab.kind === "text") {
      tabEdits.set(file.path, (text) => {
        const { changes, skipped } = tabChanges(text, file.hits, name);
        tabSkipped += skipped;
        return changes;
      });
    } else if (!writable(file.path)) {
      skippedFiles.push(file.path);
      try {
        checkWritable(splitRemotePath(file.path)?.connection ?? "");
      } catch (e) {
        readOnly = errorText(e);
      }
    } else {
      closed.push({ path: file.path, edits: fileEdits(file.hits, name) });
    }
  }
  const inTabs = await applyDocumentEdits(tabEdits, false);
  total += inTabs.edits;
  filesChanged += inTabs.files;
  if (closed.length > 0) {
    try {
      const out = (await backend.renameApply(closed, historyDays())) as { files: number; edits: number; skipped: { path: string }[] };
      total += out.edits;
      filesChanged += out.files;
      for (const s of out.skipped) skippedFiles.push(s.path);
    } catch (e) {
      showToast(translate("phpRename.failed", { detail: errorText(e) }), "error", { timeout: 10000 });
    }
  }
  // The class file, then those of the classes renamed along with it.
  const sentences: string[] = [];
  const files = renameFile && answer.fileRename ? [{ rename: answer.fileRename, name }, ...alsoFiles] : alsoFiles;
  for (const f of files) {
    const to = renamedFilePath(f.rename, f.name);
    try {
      await renamePath(f.rename.from, to);
      followRename(f.rename.from, to);
      sentences.push(translate("phpRename.fileDone", { from: f.rename.name, to: lastComponent(to) }));
    } catch (e) {
      showToast(translate("phpRename.fileFailed", { detail: errorText(e) }), "error", { timeout: 10000 });
    }
  }
  const fileSentence = sentences.join(" ");
  if (total > 0) {
    let text = plural(total, "phpRename.done.one", "phpRename.done.other", { files: String(filesChanged) });
    if (fileSentence) text += " " + fileSentence;
    if (inTabs.edits > 0) text += " " + translate("phpRename.doneTabs");
    showToast(text, "info", { timeout: 8000 });
  }
  if (readOnly) showToast(readOnly, "error", { timeout: 12000 });
  if (skippedFiles.length > 0 || tabSkipped > 0) {
    const list = skippedFiles.length > 0 ? skippedFiles.map(lastComponent).join(", ") : String(tabSkipped);
    showToast(translate("phpRename.skipped", { list }), "error", { timeout: 12000 });
  }
}

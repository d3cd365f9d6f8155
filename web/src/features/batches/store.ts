/** The batch store as the interface sees it: the folder, the saved scripts, the last run logs; saving and the dialog's request. */
import { reactive, shallowRef } from "vue";
import { backend } from "../../platform/backend";
import { promptText, showDialog, showToast } from "../../platform/dialogs/service";
import { errorText } from "../../platform/errors";
import { currentSettings } from "../../platform/settings";
import { translate } from "../../platform/texts";
import type { BatchRun, ScriptRef } from "./runner";
import { composeScript } from "../../base/batch/script";

/** The script file's text: the header lines, then the commands. */
export function composeBatchScript(name: string, description: string, text: string): string {
  return composeScript(translate("term.batch.fileHead"), name, description, text);
}


export interface BatchFolderInfo {
  path: string;
  internal: boolean;
}

export interface BatchScriptInfo {
  path: string;
  rel: string;
  name: string;
  description: string;
  lines: number;
  modified: number;
}

export interface BatchLogInfo {
  path: string;
  script: string;
  stamp: string;
  place: string;
  summary: string;
  modified: number;
  size: number;
}

export const batchStore = reactive({
  folder: null as BatchFolderInfo | null,
  scripts: [] as BatchScriptInfo[],
  runs: [] as BatchLogInfo[],
  loaded: false,
  error: null as string | null,
});

/** The batch folder argument of every store call: the setting trimmed, or null. */
export function folderSetting(): string | null {
  const v = (currentSettings.value as Record<string, unknown>).batch_folder;
  return typeof v === "string" && v.trim() !== "" ? v.trim() : null;
}

export async function loadBatchStore(): Promise<void> {
  const custom = folderSetting();
  try {
    const [folder, scripts, runs] = await Promise.all([backend.batchFolder(custom), backend.batchScripts(custom), backend.batchLogs(custom, 100)]);
    batchStore.folder = folder as BatchFolderInfo;
    batchStore.scripts = Array.isArray(scripts) ? (scripts as BatchScriptInfo[]) : [];
    batchStore.runs = Array.isArray(runs) ? (runs as BatchLogInfo[]) : [];
    batchStore.error = null;
  } catch (error) {
    batchStore.error = errorText(error);
  } finally {
    batchStore.loaded = true;
  }
}

export function readBatchFile(path: string): Promise<string> {
  return backend.batchRead(folderSetting(), path) as Promise<string>;
}

/** Saves a batch under a reference (folders with "/"); the reference of what was saved, or null for an empty one. */
export async function saveNamedBatch(reference: string, description: string, text: string, overwrite = false): Promise<ScriptRef | null> {
  const rel = reference.trim();
  if (rel === "") return null;
  const name = rel.split("/").pop() ?? rel;
  const path = (await backend.batchSaveScript(folderSetting(), rel, composeBatchScript(name, description, text), overwrite)) as string;
  await loadBatchStore();
  const listed = batchStore.scripts.find((s) => s.path === path);
  return listed ? { name: listed.name, rel: listed.rel, path: listed.path } : { name: rel, rel, path };
}

const isExists = (e: unknown) => typeof e === "object" && e !== null && (e as { zova?: unknown }).zova === "fs.exists";

/** Asks whether to save over an existing batch. */
export async function askOverwrite(name: string): Promise<boolean> {
  const answer = await showDialog(
    translate("term.batch.existsTitle", { name }),
    translate("term.batch.existsMessage"),
    [
      { id: "cancel", label: translate("dialog.cancel"), focus: true },
      { id: "overwrite", label: translate("term.batch.overwrite"), danger: true },
    ],
    "cancel",
  );
  return answer === "overwrite";
}

/** Asks for a name and saves a run's batch under it; the run's script becomes the saved one. */
export async function saveBatchAs(run: BatchRun, overwrite = false, name?: string): Promise<ScriptRef | null> {
  const reference =
    name ?? (await promptText(translate("term.batch.saveTitle"), translate("term.batch.saveMessage"), run.script?.rel ?? "", translate("term.batch.save"), translate("dialog.cancel")));
  if (reference === null || reference.trim() === "") return null;
  try {
    const saved = await saveNamedBatch(reference, "", run.source, overwrite);
    if (saved) {
      run.script = saved;
      showToast(translate("term.batch.saved", { name: saved.name }), "info");
    }
    return saved;
  } catch (error) {
    if (isExists(error) && !overwrite) return (await askOverwrite(reference.trim())) ? saveBatchAs(run, true, reference) : null;
    showToast(errorText(error), "error");
    return null;
  }
}

export { isExists };

/** The open batch dialog's request, or null. */
export interface BatchDialogRequest {
  key: number | null;
  pick: boolean;
  text?: string;
  script?: ScriptRef;
}
export const batchDialogRequest = shallowRef<BatchDialogRequest | null>(null);

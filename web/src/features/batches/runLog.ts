/**
 * The log of a batch run: its text, kept on disk through the batch store, copied with the running
 * step's output so far. Knows nothing of how the run goes.
 */
import { batchLogText, logStamp } from "../../base/batch/log";
import { backend } from "../../platform/backend";
import { showToast } from "../../platform/dialogs/service";
import { errorText } from "../../platform/errors";
import { currentSettings } from "../../platform/settings";
import { interfaceLanguage, translate } from "../../platform/texts";
import { copyToClipboard } from "../terminal";
import { batchRuns, contexts, stepText, TIMING, type BatchRun } from "./runContext";

const dateFormat = () => new Intl.DateTimeFormat(interfaceLanguage, { dateStyle: "short", timeStyle: "medium" });

/** The log text of the terminal's run (with the running step's live output). */
export function runLogText(run: BatchRun, live?: string): string {
  return batchLogText(run, translate, (t) => dateFormat().format(new Date(t)), live);
}

/** Keeps the run's log through the batch store (unless logs are off). */
export const logHooks = { saved: () => {} };

export async function saveRunLog(run: BatchRun): Promise<void> {
  const s = currentSettings.value as Record<string, unknown>;
  if (s.batch_save_logs === false) return;
  const folder = typeof s.batch_folder === "string" && s.batch_folder.trim() !== "" ? s.batch_folder.trim() : null;
  try {
    const path = await backend.batchSaveLog(folder, run.script?.rel ?? "avulsos", run.where, logStamp(run.startedAt), runLogText(run));
    logHooks.saved();
    const now = batchRuns.get(run.key);
    if (now && (now === run || now.startedAt === run.startedAt) && typeof path === "string") now.logPath = path;
  } catch (error) {
    showToast(translate("term.batch.logSaveFailed", { error: errorText(error) }), "error", { timeout: TIMING.errorNotice });
  }
}

/** Copies the terminal's run log, with the running step's output so far. */
export function copyBatchLog(key: number): void {
  const run = batchRuns.get(key);
  if (!run) return;
  const ctx = contexts.get(key);
  const step = run.steps[run.current];
  let liveText: string | undefined;
  if (ctx && step?.state === "running") liveText = stepText(ctx, null)?.text;
  copyToClipboard(runLogText(run, liveText));
}

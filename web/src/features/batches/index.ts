/**
 * Command batches: the batch dialog behind `terminal.batch`, the bar above the terminals that
 * follows a run, the side panel "batches" with the saved scripts and run logs, and the runner,
 * logs, server runs and audit log other features use.
 */
import { createApp, watch } from "vue";
import "./batches.css";
import { modalSurfaces } from "../../workbench";
import { syncAppliedHandlers } from "../../workbench";
import { batchBar, batchHooks } from "../terminal";
import BatchBar from "./BatchBar.vue";
import { openBatchDialog } from "./dialog";
import { logHooks, runMark } from "./runner";
import { batchDialogRequest, batchStore, loadBatchStore } from "./store";
import { internalsOf } from "../../framework/core";
import { parseBatch } from "../../base/batch/parse";
import * as runner from "./runner";
import { openBatchDialogWith } from "./dialog";
import { runBatchOnServers } from "./servers";

batchBar.value = BatchBar;
batchHooks.open = (key) => openBatchDialog(key);
batchHooks.state = runMark;
logHooks.saved = () => {
  if (batchStore.loaded) void loadBatchStore();
};
syncAppliedHandlers.push((groups) => {
  if (groups.includes("batches")) return loadBatchStore();
});

// The batch dialog lives while its request is set.
let dialogApp: ReturnType<typeof createApp> | null = null;
let dialogHost: HTMLElement | null = null;
watch(batchDialogRequest, async (request) => {
  dialogApp?.unmount();
  dialogHost?.remove();
  dialogApp = null;
  dialogHost = null;
  modalSurfaces.delete("batch-dialog");
  if (!request) return;
  const view = (await import("./BatchDialog.vue")).default;
  if (batchDialogRequest.value !== request) return;
  modalSurfaces.add("batch-dialog");
  dialogHost = document.createElement("div");
  document.body.appendChild(dialogHost);
  dialogApp = createApp(view);
  dialogApp.mount(dialogHost);
});

// Under automation, what end-to-end tests read and drive.
if (internalsOf()?.automation) {
  (window as unknown as { __KIV_BATCHES__: unknown }).__KIV_BATCHES__ = {
    parseBatch,
    runner,
    batchRuns: runner.batchRuns,
    store: batchStore,
    loadBatchStore,
    openBatchDialog,
    openBatchDialogWith,
    request: batchDialogRequest,
    runBatchOnServers,
  };
}

export { openBatchDialog, openBatchDialogWith } from "./dialog";
export { batchRuns, EXIT_HOOK, exitHook, type BatchRun, startBatch, stopBatch, pauseBatch, resumeBatch, skipStep, discardBatch, copyBatchLog, saveRunLog, runLogText as batchLogText } from "./runner";
export { runBatchOnServers } from "./servers";
export { appendAuditEntry, writeAgentAudit } from "./audit";
export { batchStore, isExists, loadBatchStore, readBatchFile, saveNamedBatch, saveBatchAs } from "./store";
export { guideText } from "./guide";

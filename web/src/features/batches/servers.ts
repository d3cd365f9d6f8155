/** One batch on several servers, strictly one after the other, each in a new terminal of its own with its own log. */
import type { BatchStep } from "../../base/batch/parse";
import { showToast } from "../../platform/dialogs/service";
import { translate } from "../../platform/texts";
import { remoteConnections } from "../../workbench";
import { newTerminal, terminals } from "../terminal";
import { atPrompt, batchRuns, startBatch, TIMING, type ScriptRef } from "./runner";
import { onTerminalOutput } from "../terminal";

const pause = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** Waits for the terminal's prompt: running, at a prompt and quiet for more than 800 ms; false when it ends, fails or 60 s pass. */
async function promptReady(key: number): Promise<boolean> {
  let lastOutput = Date.now();
  const stop = onTerminalOutput(key, () => (lastOutput = Date.now()));
  try {
    const until = Date.now() + 60_000;
    while (Date.now() < until) {
      await pause(200);
      const tab = terminals.find((t) => t.key === key);
      if (!tab || tab.status === "failed" || tab.status === "exited") return false;
      if (tab.status === "running" && atPrompt(key) && Date.now() - lastOutput > 800) return true;
    }
    return false;
  } finally {
    stop();
  }
}

export async function runBatchOnServers(ids: string[], steps: BatchStep[], script: ScriptRef | null, source: string): Promise<void> {
  const c = remoteConnections();
  if (!c) return;
  for (const [i, id] of ids.entries()) {
    const record = c.record(id);
    const name = record?.name || record?.host || id;
    if (!c.isLive(id) && !(await c.connect(id))) {
      showToast(translate("term.batch.serverSkipped", { name }), "error", { timeout: TIMING.errorNotice });
      continue;
    }
    const tab = await newTerminal({ remote: id, cwd: record?.remotePath || null });
    if (!(await promptReady(tab.key))) {
      showToast(translate("term.batch.serverNoPrompt", { name }), "error", { timeout: TIMING.errorNotice });
      continue;
    }
    const failed = await startBatch(tab.key, steps, script, source);
    if (failed) {
      showToast(`${name}: ${failed}`, "error", { timeout: TIMING.errorNotice });
      continue;
    }
    for (;;) {
      await pause(300);
      const run = batchRuns.get(tab.key);
      if (!run || run.state === "done" || run.state === "stopped") break;
    }
    const left = ids.length - i - 1;
    if (batchRuns.get(tab.key)?.state === "stopped" && left > 0) {
      showToast(translate("term.batch.serversStopped", { name, left }), "info", { timeout: TIMING.errorNotice });
      return;
    }
  }
}

/**
 * Launch arguments: the batch of the main window's start and the batches later launches
 * hand over ("open-args"). Plain batches arriving close together open as one; a batch
 * with a wait token releases its waiting launcher once the tabs it opened are closed.
 */
import { backend } from "../platform/backend";
import type { LaunchBatch } from "../platform/backend";
import { showToast } from "../platform/dialogs/service";
import { translate } from "../platform/texts";
import { launchHandled, seams } from "./seams";
import { everyAwake } from "../platform/power";

const MERGE_MS = 150;
const WAIT_POLL_MS = 500;

/** Wait tokens of launches started with --wait, and the tabs each one opened. */
export const waitTokens = new Map<string, string[]>();
let pending: LaunchBatch | null = null;
let pendingTimer: ReturnType<typeof setTimeout> | null = null;
let stopWaitTimer: (() => void) | null = null;

/** Appends `next` to `into`: items in order, the search of the first batch that had one. */
export function mergeBatches(into: LaunchBatch | null, next: LaunchBatch): LaunchBatch {
  if (!into) return { ...next, items: [...next.items] };
  return { ...into, items: [...into.items, ...next.items], search: into.search ?? next.search, benchScroll: into.benchScroll || next.benchScroll };
}

function watchTokens(): void {
  if (stopWaitTimer !== null) return;
  stopWaitTimer = everyAwake(() => {
    for (const [token, tabs] of [...waitTokens]) {
      if (tabs.some((id) => seams.tabOpen(id))) continue;
      waitTokens.delete(token);
      backend.waitDone(token).catch(() => {});
    }
    if (waitTokens.size === 0 && stopWaitTimer !== null) {
      stopWaitTimer();
      stopWaitTimer = null;
    }
  }, WAIT_POLL_MS);
}

export async function handleLaunch(batch: LaunchBatch): Promise<void> {
  // Nothing opens files yet: leave the batch (and its waiting launcher) alone.
  if (!launchHandled) return;
  const items = batch.items ?? [];
  if (batch.diff && items.length === 2) {
    if (items[0].isDir !== items[1].isDir) showToast(translate("compare.cliMixed"), "error", { timeout: 8000 });
    else await seams.compareItems(items[0], items[1]);
  } else {
    const opened: string[] = [];
    let firstFolder = true;
    let firstFile = true;
    for (const item of items) {
      if (item.isDir) {
        await seams.openFolderItem(item, firstFolder);
        firstFolder = false;
        continue;
      }
      const id = await seams.openFileItem(item, firstFile ? batch.search : null, firstFile && batch.benchScroll);
      firstFile = false;
      if (id !== null) opened.push(id);
    }
    if (batch.waitToken) {
      if (opened.length > 0) {
        waitTokens.set(batch.waitToken, opened);
        watchTokens();
      } else {
        backend.waitDone(batch.waitToken).catch(() => {});
      }
    }
    return;
  }
  if (batch.waitToken) backend.waitDone(batch.waitToken).catch(() => {});
}

/** The "open-args" handler: tokens and diffs at once, the rest merged for 150 ms. */
export function receiveLaunch(batch: LaunchBatch): void {
  if (batch.waitToken || batch.diff) {
    void handleLaunch(batch);
    return;
  }
  pending = mergeBatches(pending, batch);
  if (pendingTimer !== null) clearTimeout(pendingTimer);
  pendingTimer = setTimeout(() => {
    const merged = pending;
    pending = null;
    pendingTimer = null;
    if (merged) void handleLaunch(merged);
  }, MERGE_MS);
}

/** Releases every waiting launcher (the window closes). */
export async function releaseWaitTokens(): Promise<void> {
  const tokens = [...waitTokens.keys()];
  waitTokens.clear();
  await Promise.all(tokens.map((t) => backend.waitDone(t).catch(() => {})));
}

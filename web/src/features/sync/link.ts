/**
 * Each window's link to the backend's sync state: the current status (kept by the
 * "sync-status" event), the reactions to applied data, the focus-started sync and the
 * dialog's open flag.
 */
import { ref, shallowRef } from "vue";
import { backend } from "../../platform/backend";
import { syncAppliedHandlers } from "../../workbench";
import { focusStartsSync, offStatus, type SyncStatus } from "./logic";

export const currentSyncStatus = shallowRef<SyncStatus>(offStatus());
export const syncDialogOpen = ref(false);
let lastFocusSync = 0;
let started = false;

export function openSyncDialog(): void {
  syncDialogOpen.value = true;
}

export function closeSyncDialog(): void {
  syncDialogOpen.value = false;
}

/** Adds a reaction to the groups the backend has just written here. */
export function whenSyncApplied(reaction: (groups: string[]) => Promise<unknown> | void): void {
  syncAppliedHandlers.push(reaction);
}

export function setSyncStatus(value: unknown): void {
  if (value && typeof value === "object" && typeof (value as SyncStatus).state === "string") {
    currentSyncStatus.value = value as SyncStatus;
  }
}

function onFocus(): void {
  const now = Date.now();
  if (!focusStartsSync(currentSyncStatus.value.state, lastFocusSync, now)) return;
  lastFocusSync = now;
  backend.syncNow().catch(() => {});
}

export async function startSyncLink(): Promise<void> {
  if (started) return;
  started = true;
  window.addEventListener("focus", onFocus);
  // The root component's sync-applied listener calls the reactions.
  await backend.onSyncStatus(setSyncStatus).catch(() => {});
  try {
    setSyncStatus(await backend.syncStatus());
  } catch {
    // keeps the off status
  }
}

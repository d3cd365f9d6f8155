/**
 * The actions of the sync dialog's steps: choose and probe a folder, create or join, unlock, manage
 * the devices and the password, export and import a sync file. Knows nothing of how the dialog shows.
 */
import type { ComputedRef } from "vue";
import { backend } from "../../platform/backend";
import { showToast } from "../../platform/dialogs/service";
import { translate } from "../../platform/texts";
import { closeSyncDialog, setSyncStatus } from "./link";
import { newPasswordProblem, type SyncPreview, type SyncProbe } from "./logic";
import type { Step, SyncDialogState } from "./syncState";

/** What the steps are given of the dialog. */
export interface SyncDialogCore {
  d: SyncDialogState;
  syncOn: ComputedRef<boolean>;
  go(step: Step): void;
  act(action: () => Promise<void>): Promise<void>;
}

export function createSyncSteps({ d, syncOn, go, act }: SyncDialogCore) {
  const nameToSend = () => d.deviceName.trim() || d.probe?.computerName || "";

  function probe(path: string): Promise<void> {
    return act(async () => {
      d.folder = path;
      d.probe = (await backend.syncProbe(path)) as SyncProbe;
      if (!d.deviceName) d.deviceName = d.probe.computerName;
      go("what");
    });
  }

  async function pickOther(): Promise<void> {
    let path: string | null = null;
    try {
      path = await backend.pickFolder(translate("sync.where.pick"));
    } catch {
      return;
    }
    if (path) await probe(path);
  }

  function create(): void {
    const bad = newPasswordProblem(d.password, d.password2);
    if (bad) {
      d.problem = translate(bad);
      return;
    }
    void act(async () => {
      d.recoveryKey = (await backend.syncCreate(d.folder, d.password, d.groups, nameToSend())) as string;
      d.password = "";
      d.password2 = "";
      d.keptRecovery = false;
      go("recovery");
    });
  }

  function unlock(): void {
    if (!d.password || d.busy) return;
    void act(async () => {
      d.preview = (await backend.syncUnlock(d.folder, d.password, d.useRecovery)) as SyncPreview;
      d.password = "";
      go("preview");
    });
  }

  function join(): void {
    void act(async () => {
      await backend.syncJoin(d.groups, nameToSend());
      showToast(translate("sync.joined"), "info");
      go("status");
    });
  }

  function importNow(): void {
    void act(async () => {
      await backend.syncImport(d.groups);
      showToast(translate("sync.import.done"), "info");
      go(syncOn.value ? "status" : "where");
    });
  }

  function reenter(): void {
    if (!d.password || d.busy) return;
    void act(async () => {
      await backend.syncReenter(d.password, d.useRecovery);
      d.password = "";
    });
  }

  function saveChoice(): void {
    void act(async () => {
      setSyncStatus(await backend.syncConfigure(d.configGroups, d.configName.trim()));
      showToast(translate("sync.saved"), "info");
    });
  }

  function syncNow(): void {
    void act(async () => setSyncStatus(await backend.syncNow()));
  }

  function stop(): void {
    void act(async () => {
      await backend.syncStop();
      showToast(translate("sync.stopped"), "info");
      closeSyncDialog();
    });
  }

  function openPassword(): void {
    d.password = "";
    d.password2 = "";
    d.newPassword = "";
    go("password");
  }

  function changePassword(): void {
    const bad = newPasswordProblem(d.newPassword, d.password2);
    if (bad) {
      d.problem = translate(bad);
      return;
    }
    void act(async () => {
      await backend.syncChangePassword(d.password, d.newPassword);
      d.password = "";
      d.newPassword = "";
      d.password2 = "";
      showToast(translate("sync.password.done"), "info");
      go("status");
    });
  }

  function startRemove(id: string, name: string): void {
    d.removing = { id, name };
    d.password = "";
    go("remove");
  }

  function remove(): void {
    const removing = d.removing;
    if (!removing || !d.password || d.busy) return;
    void act(async () => {
      d.recoveryKey = (await backend.syncRemoveDevice(removing.id, d.password)) as string;
      d.password = "";
      d.keptRecovery = false;
      go("recovery");
    });
  }

  async function exportNow(): Promise<void> {
    const bad = newPasswordProblem(d.password, d.password2);
    if (bad) {
      d.problem = translate(bad);
      return;
    }
    let path: string | null = null;
    try {
      path = await backend.pickSavePath(translate("sync.export.title"), "kiv-code-sync.kcsync");
    } catch {
      return;
    }
    if (!path) return;
    const target = path;
    await act(async () => {
      await backend.syncExport(target, d.password, d.groups);
      d.password = "";
      d.password2 = "";
      showToast(translate("sync.export.done"), "info");
      go(syncOn.value ? "status" : "where");
    });
  }

  async function pickImport(): Promise<void> {
    try {
      const path = await backend.pickFile(translate("sync.import.title"));
      if (path) d.importPath = path;
    } catch {
      // nothing chosen
    }
  }

  function importPreview(): void {
    if (!d.importPath || !d.password || d.busy) return;
    void act(async () => {
      d.preview = (await backend.syncImportPreview(d.importPath, d.password)) as SyncPreview;
      d.password = "";
      go("importPreview");
    });
  }

  async function copyKey(): Promise<void> {
    try {
      await backend.clipboardSetText(d.recoveryKey);
    } catch {
      await navigator.clipboard?.writeText(d.recoveryKey).catch(() => {});
    }
    showToast(translate("sync.recovery.copied"), "info");
  }

  return { probe, pickOther, create, unlock, join, importNow, reenter, saveChoice, syncNow, stop, openPassword, changePassword, startRemove, remove, exportNow, pickImport, importPreview, copyKey };
}

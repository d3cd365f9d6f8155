/**
 * The sync dialog's steps and its fields as a fresh dialog starts them (from the live status).
 * Only data; knows nothing of the steps' actions or how the dialog shows.
 */
import { currentSyncStatus } from "./link";
import { syncGroupOrder, type SyncFolderCandidate, type SyncPreview, type SyncProbe } from "./logic";

export type Step =
  | "where"
  | "what"
  | "create"
  | "unlock"
  | "preview"
  | "importPreview"
  | "recovery"
  | "status"
  | "password"
  | "remove"
  | "export"
  | "import";

export function fresh() {
  const status = currentSyncStatus.value;
  return {
    step: (status.state !== "off" ? "status" : "where") as Step,
    busy: false,
    problem: "",
    folders: [] as SyncFolderCandidate[],
    folder: "",
    probe: null as SyncProbe | null,
    groups: [...syncGroupOrder] as string[],
    deviceName: "",
    password: "",
    password2: "",
    newPassword: "",
    useRecovery: false,
    preview: null as SyncPreview | null,
    recoveryKey: "",
    keptRecovery: false,
    removing: null as { id: string; name: string } | null,
    importPath: "",
    configGroups: [...status.groups],
    configName: status.deviceName,
  };
}

export type SyncDialogState = ReturnType<typeof fresh>;

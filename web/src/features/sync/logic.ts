/**
 * The sync dialog's pure rules: the groups, password validation and strength, preview
 * counts, relative times, the state line and the names of operating systems.
 */
import { interfaceLanguage, plural, translate } from "../../platform/texts";

export const syncGroupOrder = ["servers", "keys", "secrets", "settings", "themes", "batches"] as const;
export type SyncGroup = (typeof syncGroupOrder)[number];

export interface SyncDevice {
  id: string;
  name: string;
  os: string;
  app: string;
  seen: number;
  me: boolean;
  stale: boolean;
}

export interface SyncStatus {
  state: string;
  last: number;
  error: string | null;
  folder: string;
  deviceId: string;
  deviceName: string;
  groups: string[];
  devices: SyncDevice[];
}

export interface SyncFolderCandidate {
  kind: string;
  label: string;
  path: string;
  hasVault: boolean;
}

export interface SyncProbe {
  exists: boolean;
  created: number;
  createdBy: string;
  computerName: string;
}

export type Counts = Record<string, number>;
export interface SyncPreview {
  incoming: Counts;
  replaced: Counts;
  localOnly: Counts;
  /** Where joining or importing copies each file it replaces, in a folder named after the moment. */
  copies?: string;
}

export function offStatus(): SyncStatus {
  return { state: "off", last: 0, error: null, folder: "", deviceId: "", deviceName: "", groups: [], devices: [] };
}

/** The validation message key of a new password and its repetition, or null when both pass. */
export function newPasswordProblem(password: string, repeated: string): string | null {
  if (password.length < 8) return "sync.err.short";
  if (password !== repeated) return "sync.err.mismatch";
  return null;
}

/** 0 to 4: length 8, length 12, both cases, a digit, a symbol (accented letters count) or else length 16. */
export function passwordStrength(password: string): number {
  let score = 0;
  if (password.length >= 8) score++;
  if (password.length >= 12) score++;
  if (/[a-z]/.test(password) && /[A-Z]/.test(password)) score++;
  if (/[0-9]/.test(password)) score++;
  if (/[^A-Za-z0-9_\s]/.test(password) || password.length >= 16) score++;
  return Math.min(score, 4);
}

/** "2 servers, 1 theme" in the groups' order; empty when nothing counts. */
export function countsText(counts: Counts | undefined): string {
  if (!counts) return "";
  const parts: string[] = [];
  for (const group of syncGroupOrder) {
    const n = counts[group];
    if (typeof n === "number" && n !== 0) parts.push(plural(n, `sync.count.${group}.one`, `sync.count.${group}.other`));
  }
  return parts.join(", ");
}

const relative = new Intl.RelativeTimeFormat(interfaceLanguage, { numeric: "auto" });

/** "never", "just now", or minutes, hours or days ago in the interface language. */
export function relativeTime(ms: number | undefined, now = Date.now()): string {
  if (!ms) return translate("sync.never");
  const s = Math.round((ms - now) / 1000);
  if (s > -45) return translate("sync.justNow");
  if (s > -3600) return relative.format(Math.round(s / 60), "minute");
  if (s > -86400) return relative.format(Math.round(s / 3600), "hour");
  return relative.format(Math.round(s / 86400), "day");
}

/** The status bar's shorter rule: just now, minutes under an hour, else hours. */
export function statusBarWhen(ms: number, now = Date.now()): string {
  const s = Math.round((ms - now) / 1000);
  if (s > -45) return translate("sync.justNow");
  if (s > -3600) return relative.format(Math.round(s / 60), "minute");
  return relative.format(Math.round(s / 3600), "hour");
}

export function stateLine(status: SyncStatus, now = Date.now()): string {
  switch (status.state) {
    case "syncing":
      return translate("sync.state.syncing");
    case "locked":
      return translate("sync.state.locked");
    case "error":
      return translate("sync.state.error", { detail: status.error ?? "" });
    default:
      return translate("sync.state.ok", { when: relativeTime(status.last, now) });
  }
}

export function osName(os: string): string {
  if (os === "windows") return "Windows";
  if (os === "macos") return "macOS";
  if (os === "linux") return "Linux";
  return os;
}

export function configChanged(name: string, groups: readonly string[], status: SyncStatus): boolean {
  const key = (list: readonly string[]) => [...list].sort().join(",");
  return name.trim() !== status.deviceName || key(groups) !== key(status.groups);
}

/** Whether a window's focus should start a sync: ok or error, and over a minute since the last one it started. */
export function focusStartsSync(state: string, lastFocusSync: number, now: number): boolean {
  return (state === "ok" || state === "error") && now - lastFocusSync > 60_000;
}

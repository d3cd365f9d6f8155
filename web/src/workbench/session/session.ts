/**
 * The window session: saves of the record (one after another, after the restore only) with the
 * buffers and undo histories of the text tabs, and the restore at boot.
 */
import { markRaw, watch } from "vue";
import { backend } from "../../platform/backend";
import { showToast } from "../../platform/dialogs/service";
import { errorText } from "../../platform/errors";
import { currentSettings } from "../../platform/settings";
import { translate } from "../../platform/texts";
import { sessionRestored } from "../boot";
import { setLayout } from "../layout";
import { nextId, tabLists, workbenchState } from "../state";
import { documentFactoryOrNull, hasTabKind } from "../tabs/kinds";
import { largeRecovery, openLargeTab } from "../tabs/open";
import { allTabs } from "../tabs/store";
import type { LargeInfo, LargeTab, RemoteRef, Tab, TextTab } from "../tabs/types";
import { windowKey } from "../windowKey";
import { ensureLoaded, persistBuffer, persistHistory, trimLoaded } from "./persist";
import { finite, isRecord, recordNumbers, recordSelection, recordStrings, sessionParts, sessionRecord, text } from "./record";
import type { SessionRecord } from "./record";

export const SAVE_DELAY_MS = 2000;
export const TRIM_DELAY_MS = 1500;

let timer: ReturnType<typeof setTimeout> | undefined;
let due = 0;
let queue: Promise<void> = Promise.resolve();

function log(what: string, error: unknown): void {
  console.warn(`session: ${what}: ${errorText(error)}`);
}

/** Asks for a save `delay` ms from now (one timer per window); nothing before the restore. */
export function scheduleSessionSave(delay = SAVE_DELAY_MS): void {
  if (!sessionRestored.value) return;
  const at = Date.now() + delay;
  // A slower request (a moved selection) never pushes back a save of changed text.
  if (delay > SAVE_DELAY_MS && timer !== undefined && due <= at) return;
  clearTimeout(timer);
  due = at;
  timer = setTimeout(() => {
    timer = undefined;
    void saveSession();
  }, delay);
}

/** Hands the backend every text's changes, then (with `histories`) the undo histories, then the record. */
async function saveNow(histories = true): Promise<void> {
  if (histories) {
    clearTimeout(timer);
    timer = undefined;
  }
  if (!sessionRestored.value) return;
  for (const tab of allTabs()) {
    if (tab.kind !== "text" || !tab.doc.loaded) continue;
    const doc = tab.doc;
    try {
      await persistBuffer(doc);
    } catch (error) {
      log("keeping a text", error);
      doc.snapshotNeeded = true;
      await persistBuffer(doc).catch((again) => log("keeping a text again", again));
    }
    if (histories) await persistHistory(doc).catch((error) => log("keeping an undo history", error));
  }
  await backend.sessionWrite(sessionRecord(), windowKey).catch((error) => log("writing the session", error));
}

/** Saves the session after any save still running. */
export function saveSession(): Promise<void> {
  const run = queue.then(() => saveNow(), () => saveNow());
  queue = run.catch(() => {});
  return run;
}

/** Resolves once the session writes asked for so far have ended (end-to-end tests wait on it). */
export function sessionWritesDone(): Promise<void> {
  return queue;
}

let editsWaiting = false;

/**
 * Hands a text change to the backend as it is made, so a page that dies loses nothing: the texts
 * and the record (which names new buffers and the carets) are written after the save running,
 * and the changes made meanwhile ride on that one write. Undo histories wait for the timed save.
 */
export function keepEdits(): void {
  if (!sessionRestored.value || editsWaiting) return;
  editsWaiting = true;
  const edits = () => {
    editsWaiting = false;
    return saveNow(false);
  };
  queue = queue.then(edits, edits).catch(() => {});
}

const lastPart = (path: string) => path.split(/[\\/]/).filter((p) => p !== "").pop() ?? path;

function restoredRemote(v: unknown): RemoteRef | null {
  if (!isRecord(v) || typeof v.connection !== "string" || typeof v.path !== "string") return null;
  return { connection: v.connection, name: text(v.name, v.connection), color: text(v.color, ""), path: v.path };
}

/** A text tab from its record, unloaded; null when no editor can make documents. */
function restoredTextTab(r: SessionRecord, placeholder: SessionRecord | null): TextTab | null {
  const restore = documentFactoryOrNull()?.restored;
  if (!restore) return null;
  const remote = placeholder ? null : restoredRemote(r.remote);
  const path = remote || placeholder ? null : typeof r.path === "string" ? r.path : null;
  const bufferId = typeof r.buffer === "string" ? r.buffer : null;
  const fallbackEncoding = currentSettings.value.default_encoding;
  const name = text(r.name, path ? lastPart(path) : remote ? lastPart(remote.path) : text(r.title, ""));
  const doc = markRaw(
    restore({
      path,
      remote,
      name,
      language: text(r.language, "plaintext"),
      encoding: text(r.encoding, typeof fallbackEncoding === "string" && fallbackEncoding ? fallbackEncoding : "utf-8"),
      bom: r.bom === true,
      lineEnding: text(r.lineEnding, "lf"),
      fingerprint: isRecord(r.fingerprint) ? (r.fingerprint as never) : null,
      readonly: placeholder !== null || r.readonly === true,
      wrap: typeof r.wrap === "boolean" ? r.wrap : null,
      infoColumns: r.noInfoColumns !== true,
      scrollTop: finite(r.scrollTop) ?? 0,
      bufferId: placeholder ? null : bufferId,
      historyId: !placeholder && typeof r.history === "string" ? r.history : null,
      selection: recordSelection(r.selection),
      bookmarks: recordNumbers(r.bookmarks),
    }),
  );
  const untitled = Math.max(0, Math.trunc(finite(r.untitled) ?? 0));
  const untitledDoc = path === null && !remote && !placeholder;
  const title = text(r.title, name) || (untitledDoc ? translate("tab.untitled", { n: untitled }) : name);
  const tab: TextTab = {
    kind: "text",
    id: nextId("t"),
    title,
    dirty: r.dirty === true || (untitledDoc && bufferId !== null),
    preview: r.preview === true,
    doc,
    untitledNumber: untitled,
  };
  if (r.consult === true) tab.consult = true;
  if (placeholder) tab.keptRecord = placeholder;
  return tab;
}

/** A large-file tab reopened quietly at its view; null when it cannot be. */
async function restoredLargeTab(r: SessionRecord): Promise<LargeTab | null> {
  if (typeof r.path !== "string" || !hasTabKind("large")) return null;
  try {
    const info = (await backend.largeOpen(r.path)) as LargeInfo;
    const tab: LargeTab = {
      kind: "large",
      id: nextId("l"),
      title: text(r.title, info.name),
      dirty: false,
      preview: false,
      info: markRaw(info),
      state: null,
      restore: r.view ?? null,
      initial: null,
    };
    return tab;
  } catch {
    return null;
  }
}

async function restoreVersion2(r: SessionRecord): Promise<void> {
  const s = workbenchState;
  setLayout(r.layout ?? "1");
  if (Array.isArray(r.sizes) && r.sizes.length === s.sizes.length && r.sizes.every((n) => typeof n === "number" && n > 0)) {
    s.sizes = [...(r.sizes as number[])];
  }
  s.focusMode = r.focusMode === true;
  s.leftTool = typeof r.leftTool === "string" ? r.leftTool : null;
  s.bottomTool = typeof r.bottomTool === "string" ? r.bottomTool : null;
  const left = finite(r.leftWidth);
  if (left !== null && left > 0) s.leftWidth = left;
  const bottom = finite(r.bottomHeight);
  if (bottom !== null && bottom > 0) s.bottomHeight = bottom;
  s.folders = recordStrings(r.folders);
  for (const part of sessionParts) {
    try {
      await part.restore?.(r);
    } catch (error) {
      log("restoring a part of the session", error);
    }
  }
  tabLists.recentFiles = recordStrings(r.recent).slice(0, 50);
  tabLists.untitledCounter = Math.max(0, Math.trunc(finite(r.untitledCount) ?? 0));

  const ids = new Map<string, string>();
  const groups = Array.isArray(r.groups) ? r.groups : [];
  for (let gi = 0; gi < s.groups.length && gi < groups.length; gi++) {
    const g = groups[gi];
    if (!isRecord(g) || !Array.isArray(g.tabs)) continue;
    const group = s.groups[gi];
    const rebuilt: Tab[] = [];
    for (const t of g.tabs) {
      if (!isRecord(t)) continue;
      let tab: Tab | null = null;
      if (t.kind === "text") tab = restoredTextTab(t, null);
      else if (t.kind === "large") tab = isRecord(t.remote) ? restoredTextTab({ ...t, title: t.title }, t) : await restoredLargeTab(t);
      if (!tab) continue;
      if (typeof t.id === "string") ids.set(t.id, tab.id);
      rebuilt.push(tab);
    }
    group.tabs.push(...rebuilt);
    const active = typeof g.active === "string" ? ids.get(g.active) : undefined;
    group.activeId = active && rebuilt.some((t) => t.id === active) ? active : (rebuilt[0]?.id ?? null);
  }
  const activeGroup = Math.trunc(finite(r.activeGroup) ?? 0);
  s.activeGroup = Math.max(0, Math.min(activeGroup, s.groups.length - 1));
  tabLists.useOrder = recordStrings(r.mru)
    .map((id) => ids.get(id))
    .filter((id): id is string => id !== undefined);

  // A large file whose crashed edits could not be replayed by themselves asks, as an open does.
  for (const tab of allTabs()) if (tab.kind === "large" && tab.info.pending) largeRecovery.ask(tab);

  const shown = s.groups
    .map((g) => g.tabs.find((t) => t.id === g.activeId))
    .filter((t): t is TextTab => t?.kind === "text");
  await Promise.all(shown.map((t) => ensureLoaded(t).catch((error) => log("loading a tab", error))));
  const kept: string[] = [];
  for (const tab of allTabs()) {
    if (tab.kind !== "text") continue;
    if (tab.doc.bufferId) kept.push(tab.doc.bufferId);
    if (tab.doc.historyId) kept.push(tab.doc.historyId);
  }
  await backend.buffersKeepOnly(kept, windowKey).catch(() => {});
}

/** Restores the window from the session the boot read. */
export async function restoreSession(read: Promise<unknown>): Promise<void> {
  let record: unknown;
  try {
    record = await read;
  } catch (error) {
    showToast(translate("session.readError", { detail: errorText(error) }), "error", { timeout: 10000 });
    return;
  }
  if (!isRecord(record)) return;
  if (record.version === 1) {
    const large = record.large;
    if (isRecord(large) && typeof large.path === "string") await openLargeTab(large.path, { restore: large.view ?? null });
  } else if (record.version === 2) {
    await restoreVersion2(record);
  }
}

let trimTimer: ReturnType<typeof setTimeout> | undefined;
let watching = false;

/** Loads the tabs that groups show, trims loaded texts after the active tab changes, and saves on folder changes. */
export function watchSession(): void {
  if (watching) return;
  watching = true;
  watch(
    () => workbenchState.groups.map((g) => g.activeId),
    () => {
      if (!sessionRestored.value) return;
      for (const g of workbenchState.groups) {
        const tab = g.tabs.find((t) => t.id === g.activeId);
        if (tab?.kind === "text" && !tab.doc.loaded) void ensureLoaded(tab).catch((error) => log("loading a tab", error));
      }
      clearTimeout(trimTimer);
      trimTimer = setTimeout(() => void trimLoaded().catch((error) => log("trimming", error)), TRIM_DELAY_MS);
    },
  );
  watch(
    () => workbenchState.folders.join("\n"),
    () => scheduleSessionSave(),
  );
}

/**
 * Unsaved text and undo histories kept by the backend: a buffer is a snapshot of the whole text
 * plus a journal of the changes since; an undo history is one record tied to its text by a hash.
 * Loading a tab puts them back; trimming unloads texts that were not used for a while.
 */
import { dataId, loadedTextHash, textHash } from "../../base/textHash";
import { backend } from "../../platform/backend";
import type { Fingerprint, OpenedText } from "../../platform/backend";
import { showToast } from "../../platform/dialogs/service";
import { errorText } from "../../platform/errors";
import { translate } from "../../platform/texts";
import { tabLists, workbenchState } from "../state";
import { documentFactoryOrNull, remoteConnections } from "../tabs/kinds";
import { allTabs, groupIndexOf } from "../tabs/store";
import type { TabDocument, TextTab } from "../tabs/types";

/** Tabs that stay loaded besides the active tab of each group. */
export const LOADED_LIMIT = 20;
/** A journal longer than this (in characters) is replaced by a snapshot. */
export const JOURNAL_LIMIT = 1024 * 1024;
/** Undo-history records longer than this (in characters) are not stored. */
export const HISTORY_LIMIT = 64 * 1024 * 1024;

const lf = (text: string) => text.replace(/\r\n?/g, "\n");

function log(what: string, error: unknown): void {
  console.warn(`session: ${what}: ${errorText(error)}`);
}

/** Whether the backend must hold the document's text. */
export function needsPersisting(doc: TabDocument): boolean {
  if (!doc.loaded) return !!doc.bufferId;
  if (doc.path !== null || doc.remote) return doc.dirty;
  return lengthOf(doc) > 0;
}

/** The text's length without making the whole string where the document can tell it. */
function lengthOf(doc: TabDocument): number {
  return doc.textLength ? doc.textLength() : lf(doc.text()).length;
}

const writing = new WeakMap<TabDocument, Promise<void>>();

/**
 * Runs the document's hot-exit writes one after the other: the backend answers its commands
 * from a pool, so an append sent beside a snapshot could land first and be wiped by it.
 */
function inOrder(doc: TabDocument, write: () => Promise<void>): Promise<void> {
  const run = (writing.get(doc) ?? Promise.resolve()).then(write);
  writing.set(doc, run.catch(() => {}));
  return run;
}

/** Hands the backend what changed since it last got the text of a loaded document. */
export function persistBuffer(doc: TabDocument): Promise<void> {
  return inOrder(doc, () => persistBufferNow(doc));
}

async function persistBufferNow(doc: TabDocument): Promise<void> {
  if (!doc.loaded || !doc.pendingChanges) return;
  if (!needsPersisting(doc)) {
    if (doc.bufferId) {
      const id = doc.bufferId;
      doc.bufferId = null;
      doc.clearPending?.();
      doc.snapshotNeeded = true;
      await backend.bufferRemove(id).catch(() => {});
    }
    return;
  }
  if (!doc.bufferId) {
    doc.bufferId = dataId("b");
    doc.snapshotNeeded = true;
  }
  const id = doc.bufferId;
  const pending = doc.pendingChanges();
  if (pending && pending.length !== lengthOf(doc)) doc.snapshotNeeded = true;
  // The document's fields move before the write, so that changes typed while it runs are
  // tracked against the text the backend is about to hold; a failure asks for a snapshot.
  if (doc.snapshotNeeded || (doc.journalBytes ?? 0) > JOURNAL_LIMIT) {
    const text = lf(doc.text());
    doc.snapshotNeeded = false;
    doc.clearPending?.();
    doc.journalBytes = 0;
    doc.persistedLength = text.length;
    try {
      await backend.bufferSnapshot(id, text);
    } catch (error) {
      doc.snapshotNeeded = true;
      throw error;
    }
  } else if (pending) {
    doc.clearPending?.();
    doc.persistedLength = pending.length;
    try {
      await backend.bufferAppend(id, [pending.json]);
      doc.journalBytes = (doc.journalBytes ?? 0) + pending.json.length;
    } catch (error) {
      doc.snapshotNeeded = true;
      throw error;
    }
  }
}

/** Stores the undo history of a loaded document when it changed since the last write. */
export function persistHistory(doc: TabDocument): Promise<void> {
  return inOrder(doc, () => persistHistoryNow(doc));
}

async function persistHistoryNow(doc: TabDocument): Promise<void> {
  const history = doc.undoHistory?.();
  if (!history || history.value === doc.historyRef) return;
  if (history.empty) {
    if (doc.historyId) {
      const id = doc.historyId;
      doc.historyId = null;
      backend.bufferRemove(id).catch(() => {});
    }
    doc.historyRef = history.value;
    return;
  }
  const record = JSON.stringify({ v: 1, hash: textHash(lf(doc.text())), history: history.json() });
  if (record.length <= HISTORY_LIMIT) {
    doc.historyId ??= dataId("h");
    await backend.undoWrite(doc.historyId, record);
  }
  doc.historyRef = history.value;
}

/** The stored undo history of a text being loaded, or null (then it is dropped). */
async function restoreHistory(doc: TabDocument, text: string): Promise<unknown> {
  const id = doc.historyId;
  if (!id) return null;
  const stored = (await backend.undoRead(id).catch(() => null)) as unknown;
  if (typeof stored === "string") {
    try {
      const record = JSON.parse(stored) as { v?: unknown; hash?: unknown; history?: unknown };
      if (record?.v === 1 && record.history !== undefined && record.history !== null && record.hash === loadedTextHash(text)) {
        return record.history;
      }
    } catch {
      // Not a record: dropped below.
    }
  }
  doc.historyId = null;
  backend.bufferRemove(id).catch(() => {});
  return null;
}

function sameFingerprint(a: Fingerprint | null | undefined, b: Fingerprint | null | undefined): boolean {
  if (!a || !b) return !a && !b;
  return a.size === b.size && a.modified === b.modified && a.fileId === b.fileId && a.samples === b.samples;
}

/** The stored buffer's text, replayed; null when there is none. */
async function bufferText(tab: TextTab): Promise<{ text: string; complete: boolean } | null> {
  const id = tab.doc.bufferId;
  const replay = documentFactoryOrNull()?.replay;
  if (!id || !replay) return null;
  try {
    const stored = (await backend.bufferRead(id)) as { snapshot?: unknown; journal?: unknown } | null;
    if (!stored || typeof stored.snapshot !== "string") return null;
    const entries = Array.isArray(stored.journal) ? stored.journal.filter((e): e is string => typeof e === "string") : [];
    return await replay(stored.snapshot, entries);
  } catch (error) {
    showToast(translate("session.bufferError", { name: tab.title, detail: errorText(error) }), "error", { timeout: 10000 });
    return null;
  }
}

/** Loads an unloaded text tab: its kept text over the file's, and its undo history. */
export async function loadTab(tab: TextTab): Promise<void> {
  const doc = tab.doc;
  if (doc.loaded || !doc.loadText) return;
  const buffered = await bufferText(tab);
  let text = buffered?.text ?? null;
  let saved: string | null = null;
  const fromFile = (reply: OpenedText) => {
    if (text === null) {
      text = reply.text ?? "";
      doc.fingerprint = reply.fingerprint ?? null;
    } else {
      if (!sameFingerprint(reply.fingerprint, doc.fingerprint)) doc.changedOutside = true;
      saved = reply.text ?? "";
    }
  };
  if (doc.remote) {
    const remote = doc.remote;
    try {
      const reply = await backend.sshTextOpen(remote.connection, remote.path, { encoding: doc.encoding, maxBytes: null, maxLine: null });
      if (reply.kind !== "text") throw translate("project.notText");
      doc.readonly = reply.readonly === true || remoteConnections()?.record(remote.connection)?.readOnly === true;
      fromFile(reply);
    } catch (error) {
      if (text === null) {
        showToast(translate("error.open", { name: doc.name, detail: errorText(error) }), "error", { timeout: 10000 });
        return;
      }
    }
  } else if (doc.path !== null) {
    try {
      const reply = await backend.textOpen(doc.path, { encoding: doc.encoding, maxBytes: null, maxLine: null });
      if (reply.kind !== "text") throw translate("project.notText");
      doc.readonly = reply.readonly === true || (tab.consult === true && doc.readonly);
      fromFile(reply);
    } catch {
      doc.missing = true;
      if (text === null) {
        showToast(translate("session.fileGone", { path: doc.path }), "error", { timeout: 10000 });
        text = "";
      } else {
        showToast(translate("external.deleted", { name: doc.name }), "info", { timeout: 8000 });
      }
    }
  } else {
    saved = "";
  }
  if (doc.loaded) return;
  const loadedText = lf(text ?? "");
  const history = await restoreHistory(doc, loadedText);
  if (doc.loaded) return;
  doc.loadText(loadedText, saved, history);
  doc.persistedLength = loadedText.length;
  doc.clearPending?.();
  doc.snapshotNeeded = buffered?.complete === false || !doc.bufferId;
  // The history just read is the one stored: not written again until it changes.
  doc.historyRef = history !== null ? doc.undoHistory?.()?.value : undefined;
  tab.dirty = doc.dirty;
  const gi = groupIndexOf(tab.id);
  if (gi >= 0) workbenchState.groups[gi].version++;
  void Promise.resolve(documentFactoryOrNull()?.loadLanguage?.(doc)).catch(() => {});
}

const loading = new Map<string, Promise<void>>();

/** Loads a text tab that is not loaded; requests for one tab share one load. */
export function ensureLoaded(tab: TextTab): Promise<void> {
  if (tab.doc.loaded) return Promise.resolve();
  let running = loading.get(tab.id);
  if (!running) {
    running = loadTab(tab).finally(() => loading.delete(tab.id));
    loading.set(tab.id, running);
  }
  return running;
}

/** Unloads the texts that are neither shown nor among the most recently used, once they are safely kept. */
export async function trimLoaded(): Promise<void> {
  const shown = new Set(workbenchState.groups.map((g) => g.activeId).filter((id): id is string => id !== null));
  const recent = new Set(tabLists.useOrder.slice(0, LOADED_LIMIT));
  for (const tab of allTabs()) {
    if (tab.kind !== "text" || !tab.doc.loaded || !tab.doc.unload || shown.has(tab.id) || recent.has(tab.id)) continue;
    const doc = tab.doc;
    try {
      await persistBuffer(doc);
    } catch (error) {
      log("keeping a text", error);
      doc.snapshotNeeded = true;
    }
    if (doc.snapshotNeeded && needsPersisting(doc)) continue;
    try {
      await persistHistory(doc);
    } catch (error) {
      log("keeping an undo history", error);
    }
    // The tab may have come forward, or its text changed (Replace all edits tabs not shown), while the writes ran.
    if (workbenchState.groups.some((g) => g.activeId === tab.id) || tabLists.useOrder.slice(0, LOADED_LIMIT).includes(tab.id)) continue;
    if (doc.pendingChanges?.() || (doc.snapshotNeeded && needsPersisting(doc))) continue;
    doc.unload?.();
  }
}

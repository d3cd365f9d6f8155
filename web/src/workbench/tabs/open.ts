/**
 * Opening tabs: files by path (local or "ssh://"), untitled texts, large files, compare
 * views, reopening closed tabs and switching a tab between the normal and large modes.
 */
import { markRaw } from "vue";
import { backend, type OpenedText } from "../../platform/backend";
import { showToast } from "../../platform/dialogs/service";
import { errorText } from "../../platform/errors";
import { currentSettings } from "../../platform/settings";
import { translate } from "../../platform/texts";
import { nextId, tabLists, workbenchState } from "../state";
import { documentFactory, getImageViewer, hasTabKind, remoteConnections, tabKind } from "./kinds";
import {
  activateTab,
  activeEditorGroup,
  addRecentFile,
  groupIndexOf,
  insertTab,
  locationOpeners,
  splitRemote,
  tabById,
  tabForPath,
  tabPath,
} from "./store";
import type { CompareSpec, CompareTab, LargeInfo, LargeTab, OpenOptions, RemoteRef, Tab, TextTab } from "./types";

const MB = 1024 * 1024;
/** The normal mode goes up to 256 MiB. */
export const NORMAL_MODE_MAX = 256 * MB;
const IMAGE = /\.(png|jpe?g|gif|svg|webp|bmp|ico|avif)$/i;

const num = (v: unknown, fallback: number) => (typeof v === "number" && Number.isFinite(v) ? v : fallback);
const lastPart = (path: string) => path.split(/[\\/]/).filter((p) => p !== "").pop() ?? path;

function openLimits(forceText: boolean) {
  const s = currentSettings.value;
  return { maxBytes: num(s.large_file_threshold_mb, 32) * MB, maxLine: num(s.large_file_long_line_chars, 50000), forceText };
}

function loadLanguage(tab: TextTab): void {
  void Promise.resolve(documentFactory().loadLanguage?.(tab.doc)).catch(() => {});
}

function makeTextTab(reply: OpenedText, where: { path: string | null; remote: RemoteRef | null; readonly: boolean }, options: OpenOptions): TextTab {
  const doc = markRaw(documentFactory().fromReply(reply, where));
  const tab: TextTab = {
    kind: "text",
    id: nextId("t"),
    title: doc.name,
    dirty: false,
    preview: options.preview === true && currentSettings.value.preview_on_click !== false,
    doc,
    untitledNumber: 0,
  };
  if (options.consult) tab.consult = true;
  return tab;
}

function reveal(tab: Tab, options: OpenOptions): void {
  if (tab.kind === "text" && options.line !== undefined) tabLists.pendingReveal = { tabId: tab.id, line: options.line, col: options.col ?? 1 };
}

function existing(tab: Tab, options: OpenOptions): Tab {
  if (!options.preview) tab.preview = false;
  const gi = groupIndexOf(tab.id);
  if (options.group !== undefined && gi !== options.group) {
    showToast(translate("tabs.oneColumn", { n: gi + 1 }), "info", { timeout: 5000 });
  }
  activateTab(tab.id, !options.noFocus);
  reveal(tab, options);
  return tab;
}

function openFailed(path: string, error: unknown): null {
  showToast(translate("error.open", { name: lastPart(path), detail: errorText(error) }), "error", { timeout: 8000 });
  return null;
}

const running = new Map<string, Promise<unknown>>();

/** Runs opens of one path one after the other, so two quick opens make one tab. */
function serialised<T>(path: string, run: () => Promise<T>): Promise<T> {
  const before = running.get(path) ?? Promise.resolve();
  const next = before.catch(() => {}).then(run);
  running.set(path, next);
  next.finally(() => {
    if (running.get(path) === next) running.delete(path);
  }).catch(() => {});
  return next;
}

/** Opens a file in a tab (or the image viewer); resolves with the tab, or null when nothing opened. */
export function openPath(path: string, options: OpenOptions = {}): Promise<Tab | null> {
  return serialised(path, () => openNow(path, options));
}

async function openNow(path: string, options: OpenOptions): Promise<Tab | null> {
  if (path.startsWith("ssh://")) return openRemote(path, options);
  const viewer = getImageViewer();
  if (!options.forceText && viewer && IMAGE.test(path)) {
    viewer(path);
    return null;
  }
  const open = tabForPath(path);
  if (open) return existing(open, options);
  let reply: OpenedText;
  try {
    reply = await backend.textOpen(path, openLimits(options.forceText === true));
  } catch (error) {
    return openFailed(path, error);
  }
  const name = reply.name || lastPart(path);
  if (reply.kind === "binary" && !options.forceText) {
    showToast(translate("open.binary", { name }), "error", {
      timeout: 10000,
      actions: [{ label: translate("open.asText"), run: () => void openPath(path, { ...options, forceText: true }) }],
    });
    return null;
  }
  if (reply.kind === "large") return openLargeTab(path, options);
  const tab = makeTextTab(reply, { path: reply.path ?? path, remote: null, readonly: options.consult === true || reply.readonly === true }, options);
  const placed = insertTab(tab, options.group ?? workbenchState.activeGroup) as TextTab;
  activateTab(placed.id, !options.noFocus);
  loadLanguage(placed);
  if (reply.lossy) showToast(translate("open.lossy", { name, encoding: reply.encoding ?? "" }), "info", { timeout: 6000 });
  reveal(placed, options);
  if (!options.consult) addRecentFile(path);
  return placed;
}

async function connected(connection: string): Promise<boolean> {
  const store = remoteConnections();
  if (!store) return false;
  if (store.isLive(connection)) return true;
  return store.connect(connection).catch(() => false);
}

async function openRemote(address: string, options: OpenOptions): Promise<Tab | null> {
  const open = tabForPath(address);
  if (open) return existing(open, options);
  const where = splitRemote(address);
  const store = remoteConnections();
  if (!where || !store) return openFailed(address, translate("remote.unavailable"));
  if (!(await connected(where.connection))) return null;
  let reply: OpenedText;
  try {
    reply = await backend.sshTextOpen(where.connection, where.path, { maxBytes: openLimits(false).maxBytes, maxLine: openLimits(false).maxLine });
  } catch (error) {
    return openFailed(address, error);
  }
  const name = reply.name || lastPart(where.path);
  if (reply.kind === "binary") {
    showToast(translate("open.binary", { name }), "error", { timeout: 8000 });
    return null;
  }
  if (reply.kind === "large") return openLargeTab(address, options);
  const record = store.record(where.connection) ?? {};
  const remote: RemoteRef = {
    connection: where.connection,
    name: record.name || record.host || where.connection,
    color: record.color ?? "",
    path: where.path,
  };
  const tab = makeTextTab(reply, { path: null, remote, readonly: reply.readonly === true || record.readOnly === true }, options);
  const placed = insertTab(tab, options.group ?? workbenchState.activeGroup) as TextTab;
  activateTab(placed.id, !options.noFocus);
  loadLanguage(placed);
  reveal(placed, options);
  return placed;
}

/** Opens paths in order; `preview` applies only to a single path. */
export async function openPaths(paths: readonly string[], { preview = false } = {}): Promise<void> {
  for (const path of paths) await openPath(path, { preview: preview && paths.length === 1 });
}

/** A new untitled text tab in the active group, focused. */
export function newUntitledTab(text = ""): TextTab {
  const s = currentSettings.value;
  const ending = s.default_line_ending === "crlf" ? "crlf" : s.default_line_ending === "cr" ? "cr" : "lf";
  const doc = markRaw(
    documentFactory().untitled(text, { encoding: typeof s.default_encoding === "string" ? s.default_encoding : "utf-8", lineEnding: ending }),
  );
  tabLists.untitledCounter += 1;
  const n = tabLists.untitledCounter;
  const tab: TextTab = { kind: "text", id: nextId("t"), title: "", dirty: false, preview: false, doc, untitledNumber: n };
  const first = doc.loaded ? doc.firstLine(50) : "";
  tab.title = first !== "" ? ([...first].length > 40 ? `${[...first].slice(0, 40).join("")}…` : first) : translate("tab.untitled", { n });
  const placed = insertTab(tab) as TextTab;
  activateTab(placed.id, true);
  loadLanguage(placed);
  return placed;
}

/** Opens a large-file session in a tab. */
export async function openLargeTab(path: string, options: OpenOptions = {}): Promise<LargeTab | null> {
  if (!hasTabKind("large")) return openFailed(path, translate("status.largeMode"));
  let info: LargeInfo;
  try {
    const remote = splitRemote(path);
    if (remote) {
      const store = remoteConnections();
      if (!store) return openFailed(path, translate("remote.unavailable"));
      if (!(await connected(remote.connection))) return null;
      const record = store.record(remote.connection) ?? {};
      info = (await backend.largeOpenRemote(remote.connection, remote.path, path, record.readOnly === true, record.agent !== false)) as LargeInfo;
    } else {
      info = (await backend.largeOpen(path)) as LargeInfo;
    }
  } catch (error) {
    return openFailed(path, error);
  }
  const tab: LargeTab = {
    kind: "large",
    id: nextId("l"),
    title: info.name,
    dirty: false,
    preview: false,
    info: markRaw(info),
    state: null,
    restore: options.restore ?? null,
    initial: options.line !== undefined || options.search || options.bench ? { line: options.line, col: options.col, search: options.search, bench: options.bench } : null,
  };
  const placed = insertTab(tab, options.group ?? workbenchState.activeGroup) as LargeTab;
  activateTab(placed.id, !options.noFocus);
  addRecentFile(path);
  if (info.pending) largeRecovery.ask(placed);
  return placed;
}

/** Where a crashed large-file session asks what to do; the root component supplies it. */
export const largeRecovery = { ask: (_tab: LargeTab) => {} };

/** A compare view in a tab of the active group. */
export function openCompareTab(spec: CompareSpec, title: string): CompareTab {
  const tab: CompareTab = { kind: "compare", id: nextId("c"), title, dirty: false, preview: false, spec: markRaw(spec) };
  const placed = insertTab(tab) as CompareTab;
  activateTab(placed.id);
  return placed;
}

/** Pops the last closed tab and opens it in its group (or the last group). */
export async function reopenClosedTab(): Promise<void> {
  const closed = tabLists.closed.pop();
  if (!closed) return;
  const group = Math.min(closed.group, workbenchState.groups.length - 1);
  await openPath(closed.path, { group });
}

const mib = (bytes: number) => `${Math.round(bytes / MB)} MB`;

/** Switches a tab between the normal and the large-file mode, in its place. */
export async function reopenInMode(tab: Tab, mode: "large" | "normal"): Promise<void> {
  if (tab.dirty) {
    showToast(translate("large.reopenUnsaved"), "error", { timeout: 6000 });
    return;
  }
  const path = tabPath(tab);
  if (path === null) return;
  const gi = groupIndexOf(tab.id);
  if (gi < 0) return;
  let replacement: Tab | null = null;
  if (mode === "large") {
    if (tab.kind === "large" || !hasTabKind("large")) return;
    try {
      const info = (await backend.largeOpen(path)) as LargeInfo;
      replacement = { kind: "large", id: nextId("l"), title: info.name, dirty: false, preview: false, info: markRaw(info), state: null, restore: null, initial: null };
    } catch (error) {
      showToast(errorText(error), "error", { timeout: 8000 });
      return;
    }
  } else {
    if (tab.kind !== "large") return;
    const size = tab.info.size;
    if (size > NORMAL_MODE_MAX) {
      showToast(translate("large.reopenTooBig", { name: tab.info.name, size: mib(size), max: mib(NORMAL_MODE_MAX) }), "error", { timeout: 8000 });
      return;
    }
    try {
      const reply = await backend.textOpen(path, { maxBytes: NORMAL_MODE_MAX, maxLine: null, forceText: false });
      if (reply.kind !== "text") return;
      replacement = makeTextTab(reply, { path, remote: null, readonly: reply.readonly === true }, {});
    } catch (error) {
      showToast(errorText(error), "error", { timeout: 8000 });
      return;
    }
  }
  const group = workbenchState.groups[groupIndexOf(tab.id)];
  if (!group) return;
  const at = group.tabs.findIndex((t) => t.id === tab.id);
  const wasActive = group.activeId === tab.id;
  group.tabs.splice(at, 1, replacement);
  if (wasActive) group.activeId = replacement.id;
  tabLists.useOrder = tabLists.useOrder.filter((id) => id !== tab.id);
  if (tab.kind === "large") backend.largeClose(tab.info.id, false).catch(() => {});
  void Promise.resolve(tabKind(tab.kind)?.closed?.(tab, { discard: false })).catch(() => {});
  activateTab(replacement.id);
  if (replacement.kind === "text") loadLanguage(replacement);
}

locationOpeners.openPath = (path) => openPath(path);

export { activeEditorGroup, tabById };

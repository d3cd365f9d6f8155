/**
 * Queries and operations on the tabs of a window: activating, inserting, closing,
 * reopening, cycling, moving, renaming, recent files and the location history.
 */
import { markRaw } from "vue";
import { backend } from "../../platform/backend";
import { dialogOpen, showDialog } from "../../platform/dialogs/service";
import { currentSettings, setSetting } from "../../platform/settings";
import { translate } from "../../platform/texts";
import { compareViews, groupEditors, largeActions, largeSaveHandlers, compareSaveHandlers, paletteOpen, tabLists, workbenchState } from "../state";
import { documentFactoryOrNull, tabKind } from "./kinds";
import type { EditorGroup, LargeInfo, LargeTab, Tab, TextTab } from "./types";

export const RECENT_LIMIT = 50;
export const LOCATION_LIMIT = 100;
const QUIET_MS = 800;

const onWindows = typeof navigator !== "undefined" && /win/i.test(navigator.platform ?? "") && !/linux/i.test(navigator.platform ?? "");
const samePath = (a: string, b: string) => (onWindows ? a.toLowerCase() === b.toLowerCase() : a === b);

export function activeEditorGroup(): EditorGroup {
  return workbenchState.groups[workbenchState.activeGroup] ?? workbenchState.groups[0];
}

export function activeTab(): Tab | null {
  const group = activeEditorGroup();
  return group.tabs.find((t) => t.id === group.activeId) ?? null;
}

export function activeTextTab(): TextTab | null {
  const tab = activeTab();
  return tab?.kind === "text" ? tab : null;
}

/**
 * The active code editor: the active group's editor when it shows the active text tab,
 * or the focused editor of an active compare tab.
 */
export function activeEditor(): unknown {
  const tab = activeTab();
  if (!tab) return null;
  if (tab.kind === "compare") return compareViews.get(tab.id)?.() ?? null;
  if (tab.kind !== "text" || !tab.doc.loaded) return null;
  return groupEditors.get(activeEditorGroup().id) ?? null;
}

export function allTabs(): Tab[] {
  return workbenchState.groups.flatMap((g) => g.tabs);
}

export function groupIndexOf(tabId: string): number {
  return workbenchState.groups.findIndex((g) => g.tabs.some((t) => t.id === tabId));
}

export function tabById(id: string): Tab | null {
  return allTabs().find((t) => t.id === id) ?? null;
}

/** The local path of a text tab, the path of a large tab, else null. */
export function tabPath(tab: Tab): string | null {
  if (tab.kind === "text") return tab.doc.remote ? null : tab.doc.path;
  if (tab.kind === "large") return tab.info.path;
  return null;
}

/** The "ssh://" address of a remote text tab. */
export function remoteTabPath(tab: Tab): string | null {
  if (tab.kind !== "text" || !tab.doc.remote) return null;
  return remoteAddress(tab.doc.remote.connection, tab.doc.remote.path);
}

export function remoteAddress(connection: string, path: string): string {
  return `ssh://${connection}${path.startsWith("/") ? "" : "/"}${path}`;
}

/** Splits an "ssh://" address into its connection and server path. */
export function splitRemote(address: string): { connection: string; path: string } | null {
  if (!address.startsWith("ssh://")) return null;
  const rest = address.slice(6);
  const slash = rest.indexOf("/");
  if (slash <= 0) return null;
  return { connection: rest.slice(0, slash), path: rest.slice(slash) };
}

/** The tab that holds a file (local path or "ssh://" address). */
export function tabForPath(path: string): Tab | null {
  for (const tab of allTabs()) {
    const own = tabPath(tab) ?? remoteTabPath(tab);
    if (own !== null && samePath(own, path)) return tab;
  }
  return null;
}

/** Every open tab, most recently used first, then the others in group order. */
export function tabsByUse(): Tab[] {
  const tabs = allTabs();
  const byId = new Map(tabs.map((t) => [t.id, t]));
  const used = tabLists.useOrder.map((id) => byId.get(id)).filter((t): t is Tab => t !== undefined);
  const seen = new Set(used.map((t) => t.id));
  return [...used, ...tabs.filter((t) => !seen.has(t.id))];
}

/**
 * Whether an editor may take the focus now: not while the palette or a modal dialog has it.
 * Editors focus a frame after they are asked (or once their document has loaded), which can be
 * after the user opened one of those.
 */
export function editorMayTakeFocus(): boolean {
  return !paletteOpen.value && !dialogOpen();
}

export function activateTab(id: string, focus = true): void {
  const gi = groupIndexOf(id);
  if (gi < 0) return;
  workbenchState.activeGroup = gi;
  workbenchState.groups[gi].activeId = id;
  const order = tabLists.useOrder.filter((t) => t !== id);
  order.unshift(id);
  tabLists.useOrder = order;
  tabLists.focusTab = focus ? id : null;
  if (focus) tabLists.focusTick++;
}

function forget(tab: Tab): void {
  tabLists.useOrder = tabLists.useOrder.filter((t) => t !== tab.id);
  tabLists.marked = tabLists.marked.filter((t) => t !== tab.id);
  largeSaveHandlers.delete(tab.id);
  largeActions.delete(tab.id);
  compareSaveHandlers.delete(tab.id);
  compareViews.delete(tab.id);
}

/**
 * Puts a tab into a group: a preview tab takes the place of the group's preview tab,
 * which goes without a question; any other tab goes right after the active one.
 */
export function insertTab(tab: Tab, groupIndex = workbenchState.activeGroup): Tab {
  const group = workbenchState.groups[groupIndex] ?? activeEditorGroup();
  if (tab.preview) {
    const old = group.tabs.findIndex((t) => t.preview);
    if (old >= 0) {
      const dropped = group.tabs[old];
      group.tabs.splice(old, 1, tab);
      if (group.activeId === dropped.id) group.activeId = tab.id;
      forget(dropped);
      void tabKind(dropped.kind)?.closed?.(dropped, { discard: false });
      return group.tabs[old];
    }
  }
  const at = group.tabs.findIndex((t) => t.id === group.activeId);
  if (at >= 0) group.tabs.splice(at + 1, 0, tab);
  else group.tabs.push(tab);
  return group.tabs.find((t) => t.id === tab.id)!;
}

function needsQuestion(tab: Tab): boolean {
  const kind = tabKind(tab.kind);
  if (kind?.needsQuestion) return kind.needsQuestion(tab);
  if (tab.kind === "text") return tab.dirty || (tab.doc.path === null && !tab.doc.remote && tab.doc.loaded && tab.doc.text() !== "");
  return tab.dirty;
}

async function saveForClose(tab: Tab): Promise<boolean> {
  if (tab.kind === "large") {
    const save = largeSaveHandlers.get(tab.id);
    return save ? save() : false;
  }
  if (tab.kind === "compare") {
    const save = compareSaveHandlers.get(tab.id);
    return save ? save() : false;
  }
  const kind = tabKind(tab.kind);
  return kind?.save ? kind.save(tab) : false;
}

/** Closes a tab, asking about unsaved changes unless forced; true when it is gone. */
export async function closeTab(id: string, { force = false } = {}): Promise<boolean> {
  const tab = tabById(id);
  if (!tab) return true;
  let discard = false;
  if (!force && needsQuestion(tab)) {
    activateTab(id, false);
    const answer = await showDialog(
      translate("dialog.unsaved.title", { name: tab.title }),
      translate("dialog.unsaved.message"),
      [
        { id: "cancel", label: translate("dialog.cancel") },
        { id: "discard", label: translate("dialog.dontSave"), danger: true },
        { id: "save", label: translate("dialog.save"), primary: true },
      ],
      "cancel",
    );
    if (answer === "cancel") return false;
    if (answer === "save" && !(await saveForClose(tab))) return false;
    discard = answer === "discard";
  }
  const gi = groupIndexOf(id);
  if (gi < 0) return true;
  const group = workbenchState.groups[gi];
  const at = group.tabs.findIndex((t) => t.id === id);
  const wasActive = group.activeId === id;
  group.tabs.splice(at, 1);
  forget(tab);
  if (tab.kind === "text") {
    // A closed tab's kept text and undo history go with it.
    for (const id of [tab.doc.bufferId, tab.doc.historyId]) if (id) backend.bufferRemove(id).catch(() => {});
    tab.doc.bufferId = null;
    tab.doc.historyId = null;
  }
  const path = tabPath(tab);
  if ((tab.kind === "text" && path !== null) || tab.kind === "large") {
    if (path !== null) tabLists.closed.push({ path, group: gi });
  }
  if (tab.kind === "large") backend.largeClose(tab.info.id, discard).catch(() => {});
  void Promise.resolve(tabKind(tab.kind)?.closed?.(tab, { discard })).catch(() => {});
  if (wasActive) {
    const inGroup = new Set(group.tabs.map((t) => t.id));
    const next = tabLists.useOrder.find((t) => inGroup.has(t)) ?? group.tabs[Math.min(at, group.tabs.length - 1)]?.id ?? null;
    group.activeId = null;
    if (next) activateTab(next, true);
  }
  return true;
}

/** Closes one after another and stops at the first tab that stays open. */
export async function closeTabs(ids: readonly string[]): Promise<boolean> {
  for (const id of ids) if (!(await closeTab(id))) return false;
  return true;
}

function under(path: string, root: string): boolean {
  if (samePath(path, root)) return true;
  const prefix = root.endsWith("/") || root.endsWith("\\") ? root : `${root}/`;
  return onWindows ? path.toLowerCase().startsWith(prefix.toLowerCase()) || path.toLowerCase().startsWith(`${root.toLowerCase()}\\`) : path.startsWith(prefix);
}

/** Force-closes the tabs of deleted files or folders, except dirty ones. */
export async function closeTabsUnder(paths: readonly string[]): Promise<void> {
  for (const tab of allTabs()) {
    const own = tabPath(tab);
    if (own === null || tab.dirty) continue;
    if (paths.some((p) => under(own, p))) await closeTab(tab.id, { force: true });
  }
}

/** The tab `step` places from the active one in the active group, wrapping around. */
export function cycleTab(step: number): void {
  const group = activeEditorGroup();
  if (group.tabs.length === 0) return;
  const at = Math.max(0, group.tabs.findIndex((t) => t.id === group.activeId));
  const n = group.tabs.length;
  activateTab(group.tabs[(((at + step) % n) + n) % n].id);
}

/** Moves a tab into a group at an index (the end when none) and activates it. */
export function moveTab(id: string, groupIndex: number, index?: number): void {
  const from = groupIndexOf(id);
  const target = workbenchState.groups[groupIndex];
  if (from < 0 || !target) return;
  const source = workbenchState.groups[from];
  const at = source.tabs.findIndex((t) => t.id === id);
  const [tab] = source.tabs.splice(at, 1);
  if (source.activeId === id) source.activeId = source.tabs[Math.min(at, source.tabs.length - 1)]?.id ?? null;
  const to = index === undefined ? target.tabs.length : Math.max(0, Math.min(index, target.tabs.length));
  target.tabs.splice(to, 0, tab);
  activateTab(id);
}

/** Puts a path first in the recent files. */
export function addRecentFile(path: string): void {
  const list = tabLists.recentFiles.filter((p) => !samePath(p, path));
  list.unshift(path);
  tabLists.recentFiles = list.slice(0, RECENT_LIMIT);
}

/** A text tab's title: the document's name, else its first line (40 characters), else "untitled n". */
export function retitleTab(tab: Tab): void {
  if (tab.kind !== "text") return;
  const doc = tab.doc;
  if (doc.path !== null || doc.remote) {
    tab.title = doc.name;
    return;
  }
  const first = doc.loaded ? doc.firstLine(50) : "";
  if (first !== "") tab.title = [...first].length > 40 ? `${[...first].slice(0, 40).join("")}…` : first;
  else tab.title = translate("tab.untitled", { n: tab.untitledNumber });
}

/** Follows a rename or move on disk (or on a server) in the open tabs and the recent files. */
export function renamePaths(oldPath: string, newPath: string): void {
  const remoteOld = splitRemote(oldPath);
  const remoteNew = splitRemote(newPath);
  const moved = (path: string, root: string, to: string) => (samePath(path, root) ? to : `${to}${path.slice(root.length)}`);
  for (const tab of allTabs()) {
    if (tab.kind === "large") {
      if (under(tab.info.path, oldPath) && !(remoteOld && !remoteNew) && !(remoteNew && !remoteOld)) followLarge(tab, moved(tab.info.path, oldPath, newPath));
      continue;
    }
    if (tab.kind !== "text") continue;
    const doc = tab.doc;
    if (remoteOld && remoteNew) {
      if (!doc.remote || doc.remote.connection !== remoteOld.connection || !under(doc.remote.path, remoteOld.path)) continue;
      const path = moved(doc.remote.path, remoteOld.path, remoteNew.path);
      doc.remote.path = path;
      doc.name = path.split("/").pop() ?? path;
    } else if (!remoteOld && doc.path !== null && !doc.remote && under(doc.path, oldPath)) {
      const path = moved(doc.path, oldPath, newPath);
      doc.path = path;
      doc.name = path.split(/[\\/]/).pop() ?? path;
    } else continue;
    documentFactoryOrNull()?.renamed?.(doc);
    retitleTab(tab);
  }
  tabLists.recentFiles = tabLists.recentFiles.map((p) => (under(p, oldPath) ? moved(p, oldPath, newPath) : p));
}

/**
 * A large-file tab whose file moved: it shows the new place at once, and a local document
 * without unsaved edits is opened again there, so that its session (and its saves) go to the
 * new file; the view starts over on the new session.
 */
function followLarge(tab: LargeTab, path: string): void {
  const name = path.split(/[\\/]/).pop() ?? path;
  const before = tab.info;
  tab.info = markRaw({ ...before, path, name });
  tab.title = name;
  if (tab.dirty || splitRemote(path)) return;
  void (async () => {
    let info: LargeInfo;
    try {
      info = (await backend.largeOpen(path)) as LargeInfo;
    } catch {
      return;
    }
    // Closed, or moved again, while it opened.
    if (!allTabs().includes(tab) || tab.info.path !== path || tab.dirty) {
      backend.largeClose(info.id).catch(() => {});
      return;
    }
    tab.info = markRaw(info);
    tab.title = info.name;
    backend.largeClose(before.id).catch(() => {});
  })();
}

let quietUntil = 0;
const now = () => (typeof performance !== "undefined" ? performance.now() : Date.now());

/** Records a position in the location history (replacing a near entry of the same tab). */
/** Holds automatic recording off for a while (a jump records its own places). */
export function quietLocations(ms = QUIET_MS): void {
  quietUntil = Math.max(quietUntil, now() + ms);
}

export function recordLocation(entry: { tabId: string; path: string | null; pos: number }, always = false): void {
  if (!always && now() < quietUntil) return;
  const list = tabLists.locations;
  const current = list[tabLists.locationIndex];
  if (current && current.tabId === entry.tabId && Math.abs(current.pos - entry.pos) < 200) {
    list.splice(tabLists.locationIndex, 1, { ...entry });
    return;
  }
  list.splice(tabLists.locationIndex + 1);
  list.push({ ...entry });
  while (list.length > LOCATION_LIMIT) list.shift();
  tabLists.locationIndex = list.length - 1;
}

/** Where `goLocation` takes the user; the open feature fills in opening a path. */
export const locationOpeners = {
  openPath: async (_path: string): Promise<Tab | null> => null,
};

/** Moves through the location history. */
export async function goLocation(step: number): Promise<void> {
  const index = tabLists.locationIndex + step;
  const entry = tabLists.locations[index];
  if (!entry) return;
  tabLists.locationIndex = index;
  await revealLocation(entry);
}

/** Shows a location as the history does, without moving its index. */
export async function revealLocation(entry: { tabId: string; path: string | null; pos: number }): Promise<void> {
  quietUntil = now() + QUIET_MS;
  let tab = tabById(entry.tabId);
  if (tab) activateTab(tab.id);
  else if (entry.path) tab = await locationOpeners.openPath(entry.path);
  if (tab?.kind === "text" && tab.doc.loaded) {
    const text = tab.doc.text();
    const pos = Math.max(0, Math.min(entry.pos, text.length));
    const before = text.slice(0, pos);
    const line = before.split("\n").length;
    const col = pos - (before.lastIndexOf("\n") + 1) + 1;
    tabLists.pendingReveal = { tabId: tab.id, line, col };
  }
}

/** Toggles the Ctrl+click mark of a tab, keeping the two most recent marks. */
export function toggleMark(id: string): void {
  if (tabLists.marked.includes(id)) tabLists.marked = tabLists.marked.filter((t) => t !== id);
  else tabLists.marked = [...tabLists.marked, id].slice(-2);
}

export function clearMarks(): void {
  tabLists.marked = [];
}

export { samePath, under as pathUnder };

function reconfigured(tab: TextTab): void {
  const gi = groupIndexOf(tab.id);
  if (gi < 0) return;
  const group = workbenchState.groups[gi];
  if (group.activeId === tab.id) tab.doc.reconfigure?.(groupEditors.get(group.id) ?? null);
  group.version++;
}

/** Lets the user edit a document that opened read-only. */
export function toggleReadOnlyOff(tab: TextTab): void {
  tab.doc.readonly = false;
  tab.doc.format = { ...tab.doc.format, readonly: false };
  reconfigured(tab);
}

/** Sets the information columns of a tab; a choice that differs from the setting becomes the setting. */
export function setInfoColumns(tab: TextTab, on: boolean): void {
  tab.doc.infoColumns = on;
  tab.doc.format = { ...tab.doc.format, infoColumns: on };
  if ((currentSettings.value.info_columns !== false) !== on) setSetting("info_columns", on);
  reconfigured(tab);
}

/** Sets the wrapping of one tab's document. */
export function setWrap(tab: TextTab, on: boolean): void {
  tab.doc.wrap = on;
  tab.doc.format = { ...tab.doc.format, wrap: on };
  reconfigured(tab);
}

/** Whether a project folder or an open text tab is on the connection (only those reconnect by themselves). */
export function connectionInUse(connection: string): boolean {
  if (workbenchState.folders.some((f) => splitRemote(f)?.connection === connection)) return true;
  return allTabs().some((t) => t.kind === "text" && t.doc.remote?.connection === connection);
}

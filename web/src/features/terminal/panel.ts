/**
 * The operations behind the terminal commands, menus and tab bar: which tabs exist, which
 * one shows, what each starts with, the profile menu, server tabs after a lost connection,
 * and the session snapshot. The views (view/terminalView.ts) draw and run each tab.
 */
import { shallowRef, type Component } from "vue";
import { backend } from "../../platform/backend";
import { getCommand, runCommand } from "../../platform/commands/registry";
import { promptText, showToast } from "../../platform/dialogs/service";
import { shortcutLabel } from "../../platform/keybindings";
import { adjustZoom, currentSettings } from "../../platform/settings";
import { translate } from "../../platform/texts";
import {
  activeTab,
  cleanMenuItems,
  contextMenu,
  openPath,
  remoteConnections,
  setBottomMaximized,
  showTool,
  tabPath,
  workbenchState,
} from "../../workbench";
import type { MenuItem } from "../../workbench";
import { dialectOfProgram, quoteWords, shellName, type ShellDialect } from "../../base/shellQuote";
import {
  activeAfterClose,
  cycleTarget,
  defaultFolder,
  insertIndex,
  paneTarget,
  parentOf,
  restoredTabs,
  snapshotOf,
  tabTitle,
  tidyGroup,
  type PersistRef,
  type TerminalSnapshot,
  type TerminalTab,
} from "./model";
import { canPersistLocally, customProfiles, fetchProfiles, profileLabel, resolveProfile } from "./profiles";
import { activeTerminal, lastOfGroup, lossNoticed, panelState, tabByKey, terminalFind, terminals } from "./state";
import {
  clearTerminalView,
  commandCount,
  copySelection,
  copyToClipboard,
  disposeTerminalView,
  jumpToCommand,
  lastCommandOutput,
  pasteIntoTerminal,
  restartTerminalView,
  selectAllInView,
  setViewHost,
  terminalViews,
  writeNote,
  type TerminalController,
} from "./view/terminalView";

/** The persistent-session operations, supplied by persistent.ts (they open the dialog). */
export const persistentHooks = {
  showLocal: (_profile: string | null, _path: string | null, _replace: number | null) => {},
  showRemote: (_connection: string, _path: string | null, _replace: number | null) => {},
  end: (_key: number) => {},
};

/** The batch bar of a tab, supplied by the batch feature. */
export const batchHooks = {
  open: null as ((key: number) => void) | null,
  /** Whether a batch runs or waits on the tab (the tab bar's mark). */
  state: (_key: number): "running" | "waiting" | null => null,
};

export interface NewTerminalOptions {
  remote?: string | null;
  profile?: string | null;
  cwd?: string | null;
  persist?: PersistRef | null;
  name?: string | null;
  group?: number | null;
  after?: number | null;
  activate?: boolean;
  show?: boolean;
  focus?: boolean;
}

const SERVER_DROP_MS = 10_000;

function terminalShown(): boolean {
  return workbenchState.bottomTool === "terminal";
}

function focusInTerminal(): boolean {
  return document.activeElement?.closest(".terminal-host") != null;
}

/** Whether a tab is visible: the panel shows and it is active or in the active tab's group. */
export function isShown(tab: TerminalTab): boolean {
  if (!terminalShown()) return false;
  const active = activeTerminal();
  if (!active) return false;
  return tab.key === active.key || (active.group !== null && tab.group === active.group);
}

function connectionName(id: string): string {
  const r = remoteConnections()?.record(id);
  return r?.name || r?.host || id;
}

function isLive(id: string): boolean {
  return remoteConnections()?.isLive(id) === true;
}

/** Makes the tab active, remembering it as its group's last active tab. */
function setActive(key: number | null): void {
  panelState.activeKey = key;
  const tab = tabByKey(key);
  if (tab) {
    tab.activity = false;
    if (tab.group !== null) lastOfGroup.set(tab.group, tab.key);
  }
}

/** Focuses the tab once the panel has shown it. */
function focusSoon(key: number): void {
  panelState.focusKey = key;
  panelState.focusTick++;
}

/** A press or a focus inside a pane makes its tab active. */
export function activateTerminal(key: number): void {
  if (panelState.activeKey !== key) setActive(key);
  else {
    const tab = tabByKey(key);
    if (tab) tab.activity = false;
  }
}

/** The batch bar the panel shows above the active tab, supplied by the batch feature. */
export const batchBar = shallowRef<Component | null>(null);

function activeFilePath(): string | null {
  const tab = activeTab();
  if (!tab) return null;
  const path = tabPath(tab);
  return path && !path.startsWith("ssh://") ? path : null;
}

/** Adds a tab and answers it; it starts the first time it is shown. */
export async function newTerminal(options: NewTerminalOptions = {}): Promise<TerminalTab> {
  const o = typeof options === "object" && options !== null ? options : {};
  const remote = typeof o.remote === "string" && o.remote !== "" ? o.remote : null;
  let name: string;
  let profile: string | null = null;
  let kind = "shell";
  let pathStyle = "unix";
  if (remote) name = connectionName(remote);
  else {
    const resolved = await resolveProfile(typeof o.profile === "string" ? o.profile : null);
    profile = resolved.profile;
    name = resolved.name;
    kind = resolved.kind;
    pathStyle = resolved.pathStyle;
  }
  const persist = o.persist && typeof o.persist.name === "string" ? { tool: o.persist.tool, name: o.persist.name } : null;
  if (persist) name = `${name} · ${persist.name}`;
  const cwd = "cwd" in o ? (typeof o.cwd === "string" ? o.cwd : null) : remote ? null : defaultFolder(activeFilePath(), workbenchState.folders);
  const group = typeof o.group === "number" ? o.group : null;
  const tab: TerminalTab = {
    key: ++panelState.keyCounter,
    profile,
    name,
    customTitle: typeof o.name === "string" && o.name !== "" ? o.name : null,
    kind,
    pathStyle,
    cwd,
    cwdNow: null,
    status: "idle",
    exitZova: null,
    activity: false,
    error: null,
    remote,
    persist,
    group,
    dropped: false,
  };
  terminals.splice(insertIndex(terminals, group, o.after), 0, tab);
  const added = terminals.find((t) => t.key === tab.key)!;
  if (o.activate !== false) setActive(added.key);
  if (o.show !== false) showTool("bottom", "terminal");
  if (o.focus !== false) focusSoon(added.key);
  return added;
}

/** Opens a tab beside this one in its group. */
export async function splitTerminal(key = panelState.activeKey): Promise<void> {
  const tab = tabByKey(key);
  if (!tab) return;
  if (tab.group === null) tab.group = ++panelState.groupCounter;
  await newTerminal({
    profile: tab.remote ? null : tab.profile,
    remote: tab.remote,
    cwd: tab.cwdNow ?? tab.cwd,
    group: tab.group,
    after: tab.key,
  });
}

/** Takes the tab out of its group, after the group's last remaining tab. */
export function unsplitTerminal(key = panelState.activeKey): void {
  const at = terminals.findIndex((t) => t.key === key);
  if (at < 0) return;
  const tab = terminals[at];
  const group = tab.group;
  if (group === null) return;
  tab.group = null;
  delete tab.weight;
  terminals.splice(at, 1);
  let last = -1;
  terminals.forEach((t, i) => {
    if (t.group === group) last = i;
  });
  terminals.splice(last >= 0 ? last + 1 : at, 0, tab);
  tidyGroup(terminals, group);
  setActive(tab.key);
  focusSoon(tab.key);
}

/** Closes the tab and ends its terminal. */
export function closeTerminal(key = panelState.activeKey): void {
  const at = terminals.findIndex((t) => t.key === key);
  if (at < 0) return;
  const tab = terminals[at];
  const wasActive = panelState.activeKey === tab.key;
  const next = wasActive ? activeAfterClose(terminals, at) : panelState.activeKey;
  disposeTerminalView(tab.key);
  terminals.splice(at, 1);
  lossNoticed.delete(tab.key);
  tidyGroup(terminals, tab.group);
  if (wasActive) {
    setActive(next);
    if (next !== null) focusSoon(next);
  }
  if (terminals.length === 0 && terminalShown()) {
    workbenchState.bottomTool = null;
    setBottomMaximized(false);
  }
  reportInUse();
}

export function closeOtherTerminals(key: number): void {
  for (const t of [...terminals]) if (t.key !== key) closeTerminal(t.key);
}

export function restartTerminal(key = panelState.activeKey): void {
  const tab = tabByKey(key);
  if (tab) restartTerminalView(tab, terminalController);
}

/** Asks for a title; a blank one gives the automatic title back. */
export async function renameTerminal(key = panelState.activeKey): Promise<void> {
  const tab = tabByKey(key);
  if (!tab) return;
  const answer = await promptText(translate("term.rename.title"), undefined, tabTitle(tab, terminals), translate("dialog.ok"), translate("dialog.cancel"));
  if (answer === null) return;
  tab.customTitle = answer.trim() === "" ? null : answer.trim();
  focusSoon(tab.key);
}

export function clearTerminal(key = panelState.activeKey): void {
  if (key !== null) clearTerminalView(key);
}

/** Makes the tab active and shows the panel; focuses it when asked. */
export function showTerminal(key: number, focus = true): void {
  if (!tabByKey(key)) return;
  setActive(key);
  showTool("bottom", "terminal");
  if (focus) focusSoon(key);
}

export function cycleTerminals(step: number): void {
  const target = cycleTarget(terminals, panelState.activeKey, step, lastOfGroup);
  if (target !== null) showTerminal(target);
}

export function cyclePanes(step: number): void {
  const target = paneTarget(terminals, panelState.activeKey, step);
  if (target !== null) showTerminal(target);
}

/** A new local tab in the folder (a file's folder for a file). */
export function openTerminalIn(path: string, isDir: boolean, profile: string | null = null): Promise<TerminalTab> {
  return newTerminal({ cwd: isDir ? path : parentOf(path), profile });
}

/** A new server tab in the folder, once the connection is live. */
export async function openServerTerminal(connection: string, folder: string | null): Promise<void> {
  const c = remoteConnections();
  if (!c) return;
  if (!c.isLive(connection) && !(await c.connect(connection))) return;
  await newTerminal({ remote: connection, cwd: folder });
}

/** Hides the panel when a terminal has the focus; else shows (and focuses) the active tab, or opens one. */
export function toggleTerminalPanel(): void {
  const shown = terminalShown();
  if (shown && focusInTerminal()) {
    workbenchState.bottomTool = null;
    setBottomMaximized(false);
    return;
  }
  if (terminals.length > 0) {
    showTool("bottom", "terminal");
    showTerminal(panelState.activeKey ?? terminals[0].key);
  } else if (shown) void newTerminal();
  else showTool("bottom", "terminal");
}

/** The menu of new terminals at a point. */
export async function profileMenu(x: number, y: number): Promise<void> {
  const list = await fetchProfiles(true);
  const configured = String((currentSettings.value as Record<string, unknown>).terminal_profile ?? "");
  const chosen = configured || list.default;
  const items: MenuItem[] = list.profiles.map((p) => ({
    label: profileLabel(p),
    checked: p.id === chosen,
    run: () => void newTerminal({ profile: p.id }),
  }));
  const persistable = list.profiles.filter((p) => canPersistLocally(p.kind));
  if (persistable.length > 0) {
    items.push({ separator: true });
    for (const p of persistable)
      items.push({
        label: translate("term.localPersistent", { name: profileLabel(p) }),
        run: () => persistentHooks.showLocal(p.id, defaultFolder(activeFilePath(), workbenchState.folders), null),
      });
  }
  const custom = customProfiles();
  if (custom.length > 0) {
    items.push({ separator: true });
    for (const c of custom)
      items.push({ label: c.name, checked: configured === `custom:${c.name}`, run: () => void newTerminal({ profile: `custom:${c.name}` }) });
  }
  const connections = remoteConnections();
  const ids = connections?.list?.() ?? [];
  if (connections && ids.length > 0) {
    items.push({ separator: true });
    const sorted = [...ids].sort((a, b) => connectionName(a).localeCompare(connectionName(b)));
    for (const id of sorted) {
      const start = connections.record(id)?.remotePath || null;
      items.push({ label: translate("term.server", { name: connectionName(id) }), run: () => void openServerTerminal(id, start) });
      items.push({ label: translate("term.serverPersistent", { name: connectionName(id) }), run: () => persistentHooks.showRemote(id, start, null) });
    }
  }
  items.push({ separator: true });
  items.push({
    label: translate("term.configure"),
    hidden: getCommand("app.settings") === undefined,
    run: () => void runCommand("app.settings", { section: "terminal" }),
  });
  contextMenu.value = { x, y, items: cleanMenuItems(items) };
}

/** Whether a tab's shell cannot be told from its profile: a server's, a persistent session's, a WSL distribution's. */
export function shellUnknownHere(tab: TerminalTab): boolean {
  return !!tab.remote || !!tab.persist || tab.kind === "wsl";
}

/** The dialect a tab's shell reads typed words in ("other" when it is not known here). */
export async function dialectOf(tab: TerminalTab): Promise<ShellDialect> {
  if (tab.kind === "cmd") return "cmd";
  if (tab.kind === "powershell" || tab.kind === "pwsh") return "powershell";
  if (tab.kind === "gitbash") return "bash";
  if (shellUnknownHere(tab)) return "other";
  return dialectOfProgram((await resolveProfile(tab.profile)).program);
}

/** The name of a tab's shell for messages: its program's file name, or its kind when it is not known here. */
export async function shellNameOf(tab: TerminalTab): Promise<string> {
  if (shellUnknownHere(tab)) return tab.kind;
  return shellName((await resolveProfile(tab.profile)).program) || tab.kind;
}

/** Types dropped paths into the tab, each converted and quoted for its shell, then focuses it. */
export async function typeDroppedPaths(key: number, paths: string[]): Promise<void> {
  const tab = tabByKey(key);
  if (!tab || paths.length === 0) return;
  let words = paths;
  if (tab.pathStyle === "msys" || tab.pathStyle === "wsl") {
    words = await Promise.all(paths.map((p) => backend.terminalShellPath(tab.pathStyle, p).then((r) => (typeof r === "string" ? r : p), () => p)));
  }
  const text = quoteWords(words, await dialectOf(tab));
  showTerminal(key);
  // A path the shell cannot be given safely (a control character) is not typed at all.
  if (text) {
    const { typeInto } = await import("./view/terminalView");
    typeInto(key, text);
  }
}

// ---- server tabs and lost connections

function noticeLoss(tab: TerminalTab): void {
  if (lossNoticed.has(tab.key)) return;
  lossNoticed.add(tab.key);
  writeNote(tab.key, translate(tab.persist ? "term.droppedPersist" : "term.dropped", { name: tab.persist?.name ?? "" }));
}

/** What the views call back: restart, zoom and the end of a terminal. */
export const terminalController: TerminalController = {
  restart: (tab) => restartTerminal(tab.key),
  zoom: (_tab, step) => adjustZoom("terminal", step ?? undefined),
  exited(tab, code) {
    reportInUse();
    if (!tab.remote) return;
    if (isLive(tab.remote)) {
      if (code !== null) return;
      tab.dropped = true;
      setTimeout(() => {
        if (tab.remote && isLive(tab.remote) && !lossNoticed.has(tab.key) && tab.status !== "running" && tab.status !== "starting") tab.dropped = false;
      }, SERVER_DROP_MS);
      return;
    }
    tab.dropped = true;
    noticeLoss(tab);
  },
};

/** After the live connections changed: dropped tabs of a live connection start again, the others get their notice. */
export function liveConnectionsChanged(): void {
  for (const tab of terminals) {
    if (!tab.dropped || !tab.remote) continue;
    if (isLive(tab.remote)) {
      tab.dropped = false;
      lossNoticed.delete(tab.key);
      if (tab.cwdNow && !tab.persist) tab.cwd = tab.cwdNow;
      restartTerminal(tab.key);
    } else noticeLoss(tab);
  }
}

let inUseRegistered = false;
/** Tells the connections store that a connection is in use while a tab of it runs, starts or is dropped. */
export function reportInUse(): void {
  const c = remoteConnections();
  if (inUseRegistered || !c?.registerInUse) return;
  inUseRegistered = true;
  c.registerInUse((id) => terminals.some((t) => t.remote === id && (t.dropped || t.status === "running" || t.status === "starting")));
}

// ---- the window session

/** The terminals part of the window's session, or null. */
export function terminalSnapshot(): TerminalSnapshot | null {
  return snapshotOf(terminals, panelState.activeKey, (currentSettings.value as Record<string, unknown>).terminal_restore !== false);
}

let restoring: Promise<void> = Promise.resolve();

/** Recreates the tabs of a snapshot without starting them; the panel waits for it. */
export function restoreTerminals(snapshot: unknown): Promise<void> {
  restoring = (async () => {
    if ((currentSettings.value as Record<string, unknown>).terminal_restore === false) return;
    const back = restoredTabs(snapshot);
    if (!back || back.tabs.length === 0) return;
    const groups = new Map<number, number>();
    const made: TerminalTab[] = [];
    for (const entry of back.tabs) {
      let group: number | null = null;
      if (entry.group !== null) {
        if (!groups.has(entry.group)) groups.set(entry.group, ++panelState.groupCounter);
        group = groups.get(entry.group)!;
      }
      const tab = await newTerminal({
        profile: entry.profile,
        cwd: entry.cwd,
        name: entry.name,
        persist: entry.persist,
        group,
        activate: false,
        show: false,
        focus: false,
      });
      if (entry.weight !== null) tab.weight = entry.weight;
      made.push(tab);
    }
    for (const g of new Set(made.map((t) => t.group))) tidyGroup(terminals, g);
    setActive(made[Math.min(back.active, made.length - 1)].key);
  })();
  return restoring;
}

export function restoreFinished(): Promise<void> {
  return restoring;
}

// ---- the rest of the commands

export function copyActiveSelection(): void {
  const key = panelState.activeKey;
  if (key !== null) copySelection(key);
}

export function pasteIntoActive(): void {
  const key = panelState.activeKey;
  if (key !== null) void pasteIntoTerminal(key);
}

export function selectAllActive(): void {
  const key = panelState.activeKey;
  if (key !== null) selectAllInView(key);
}

export function openFind(): void {
  if (terminals.length === 0) return;
  showTool("bottom", "terminal");
  terminalFind.open = true;
  terminalFind.focusTick++;
}

export function jumpActive(direction: number): void {
  const key = panelState.activeKey;
  if (key !== null) jumpToCommand(key, direction);
}

export function activeHasMarks(): boolean {
  const key = panelState.activeKey;
  return key !== null && commandCount(key) > 0;
}

export function copyLastOutput(key = panelState.activeKey): void {
  const text = key === null ? null : lastCommandOutput(key);
  if (text === null) showToast(translate("term.noCommands"), "info");
  else copyToClipboard(text);
}

/** The keys of a command for menu items. */
export function keysOf(id: string): string | null {
  return shortcutLabel(id) || null;
}

/** What the views ask of their surroundings. */
setViewHost({
  resolveProfile,
  isShown,
  firstProjectFolder: () => workbenchState.folders.find((f) => !f.startsWith("ssh://")) ?? null,
  openFile: (path, line, col) => void openPath(path, { line: line ?? undefined, col: col ?? undefined }),
});

export { terminalViews };

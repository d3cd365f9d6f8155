/**
 * Menu items, the shared context menu, and the title bar's main menu built afresh from
 * the command registry each time it opens.
 */
import { shallowRef } from "vue";
import { getCommand, isCommandEnabled, runCommand } from "../../platform/commands/registry";
import { shortcutLabel } from "../../platform/keybindings";
import { currentSettings, setSetting } from "../../platform/settings";
import { allThemes } from "../../platform/themes";
import { translate } from "../../platform/texts";
import { groupsSynced, tabLists, workbenchState } from "../state";
import { openPath } from "../tabs/open";
import { activeTab, splitRemote } from "../tabs/store";
import { remoteConnections } from "../tabs/kinds";

export interface MenuItem {
  label?: string;
  keys?: string | null;
  checked?: boolean;
  disabled?: boolean;
  danger?: boolean;
  separator?: boolean;
  header?: { title: string; lines: string[] };
  submenu?: MenuItem[];
  hidden?: boolean;
  run?: () => void;
  /** Made for an id that is not registered: the main menu drops it. */
  unregistered?: boolean;
}

export interface ContextMenuState {
  x: number;
  y: number;
  items: MenuItem[];
}

export const contextMenu = shallowRef<ContextMenuState | null>(null);

/** Drops hidden items, leading and doubled separators (in submenus too) and trailing ones. */
export function cleanMenuItems(items: readonly MenuItem[]): MenuItem[] {
  const out: MenuItem[] = [];
  for (const item of items) {
    if (item.hidden) continue;
    if (item.separator && (out.length === 0 || out[out.length - 1].separator)) continue;
    out.push(item.submenu ? { ...item, submenu: cleanMenuItems(item.submenu) } : item);
  }
  while (out.length > 0 && out[out.length - 1].separator) out.pop();
  return out;
}

/** Opens the context menu at the pointer with the cleaned items. */
export function openContextMenu(event: MouseEvent, items: readonly MenuItem[]): void {
  if (event.cancelable) event.preventDefault();
  contextMenu.value = { x: event.clientX, y: event.clientY, items: cleanMenuItems(items) };
}

export function closeContextMenu(): void {
  contextMenu.value = null;
}

/** An item that runs a command: its title, its shortcut, dimmed while the command is disabled. */
export function commandMenuItem(id: string, args?: unknown, label?: string): MenuItem {
  const command = getCommand(id);
  return {
    label: label ?? command?.title() ?? id,
    keys: shortcutLabel(id),
    disabled: !isCommandEnabled(id),
    run: () => void runCommand(id, args),
    unregistered: command === undefined,
  };
}

const SEP: MenuItem = { separator: true };

/** The label of a recent file: the name, two blanks, an em dash, two blanks and where it is. */
export function recentFileLabel(entry: string): string {
  const remote = splitRemote(entry);
  const path = remote ? remote.path : entry;
  // A backslash is part of a Linux name; only a drive path splits at it.
  const parts = path.split(/^[A-Za-z]:\\/.test(path) ? /[\\/]/ : "/").filter((p) => p !== "");
  const name = parts.pop() ?? entry;
  let location = parts.length > 2 ? `…/${parts.slice(-2).join("/")}` : parts.join("/");
  if (remote) {
    const record = remoteConnections()?.record(remote.connection);
    location = `${record?.name || remote.connection}: ${location}`;
  }
  return location === "" ? name : `${name}  —  ${location}`;
}

export function recentFilesMenu(): MenuItem[] {
  const list = tabLists.recentFiles;
  if (list.length === 0) return [{ label: translate("menu.recentEmpty"), disabled: true }];
  return [
    ...list.slice(0, 12).map((path) => ({ label: recentFileLabel(path), run: () => void openPath(path) })),
    SEP,
    { label: translate("menu.recentClear"), run: () => (tabLists.recentFiles = []) },
  ];
}

type Entry = string | MenuItem;

function items(entries: readonly Entry[]): MenuItem[] {
  // Unregistered ids go first, then the separators are tidied.
  const made = entries.map((e) => (typeof e === "string" ? (e === "—" ? SEP : commandMenuItem(e)) : e)).filter((i) => !i.unregistered);
  return cleanMenuItems(made);
}

function checked(item: MenuItem, on: boolean): MenuItem {
  return { ...item, checked: on };
}

function textWraps(): boolean {
  const tab = activeTab();
  if (tab?.kind === "text") return tab.doc.wrap ?? currentSettings.value.word_wrap === true;
  return currentSettings.value.word_wrap === true;
}

const LAYOUT_LABELS: [string, string][] = [
  ["1", "menu.layout.1"],
  ["2", "menu.layout.2"],
  ["3", "menu.layout.3"],
  ["4", "menu.layout.4"],
  ["grid", "menu.layout.grid"],
  ["rows2", "menu.layout.rows2"],
  ["rows3", "menu.layout.rows3"],
];

/** The title bar's dropdown: the ten menus as submenus (a menu left empty by this build is dropped). */
export function mainMenu(): MenuItem[] {
  const ws = workbenchState;
  const left = (id: string) => ws.leftTool === id && !ws.focusMode;
  const bottom = (id: string) => ws.bottomTool === id && !ws.focusMode;
  const tool = (command: string, on: boolean) => checked(commandMenuItem(command), on);
  const layout: MenuItem = {
    label: translate("menu.layout"),
    submenu: getCommand("view.layout")
      ? LAYOUT_LABELS.map(([arg, key]) => ({ ...commandMenuItem("view.layout", arg, translate(key)), keys: null, checked: ws.layout === arg }))
      : [],
  };
  const theme: MenuItem = {
    label: translate("menu.theme"),
    submenu: allThemes().map((t) => ({ label: t.name, checked: currentSettings.value.theme === t.name, run: () => setSetting("theme", t.name) })),
  };
  const recent: MenuItem = { label: translate("menu.recent"), submenu: recentFilesMenu() };
  const menus: [string, Entry[]][] = [
    [
      "menu.file",
      ["file.new", "file.open", recent, "file.openFolder", "project.addFolder", "project.consult", "project.open", "project.switch",
        "project.saveAs", "project.close", "window.new", "—", "file.save", "file.saveAs", "file.saveAll", "file.reloadFromDisk",
        "file.localHistory", "file.reopenLarge", "file.reopenNormal", "file.exportRange", "—", "tabs.close", "tabs.reopenClosed", "—",
        "app.settings", "app.keybindings", "app.settingsFile", "app.packages", "app.importSublime", "app.associations", "—", "app.exit"],
    ],
    [
      "menu.edit",
      ["editor.undo", "editor.redo", "—", "editor.selectAll", "—", "editor.duplicate", "editor.deleteLine", "editor.joinLines",
        "editor.moveLineUp", "editor.moveLineDown", "—", "editor.commentLine", "editor.commentBlock", "editor.toggleCase",
        "editor.autoIndent", "editor.format", "—", "editor.fold", "editor.unfold", "editor.foldAll", "editor.unfoldAll"],
    ],
    [
      "menu.selection",
      ["editor.extendSelection", "editor.shrinkSelection", "—", "editor.addNextOccurrence", "editor.unselectOccurrence",
        "editor.selectAllOccurrences", "—", "editor.splitSelectionIntoLines", "editor.cloneCaretAbove", "editor.cloneCaretBelow", "—",
        "editor.numberSelections", "editor.numberSelectionsAsk"],
    ],
    ["menu.find", ["find.open", "find.openReplace", "find.next", "find.previous", "find.wordAtCaret", "—", "find.replaceAll", "—", "find.inFiles", "find.replaceInFiles"]],
    [
      "menu.view",
      [tool("view.toggleFocusMode", ws.focusMode), "—", tool("view.toolProject", left("project")), tool("view.toolStructure", left("structure")),
        tool("view.toolProjects", left("projects")), tool("view.toolTerminal", bottom("terminal")), tool("view.toolProblems", bottom("problems")),
        tool("view.toolGit", bottom("git")), tool("view.toolAnalysis", bottom("analysis")), "—", tool("view.toggleWordWrap", textWraps()),
        "view.zoomIn", "view.zoomOut", "view.zoomReset", "—", ...(layout.submenu!.length ? [layout] : []), theme],
    ],
    [
      "menu.zova",
      ["zova.gotoDefinition", "zova.quickDoc", "zova.parameterInfo", "—", "zova.findUsages", "zova.rename", "zova.renamePhp", "—",
        "navigate.gotoClass", "navigate.gotoSymbol", "—", "zova.nextProblem", "zova.previousProblem", "—", "zova.restartServers", "app.packages"],
    ],
    [
      "menu.compare",
      ["compare.files", "compare.withFile", "compare.withSaved", "compare.withClipboard", "compare.withHead", "compare.folders", "—",
        tool("compare.syncGroups", groupsSynced.value), "—", "compare.next", "compare.previous", "compare.copyToRight", "compare.copyToLeft"],
    ],
    [
      "menu.git",
      ["git.commit", "git.push", "git.pull", "git.fetch", "—", "git.branches", "git.history", "git.fileHistory", "compare.withHead", "—",
        tool("view.toolGit", bottom("git"))],
    ],
    [
      "menu.navigate",
      [{ ...commandMenuItem("navigate.searchEverywhere"), keys: "Shift Shift" }, "navigate.gotoFile", "navigate.findAction",
        "navigate.recentFiles", "navigate.recentLocations", "—", "navigate.gotoLine", "navigate.fileStructure", "—", "navigate.back",
        "navigate.forward", "tabs.next", "tabs.previous", "tabs.switcher"],
    ],
    ["menu.help", ["help.about", "help.whatsNew", "help.diagnostics", "help.checkUpdates", "—", "help.contact"]],
  ];
  return menus.map(([key, entries]) => ({ label: translate(key), submenu: items(entries) })).filter((m) => m.submenu.length > 0);
}

/**
 * The operations the workbench runs itself: tabs, palette modes, layout and tool
 * windows, zoom, themes, word wrap, diagnostics and the window's own buttons.
 */
import { getCurrentWindow, getVersion, isFramework } from "../../framework";
import { backend } from "../../platform/backend";
import { showDialog, showToast } from "../../platform/dialogs/service";
import { adjustZoom, currentSettings, setSetting, settingsPath } from "../../platform/settings";
import { builtInThemes } from "../../platform/themes";
import { formatBytes, translate } from "../../platform/texts";
import { openPalette } from "../palette/state";
import { paletteSources } from "../palette/sources";
import {
  focusEditor,
  hideToolWindow,
  setLayout,
  toggleBottomFullScreen,
  toggleBottomMaximized,
  toggleDistractionFree,
  toggleFocusMode,
  toggleFullScreen,
  toggleTool,
} from "../layout";
import { largeActions, workbenchState } from "../state";
import { knownTool, toolPanels } from "../tools";
import { documentFactoryOrNull, hasTabKind, tabKind } from "../tabs/kinds";
import { openPath, openPaths, newUntitledTab, reopenClosedTab, reopenInMode } from "../tabs/open";
import { activeEditor, activeTab, activeTextTab, allTabs, closeTab, cycleTab, goLocation, remoteTabPath, setWrap, tabPath } from "../tabs/store";
import { THEME_COMMAND_PREFIX } from "./table";
import type { Operation } from "./operations";

export interface OwnCommand extends Operation {
  /** Whether the operation can run in this build now (its parts are there). */
  available?(): boolean;
}

/** Whether the code editor's documents are in: without them texts show read-only. */
export const editorDocuments = () => documentFactoryOrNull() !== null;

const hasTab = () => activeTab() !== null;
const bottomShown = () => workbenchState.bottomTool !== null;

function saveable(): boolean {
  return hasTabKind("text") && tabKind("text")?.save !== undefined;
}

/** Quits instead of hiding to the tray: the close sequence sees the flag. */
export const quitting = { value: false };

export async function exitApp(): Promise<void> {
  if (!isFramework()) return;
  quitting.value = true;
  await getCurrentWindow().close();
}

async function diagnostics(): Promise<void> {
  const [core, large] = await Promise.all([
    backend.processMemoryMb().catch(() => null),
    backend.largeMemory().catch(() => null) as Promise<unknown>,
  ]);
  const tabs = allTabs();
  const loaded = tabs.filter((t) => t.kind === "text" && t.doc.loaded).length;
  const report = (large ?? {}) as { budget?: number; files?: { path?: string; inUse?: number; budget?: number }[] };
  const lines = [
    translate("diag.core", { mb: typeof core === "number" ? formatBytes(core * 1048576) : "?" }),
    translate("diag.tabs", { n: tabs.length, loaded }),
    translate("diag.budget", { mb: formatBytes(typeof report.budget === "number" ? report.budget : 0) }),
    ...(Array.isArray(report.files) ? report.files : []).map((f) =>
      translate("diag.file", {
        name: (f.path ?? "").split(/[\\/]/).pop(),
        used: formatBytes(f.inUse ?? 0),
        budget: formatBytes(f.budget ?? 0),
      }),
    ),
  ];
  await showDialog(translate("cmd.help.diagnostics"), lines.join("\n"), [{ id: "ok", label: translate("dialog.ok"), primary: true }], "ok");
}

async function copyPath(): Promise<void> {
  const tab = activeTab();
  const path = tab ? tabPath(tab) : null;
  if (path === null) return;
  await backend.clipboardSetText(path);
  showToast(translate("notice.pathCopied"));
}

async function contact(): Promise<void> {
  const version = isFramework() ? await getVersion().catch(() => "") : "";
  await backend.openUrl(`https://kivcode.io/contact?v=${encodeURIComponent(version)}`);
}

function toggleWordWrap(): void {
  const tab = activeTab();
  if (tab?.kind === "large") {
    const view = largeActions.get(tab.id);
    if (view?.supports("view.toggleWordWrap")) {
      view.act("view.toggleWordWrap");
      return;
    }
  }
  if (tab?.kind === "text") {
    setWrap(tab, !(tab.doc.wrap ?? currentSettings.value.word_wrap === true));
    return;
  }
  setSetting("word_wrap", currentSettings.value.word_wrap !== true);
}

function toolCommand(id: string): OwnCommand {
  const tool = knownTool(id)!;
  return {
    available: () => toolPanels.has(id),
    run: () => toggleTool(tool.side, id),
  };
}

/** The workbench's own operations by command id. */
export const ownCommands: Record<string, OwnCommand> = {
  "file.new": { available: editorDocuments, run: () => void newUntitledTab() },
  "file.open": {
    available: isFramework,
    run: async () => openPaths(await backend.pickFiles(translate("dialog.openFile"))),
  },
  "file.saveAll": {
    available: saveable,
    run: async () => {
      const kind = tabKind("text");
      for (const group of workbenchState.groups) {
        for (const tab of [...group.tabs]) {
          if (!tab.dirty) continue;
          if (tab.kind === "text" && tab.doc.path === null && !tab.doc.remote) continue;
          if (tab.kind === "text") await kind?.save?.(tab);
          else await tabKind(tab.kind)?.save?.(tab);
        }
      }
    },
  },
  "file.copyPath": { enabled: () => { const t = activeTab(); return t !== null && tabPath(t) !== null; }, run: copyPath },
  "tabs.close": { enabled: hasTab, run: () => { const t = activeTab(); if (t) return closeTab(t.id); } },
  "file.reopenLarge": {
    available: () => hasTabKind("large"),
    enabled: () => { const t = activeTab(); return t?.kind === "text" && t.doc.path !== null && !t.doc.remote; },
    run: () => { const t = activeTab(); if (t) return reopenInMode(t, "large"); },
  },
  "file.reopenNormal": {
    available: () => hasTabKind("large"),
    enabled: () => activeTab()?.kind === "large",
    run: () => { const t = activeTab(); if (t) return reopenInMode(t, "normal"); },
  },
  "tabs.reopenClosed": { run: reopenClosedTab },
  "tabs.next": { run: () => cycleTab(1) },
  "tabs.previous": { run: () => cycleTab(-1) },
  "tabs.switcher": { run: () => openPalette("switcher", 1) },
  "tabs.switcherBack": { run: () => openPalette("switcher", -1) },
  "tabs.list": { run: () => openPalette("tabs") },
  "app.settingsFile": {
    available: editorDocuments,
    run: async () => {
      const path = settingsPath.value;
      if (path) await openPath(path);
    },
  },
  "app.exit": { available: isFramework, run: exitApp },
  "navigate.searchEverywhere": { run: () => openPalette("everywhere") },
  "navigate.gotoFile": { run: () => openPalette("files") },
  "navigate.findAction": { run: () => openPalette("actions") },
  "navigate.recentFiles": { run: () => openPalette("recent") },
  "navigate.recentLocations": { run: () => openPalette("locations") },
  "navigate.gotoLine": { available: () => !!paletteSources.gotoLine, enabled: () => activeEditor() !== null, run: () => openPalette("gotoLine") },
  "navigate.fileStructure": {
    available: () => !!paletteSources.structure,
    enabled: () => activeEditor() !== null && activeTextTab() !== null,
    run: () => openPalette("structure"),
  },
  "navigate.gotoClass": { available: () => !!paletteSources.symbols, run: () => openPalette("classes") },
  "navigate.gotoSymbol": { available: () => !!paletteSources.symbols, run: () => openPalette("symbols") },
  "navigate.bookmarks": { available: () => !!paletteSources.bookmarks, run: () => openPalette("bookmarks") },
  "editor.pasteFromHistory": { available: () => !!paletteSources.paste, enabled: () => activeEditor() !== null, run: () => openPalette("paste") },
  "project.switch": { available: () => !!paletteSources.projects, run: () => openPalette("projects") },
  "navigate.back": { run: () => goLocation(-1) },
  "navigate.forward": { run: () => goLocation(1) },
  "view.fullScreen": { available: isFramework, run: toggleFullScreen },
  "view.distractionFree": { run: toggleDistractionFree },
  "view.maximizeBottom": { enabled: bottomShown, run: toggleBottomMaximized },
  "view.bottomFullScreen": { enabled: bottomShown, run: toggleBottomFullScreen },
  "view.toggleFocusMode": { run: toggleFocusMode },
  "view.toolProject": toolCommand("project"),
  "view.toolStructure": toolCommand("structure"),
  "view.toolProjects": toolCommand("projects"),
  "view.toolConnections": toolCommand("connections"),
  "view.toolBatches": toolCommand("batches"),
  "view.toolProblems": toolCommand("problems"),
  "view.toolGit": toolCommand("git"),
  "view.toolFind": toolCommand("find"),
  "view.hideToolWindow": { run: hideToolWindow },
  "view.focusEditor": { run: focusEditor },
  "view.zoomIn": { run: () => adjustZoom("editor", 1) },
  "view.zoomOut": { run: () => adjustZoom("editor", -1) },
  "view.zoomReset": { run: () => adjustZoom("editor") },
  "view.toggleWordWrap": { run: toggleWordWrap },
  "view.layout": { run: (args) => setLayout(args) },
  "help.diagnostics": { run: diagnostics },
  "help.contact": { run: contact },
};

/** One record per built-in theme, in the built-in order. */
export function themeCommands(): { id: string; run: () => void }[] {
  return builtInThemes.map((theme) => ({ id: `${THEME_COMMAND_PREFIX}${theme.name}`, run: () => setSetting("theme", theme.name) }));
}

export { remoteTabPath };

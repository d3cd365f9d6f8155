/**
 * The terminal feature: the bottom tool "terminal" with its tab bar, the `terminal.*` and
 * `view.toolTerminal` commands, the persistent-terminals dialog, dropped paths, the window
 * session's "terminals" part, and the service operations other features type through.
 */
import { createApp, watch } from "vue";
import "./terminal.css";
import { pageAsleep } from "../../platform/power";
import {
  activeTab,
  bottomHooks,
  modalSurfaces,
  provideCommand,
  remoteConnections,
  scheduleSessionSave,
  seams,
  tabPath,
  workbenchState,
} from "../../workbench";
import {
  activeHasMarks,
  batchBar,
  batchHooks,
  clearTerminal,
  closeTerminal,
  copyActiveSelection,
  copyLastOutput,
  cycleTerminals,
  cyclePanes,
  jumpActive,
  liveConnectionsChanged,
  newTerminal,
  openFind,
  openServerTerminal,
  openTerminalIn,
  pasteIntoActive,
  profileMenu,
  renameTerminal,
  reportInUse,
  restartTerminal,
  restoreTerminals,
  selectAllActive,
  showTerminal,
  splitTerminal,
  terminalSnapshot,
  toggleTerminalPanel,
  typeDroppedPaths,
  unsplitTerminal,
  type NewTerminalOptions,
} from "./panel";
import { activeTerminal, panelState, persistentDialog, terminalFind, terminals } from "./state";
import * as views from "./view/terminalView";
import * as panel from "./panel";
import { applySettingsToViews, focusTerminalView } from "./view/terminalView";
import { internalsOf } from "../../framework/core";
import "./persistent";
import { terminalFeatureLoaded } from "./loaded";

const hasTab = () => terminals.length > 0;
const inGroup = () => activeTerminal()?.group != null;

function activeFile(): string | null {
  const tab = activeTab();
  const path = tab ? tabPath(tab) : null;
  return path && !path.startsWith("ssh://") ? path : null;
}

function argObject(args: unknown): Record<string, unknown> {
  return typeof args === "object" && args !== null && !Array.isArray(args) ? (args as Record<string, unknown>) : {};
}

provideCommand("view.toolTerminal", { run: toggleTerminalPanel });
provideCommand("terminal.new", { run: (args) => newTerminal(argObject(args) as NewTerminalOptions) });
provideCommand("terminal.newWithProfile", { run: () => profileMenu(window.innerWidth / 2, window.innerHeight / 2) });
provideCommand("terminal.openHere", {
  run: (args) => {
    const a = argObject(args);
    if (typeof a.path === "string" && a.path !== "") return openTerminalIn(a.path, a.isDir === true);
  },
});
provideCommand("terminal.openInFileFolder", {
  run: () => {
    const path = activeFile();
    if (path) return openTerminalIn(path, false);
  },
  enabled: () => activeFile() !== null,
});
provideCommand("terminal.openRemote", {
  run: (args) => {
    const a = argObject(args);
    if (typeof a.connection === "string") return openServerTerminal(a.connection, typeof a.path === "string" && a.path !== "" ? a.path : null);
  },
});
provideCommand("terminal.close", { run: () => closeTerminal(), enabled: hasTab });
provideCommand("terminal.rename", { run: () => renameTerminal(), enabled: hasTab });
provideCommand("terminal.restart", { run: () => restartTerminal(), enabled: hasTab });
provideCommand("terminal.clear", { run: () => clearTerminal(), enabled: hasTab });
provideCommand("terminal.batch", {
  run: () => {
    const key = panelState.activeKey;
    if (key !== null) batchHooks.open?.(key);
  },
  enabled: () => activeTerminal()?.status === "running",
});
provideCommand("terminal.find", { run: openFind, enabled: hasTab });
provideCommand("terminal.copy", { run: copyActiveSelection });
provideCommand("terminal.paste", { run: pasteIntoActive });
provideCommand("terminal.selectAll", { run: selectAllActive });
provideCommand("terminal.next", { run: () => cycleTerminals(1) });
provideCommand("terminal.previous", { run: () => cycleTerminals(-1) });
provideCommand("terminal.split", { run: () => splitTerminal(), enabled: hasTab });
provideCommand("terminal.unsplit", { run: () => unsplitTerminal(), enabled: inGroup });
provideCommand("terminal.focusNextPane", { run: () => cyclePanes(1), enabled: inGroup });
provideCommand("terminal.focusPreviousPane", { run: () => cyclePanes(-1), enabled: inGroup });
provideCommand("terminal.previousCommand", { run: () => jumpActive(-1), enabled: activeHasMarks });
provideCommand("terminal.nextCommand", { run: () => jumpActive(1), enabled: activeHasMarks });
provideCommand("terminal.copyLastOutput", { run: () => copyLastOutput(), enabled: hasTab });

// The maximised bottom panel changed: the active terminal keeps the focus.
const afterBottom = bottomHooks.afterChange;
bottomHooks.afterChange = () => {
  afterBottom();
  const key = panelState.activeKey;
  if (workbenchState.bottomTool === "terminal" && key !== null) focusTerminalView(key);
};

// Paths dropped from the desktop onto the panel are typed into the pane under them.
const dropElsewhere = seams.dropPaths;
seams.dropPaths = (paths, x, y) => {
  const el = document.elementFromPoint(x, y);
  if (!el?.closest(".terminal-panel")) return dropElsewhere(paths, x, y);
  const pane = el.closest<HTMLElement>("[data-terminal-pane]");
  const key = pane ? Number(pane.dataset.terminalPane) : panelState.activeKey;
  if (key !== null) void typeDroppedPaths(key, paths);
};

// A new tab, a changed folder or title is written with the session, as tab changes are.
watch(
  () => JSON.stringify(terminalSnapshot()),
  () => scheduleSessionSave(),
);

// Each view follows the settings itself (it joins their path when it is made); asleep, none blinks.
watch(pageAsleep, applySettingsToViews);

// Server tabs follow their connections once the connections store is there.
let liveWatched = false;
function watchConnections(): void {
  const c = remoteConnections();
  if (liveWatched || !c?.onLiveChange) return;
  liveWatched = true;
  c.onLiveChange(liveConnectionsChanged);
  reportInUse();
}
watch(
  () => terminals.length,
  () => watchConnections(),
);

// The persistent-terminals dialog lives while its state is set.
let dialogApp: ReturnType<typeof createApp> | null = null;
let dialogHost: HTMLElement | null = null;
watch(persistentDialog, async (state) => {
  dialogApp?.unmount();
  dialogHost?.remove();
  dialogApp = null;
  dialogHost = null;
  modalSurfaces.delete("persistent-terminals");
  if (!state) return;
  const view = (await import("./PersistentTerminals.vue")).default;
  if (persistentDialog.value !== state) return;
  modalSurfaces.add("persistent-terminals");
  dialogHost = document.createElement("div");
  document.body.appendChild(dialogHost);
  dialogApp = createApp(view);
  dialogApp.mount(dialogHost);
});

// Under automation, what end-to-end tests read and drive.
if (internalsOf()?.automation) {
  const received = new Map<number, Uint8Array[]>();
  const text = (key: number) => {
    const view = views.terminalViews.get(key);
    if (!view) return null;
    const b = view.term.buffer.active;
    const lines: string[] = [];
    for (let y = 0; y < b.length; y++) lines.push(b.getLine(y)?.translateToString(true) ?? "");
    return lines.join("\n");
  };
  (window as unknown as { __KIV_TERMINAL__: unknown }).__KIV_TERMINAL__ = {
    terminals,
    panelState,
    persistentDialog,
    terminalFind,
    text,
    views,
    panel,
    snapshot: terminalSnapshot,
    restore: restoreTerminals,
    /** Starts keeping every byte that reaches the views; `take` answers and forgets them. */
    record() {
      received.clear();
      views.setOutputTap((key, bytes) => {
        const list = received.get(key) ?? [];
        list.push(bytes.slice());
        received.set(key, list);
      });
    },
    take(key: number) {
      const list = received.get(key) ?? [];
      received.delete(key);
      const out = new Uint8Array(list.reduce((n, b) => n + b.length, 0));
      let at = 0;
      for (const b of list) {
        out.set(b, at);
        at += b.length;
      }
      return out;
    },
  };
}

terminalFeatureLoaded({ terminalSnapshot });

/** The batch feature's bar and the opener behind `terminal.batch`; the session's part (in `entry.ts`). */
export { batchBar, batchHooks, newTerminal, showTerminal, restoreTerminals, terminalSnapshot };

const pause = (ms: number) => new Promise((r) => setTimeout(r, ms));
/**
 * Opens a terminal in a folder (local, or `remote` on a server), waits until its shell runs
 * and types the line with a carriage return: how other features hand a command to a terminal.
 */
export async function typeInNewTerminal(place: { remote: string | null; cwd: string }, line: string): Promise<void> {
  const tab = await newTerminal(place.remote ? { remote: place.remote, cwd: place.cwd, show: true, focus: true } : { cwd: place.cwd, show: true, focus: true });
  for (let i = 0; i < 60; i++) {
    if (terminals.find((t) => t.key === tab.key)?.status === "running") break;
    await pause(200);
  }
  await pause(500);
  views.typeInto(tab.key, `${line}\r`);
}
export { dialectOf, shellNameOf, shellUnknownHere, isShown, closeTerminal } from "./panel";
export { cleanPersistentName, newPersistentName, tabTitle } from "./model";
export type { TerminalTab } from "./model";
export { activeTerminal, terminals } from "./state";
export {
  hasTerminalView,
  typeInto,
  typeAndFocus,
  submitLine,
  writeNote,
  terminalTail,
  cursorLine,
  markCursor,
  textBeforePrompt,
  textBetween,
  commandText,
  outputSeq,
  shellExit,
  atMarkedContinuation,
  continuationMarks,
  clearShellExit,
  onTerminalOutput,
  commandCount,
  onTerminalResize,
  copyToClipboard,
} from "./view/terminalView";
export { showLocalPersistent, showRemotePersistent, openPersistentTerminal, endPersistentTerminal } from "./persistent";
export { fetchProfiles, profileLabel } from "./profiles";
export { terminalOptions } from "./view/options";
export type { ProfileList } from "./profiles";

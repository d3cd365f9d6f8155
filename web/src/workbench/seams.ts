/**
 * Where the parts that come after the boot plug into it: the window session, tabs and
 * documents, key bindings, projects, language servers, the tray, sync and the rest. Each
 * field starts as "nothing there yet"; a feature's `index.ts` replaces the ones it serves.
 */
import type { LaunchBatch, LaunchItem } from "../platform/backend";
import { workbenchState } from "./state";

export interface ClosingTab {
  id: string;
  title: string;
}

export interface Seams {
  /** Restores the window session from the session read of the boot; the boot waits for it. */
  restoreSession(read: Promise<unknown>): Promise<void>;
  /** Saves the window session at once (close sequence, page unload). */
  saveSessionNow(): Promise<void>;
  /** Asks for a session save after the boot, `delay` ms from now (2,000 by default). */
  scheduleSessionSave(delay?: number): void;
  /** Hands a text change to the backend's unsaved-text store as it is made (batched). */
  keepEdits(): void;
  /** The local root folders open in this window. */
  rootFolders(): string[];
  /** Records a root folder in the recent projects list. */
  recordRecentProject(folder: string): Promise<void>;
  /** Opens a folder or project file in this window, replacing its project (a window reopened from the list). */
  openProjectHere(path: string): Promise<boolean>;
  /** Opens a file item in a tab; resolves with the tab's id, or null when nothing opened. */
  openFileItem(item: LaunchItem, search: string | null, benchScroll: boolean): Promise<string | null>;
  /** Opens a folder item as a root folder of the window. */
  openFolderItem(item: LaunchItem, first: boolean): Promise<void>;
  /** Opens the compare view of two paths ("cli" launches with --diff). */
  compareItems(left: LaunchItem, right: LaunchItem): Promise<void>;
  /** Whether the tab of that id is still open. */
  tabOpen(id: string): boolean;
  /** Hands the user's key bindings (objects with a text `command`) to the key-binding layer. */
  setUserKeybindings(bindings: Record<string, unknown>[]): void;
  /** Checks the open files for changes made outside the editor. */
  checkOutsideChanges(): Promise<void>;
  /** Refreshes what depends on changed paths (tree nodes, code-intelligence caches). */
  pathsChanged(paths: string[]): void;
  /** Dropped desktop paths at a position in the page's pixels. */
  dropPaths(paths: string[], x: number, y: number): void;
  /** The dirty tabs (close question), and saving one of them (true when saved). */
  dirtyTabs(): ClosingTab[];
  saveTab(id: string): Promise<boolean>;
  /** Resolves once every language server has shut down. */
  stopLanguageServers(): Promise<void>;
  /** Installs an update that waits for the last window to close. */
  installPendingUpdate(): Promise<void>;
  /** Whether the tray takes this window's close request (hide instead of close). */
  trayTakesClose(): Promise<boolean>;
  /** Whether a view of another part (an SSH prompt, a dialog of its own) is modal now. */
  modalOpen(): boolean;
}

const nothing = async () => {};

export const seams: Seams = {
  restoreSession: nothing,
  saveSessionNow: nothing,
  scheduleSessionSave: () => {},
  keepEdits: () => {},
  rootFolders: () => workbenchState.folders.filter((f) => !f.startsWith("ssh://")),
  recordRecentProject: nothing,
  openProjectHere: async () => false,
  openFileItem: async () => null,
  // Until the projects part asks where to open it: the folder joins the window's roots.
  openFolderItem: async (item) => {
    if (!workbenchState.folders.includes(item.path)) workbenchState.folders = [...workbenchState.folders, item.path];
  },
  compareItems: nothing,
  tabOpen: () => false,
  setUserKeybindings: () => {},
  checkOutsideChanges: nothing,
  pathsChanged: () => {},
  dropPaths: () => {},
  dirtyTabs: () => [],
  saveTab: async () => true,
  stopLanguageServers: nothing,
  installPendingUpdate: nothing,
  trayTakesClose: async () => false,
  modalOpen: () => false,
};

/** Work started at mount without waiting (the agent bridge, the tray wiring). */
export const mountStarters: (() => Promise<unknown> | void)[] = [];
/** Work started once the window is shown (update checks, packages, themes, remote control, ...). */
export const afterBootTasks: (() => Promise<unknown> | void)[] = [];
/** Handlers of settings sync: each gets the names of the groups just applied. */
export const syncAppliedHandlers: ((groups: string[]) => Promise<unknown> | void)[] = [];
/** Called with every document saved locally: {path, text}. */
export const savedDocumentHandlers: ((doc: { path: string; text: string }) => Promise<unknown> | void)[] = [];

/** Whether launch arguments can be handled: something opens files. */
export let launchHandled = false;
export function setLaunchHandled(on: boolean): void {
  launchHandled = on;
}

export type { LaunchBatch };

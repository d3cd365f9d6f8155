/**
 * What a window shows: the layout, the editor groups and their tabs, the tool windows,
 * and the lists kept beside them (use order, closed tabs, recent files, locations).
 */
import { reactive, shallowReactive, shallowRef } from "vue";
import type { EditorGroup, Tab } from "./tabs/types";

export type Layout = "1" | "2" | "3" | "4" | "grid" | "rows2" | "rows3";
export const LAYOUTS: readonly Layout[] = ["1", "2", "3", "4", "grid", "rows2", "rows3"];

export interface WorkbenchState {
  groups: EditorGroup[];
  activeGroup: number;
  layout: Layout;
  sizes: number[];
  focusMode: boolean;
  distractionFree: boolean;
  bottomMaximized: boolean;
  leftTool: string | null;
  bottomTool: string | null;
  leftWidth: number;
  bottomHeight: number;
  /** The window's project root folders (local or "ssh://" paths). */
  folders: string[];
}

let counter = 0;
/** The next in-page identifier with its prefix ("g" groups, "t" text, "l" large, "c" compare tabs). */
export function nextId(prefix: "g" | "t" | "l" | "c"): string {
  counter += 1;
  return `${prefix}${counter}`;
}

export function newGroup(): EditorGroup {
  return { id: nextId("g"), tabs: [], activeId: null, version: 0 };
}

export const workbenchState: WorkbenchState = reactive({
  groups: [newGroup()],
  activeGroup: 0,
  layout: "1",
  sizes: [1],
  focusMode: false,
  distractionFree: false,
  bottomMaximized: false,
  leftTool: "project",
  bottomTool: null,
  leftWidth: 300,
  bottomHeight: 240,
  folders: [],
}) as WorkbenchState;

export interface ClosedTab {
  path: string;
  group: number;
}

export interface LocationEntry {
  tabId: string;
  path: string | null;
  pos: number;
}

/** The lists kept beside the groups. */
export const tabLists = reactive({
  /** Tab ids, most recently activated first. */
  useOrder: [] as string[],
  closed: [] as ClosedTab[],
  /** Most recent first, no duplicates, at most 50. */
  recentFiles: [] as string[],
  untitledCounter: 0,
  /** Raising it asks the active group's pane to focus its editor. */
  focusTick: 0,
  /** The tab last activated with the keyboard focus asked for, until its editor took it (a view that is still loading takes it once shown). */
  focusTab: null as string | null,
  pendingReveal: null as { tabId: string; line: number; col: number } | null,
  locations: [] as LocationEntry[],
  locationIndex: -1,
  /** Tab ids marked with Ctrl+click (at most two). */
  marked: [] as string[],
});

/** The single code editor of each group, by group id; opaque to the workbench. */
export const groupEditors = shallowReactive(new Map<string, unknown>());

/** What a large-file view offers for its tab. */
export interface LargeActions {
  supports(commandId: string): boolean;
  act(commandId: string): void;
  reveal(line: number, col: number): void;
  saveRange?(): void;
  /** Moves the view to a byte offset and puts the cursor there. */
  revealOffset?(offset: number): void;
  /** Asks for a file (named after the file with "-" and `name` before its extension) and writes the bytes there. */
  saveByteRange?(start: number, end: number, name: string): void;
  /** Reads the document again after its session changed from outside the view (Replace all in files). */
  refresh?(): void;
}

export const largeSaveHandlers = new Map<string, () => Promise<boolean>>();
export const largeActions = shallowReactive(new Map<string, LargeActions>());
export const compareSaveHandlers = new Map<string, () => Promise<boolean>>();
/** Per compare tab, a getter of its focused editor. */
export const compareViews = shallowReactive(new Map<string, () => unknown>());

/** The open-state of the palette is kept here so context keys can read it. */
export const paletteOpen = shallowRef(false);

/** Whether the side tool window may grow past 800 pixels (a consulted project beside the tree). */
export const wideSideTool = shallowRef(false);

/** Whether groups are synchronised for comparing (the compare feature sets it). */
export const groupsSynced = shallowRef(false);

export type { Tab, EditorGroup };

/**
 * What features plug into the workbench: tab kinds and documents, command operations and
 * editing actions, tool panels, status items, context keys, and the tab and palette
 * operations they call. A feature's `index.ts` imports from here and from `platform/`.
 */
export type {
  Tab,
  TextTab,
  LargeTab,
  CompareTab,
  CompareSpec,
  LargeInfo,
  LargeViewState,
  EditorGroup,
  TabDocument,
  DocumentFormat,
  DocumentFactory,
  RemoteRef,
  OpenOptions,
  RestoredDocument,
} from "./tabs/types";
export {
  registerTabKind,
  tabKind,
  setDocumentFactory,
  setImageViewer,
  setRemoteConnections,
  remoteConnections,
} from "./tabs/kinds";
export type { TabKind, TabViewProps, MountMode, RemoteConnections } from "./tabs/kinds";
export {
  activeEditorGroup,
  activeTab,
  activeTextTab,
  activeEditor,
  allTabs,
  groupIndexOf,
  tabById,
  tabPath,
  remoteTabPath,
  remoteAddress,
  splitRemote,
  tabForPath,
  tabsByUse,
  activateTab,
  insertTab,
  closeTab,
  closeTabs,
  closeTabsUnder,
  cycleTab,
  moveTab,
  addRecentFile,
  retitleTab,
  renamePaths,
  recordLocation,
  quietLocations,
  goLocation,
  toggleReadOnlyOff,
  setInfoColumns,
  setWrap,
  connectionInUse,
  editorMayTakeFocus,
} from "./tabs/store";
export { tabExtras } from "./tabs/extras";
export { breadcrumbSources } from "./tabs/breadcrumbSources";
export type { CrumbSymbol } from "./tabs/breadcrumbSources";
export { providePaletteSources, paletteSources } from "./palette/sources";
export type { PaletteSources, StructureSymbol, WorkspaceSymbol, BookmarkEntry, RecentProject } from "./palette/sources";
export { setFileIcon, setSymbolIcon, fileIcon, symbolIcon } from "./icons";
export { registerOverlay, registerLazyOverlay, registerAside, registerTitleButton } from "./overlays";
export { contextMenu, openContextMenu, closeContextMenu, commandMenuItem, cleanMenuItems } from "./menus/menu";
export type { MenuItem } from "./menus/menu";
export { default as MenuList } from "./menus/MenuList.vue";
export { modalSurfaces } from "./wire";
export { modalSurface } from "./modal";
export type { ModalSurface } from "./modal";
export { projectLabel, recentProjects } from "./project";
export type { RecentProjectRecord, RecentProjectsStore } from "./project";
export { openPath, openPaths, newUntitledTab, openLargeTab, openCompareTab, reopenClosedTab, reopenInMode, largeRecovery } from "./tabs/open";
export {
  workbenchState,
  tabLists,
  groupEditors,
  largeActions,
  largeSaveHandlers,
  compareSaveHandlers,
  compareViews,
  groupsSynced,
  wideSideTool,
  nextId,
  LAYOUTS,
} from "./state";
export type { LargeActions, Layout } from "./state";
export { provideCommand, provideEditorActions, LARGE_FILE_COMMANDS } from "./commands/operations";
export type { Operation, EditorAction } from "./commands/operations";
export { lazyView, registerToolPanel, toolPanels, viewAfter } from "./tools";
export { default as ListPanel } from "./panel/ListPanel.vue";
export { default as VirtualRows } from "./panel/VirtualRows.vue";
export type { ToolPanel } from "./tools";
export { setLayout, toggleTool, showTool, setBottomMaximized, focusEditor, bottomHooks } from "./layout";
export { cursorStatus, countSelectedLines, registerStatusItem, setTextStatusServices } from "./status";
export type { StatusItem, TextStatusServices } from "./status";
export { openPalette, closePalette, pickWithPalette, paletteState } from "./palette/state";
export type { PaletteKind, PaletteState } from "./palette/state";
export { registerContextKey } from "../platform/keybindings";
export { ensureLoaded } from "./session/persist";
export { sessionParts } from "./session/record";
export type { SessionPart, SessionRecord } from "./session/record";
export { scheduleSessionSave, saveSession, sessionWritesDone } from "./session/session";
export { documentSaved } from "./saved";
export { windowKey, isMainWindow } from "./windowKey";
export { projectKey, readWindowList, writeWindowList, openWindow, setWindowTitle, windowTitle, PRODUCT } from "./windows";
export type { WindowListEntry } from "./windows";
export { registerDropTarget, findDropTarget, startPointerDrag, windowAtScreenPoint, dragRunning as dragging } from "./drag/pointerDrag";
export type { DragPayload, DropTarget, DropMatcher } from "./drag/pointerDrag";
export { seams, afterBootTasks, mountStarters, savedDocumentHandlers, syncAppliedHandlers } from "./seams";
export { exitApp, quitting } from "./commands/own";

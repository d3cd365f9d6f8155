/** The page side of the desktop framework: the only code of the interface that knows the transport. */
import { installRuntime } from "./runtime";

export { invoke, send, isFramework, currentWindowLabel, currentWebviewLabel } from "./core";
export type { InvokeArgs, InvokeOptions } from "./core";
export { Channel } from "./channel";
export { listen, once, emit, emitTo, WindowEvents } from "./event";
export type { Event, EventCallback, EventTarget, ListenOptions, UnlistenFn } from "./event";
export {
  WindowHandle,
  getCurrentWindow,
  getAllWindows,
  PhysicalSize,
  PhysicalPosition,
  LogicalSize,
  LogicalPosition,
  UserAttentionType,
  CloseRequestedEvent,
} from "./window";
export type { Color, DragDropEvent, Theme } from "./window";
export { open, save, pickFile, pickFiles, pickFolder, pickSavePath } from "./dialog";
export type { OpenDialogOptions, SaveDialogOptions } from "./dialog";
export { getVersion, getName, getIdentifier, restart, saveWindowState, StateFlags, homeDir, join, BaseDirectory } from "./app";
export { DRAG_REGION_ATTRIBUTE } from "./dragRegion";

// The receiver of the backend's pushes and the drag regions, once per page.
installRuntime();

/** What the framework's page library puts into a page that runs inside the framework. */
import * as app from "./app";
import { Channel } from "./channel";
import { internalsOf, invoke, isFramework, send } from "./core";
import * as dialog from "./dialog";
import { installDragRegions } from "./dragRegion";
import * as events from "./event";
import { receive, receiveStats } from "./ipc";
import * as windows from "./window";

declare global {
  interface Window {
    __KIV_IPC__?: { receive: typeof receive; stats: typeof receiveStats };
    /** The page library for WebDriver scripts; only under automation. */
    __KIV_FRAMEWORK__?: Record<string, unknown>;
  }
}

let installed = false;

export function installRuntime(win: Window = window): void {
  if (installed || !isFramework()) return;
  installed = true;
  Object.defineProperty(win, "__KIV_IPC__", {
    value: Object.freeze({ receive, stats: receiveStats }),
    writable: false,
    configurable: false,
  });
  installDragRegions(win);
  if (internalsOf()?.automation) {
    win.__KIV_FRAMEWORK__ = { invoke, send, Channel, ...events, ...windows, ...dialog, ...app, stats: receiveStats };
  }
}

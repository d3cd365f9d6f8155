/**
 * The reads a window starts as soon as its entry module loads, all at once; whoever
 * needs one awaits it later. None raises an unhandled failure when nobody does.
 */
import { backend } from "../platform/backend";
import type { ConfigFile, LaunchBatch } from "../platform/backend";
import { windowKey } from "./windowKey";

function kept<T>(promise: Promise<T>): Promise<T> {
  promise.catch(() => {});
  return promise;
}

/**
 * Loads the editor font's faces. Called once the boot's styles are in: before, the page has no
 * face of that name, and the load answers at once with nothing loaded.
 */
export function loadEditorFont(): Promise<unknown> {
  if (typeof document === "undefined" || !document.fonts) return Promise.resolve();
  return Promise.all([document.fonts.load("16px 'JetBrains Mono'"), document.fonts.load("bold 16px 'JetBrains Mono'")]);
}

export interface BootReads {
  settings: Promise<ConfigFile>;
  /** Sublime Text's preferences, which seed a first run's settings file: read beside it so that a first start waits for no second answer. */
  sublime: Promise<string | null>;
  keybindings: Promise<ConfigFile>;
  session: Promise<unknown>;
  launch: Promise<LaunchBatch | null>;
  memory: Promise<number>;
  font: Promise<unknown>;
}

/** The reads but the editor font's, which waits for the boot's styles (`loadEditorFont`). */
export function startBootReads(): Omit<BootReads, "font"> {
  return {
    settings: kept(backend.configRead("settings.json")),
    sublime: kept(backend.sublimePreferences()),
    keybindings: kept(backend.configRead("keybindings.json")),
    session: kept(backend.sessionRead(windowKey)),
    launch: kept(backend.openArgs()),
    memory: kept(backend.processMemoryMb()),
  };
}

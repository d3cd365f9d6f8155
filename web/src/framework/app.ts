/** The application's identity, process restart, window state and the two path operations. */
import { invoke } from "./core";

/** The program's version text. */
export function getVersion(): Promise<string> {
  return invoke("plugin:app|version");
}

export function getName(): Promise<string> {
  return invoke("plugin:app|name");
}

export function getIdentifier(): Promise<string> {
  return invoke("plugin:app|identifier");
}

/** Starts the program anew; this page goes with the old process. */
export function restart(): Promise<void> {
  return invoke("plugin:process|restart");
}

/** What `saveWindowState` keeps of each window. */
export enum StateFlags {
  SIZE = 1,
  POSITION = 2,
  MAXIMIZED = 4,
  VISIBLE = 8,
  DECORATIONS = 16,
  FULLSCREEN = 32,
  ALL = 63,
}

/** Keeps every window's geometry for the next start. */
export function saveWindowState(flags: number): Promise<void> {
  return invoke("plugin:window-state|save_window_state", { flags });
}

export enum BaseDirectory {
  Home = 21,
}

/** The user's home folder. */
export function homeDir(): Promise<string> {
  return invoke("plugin:path|resolve_directory", { directory: BaseDirectory.Home });
}

/** The paths joined; a later absolute path starts afresh. */
export function join(...paths: string[]): Promise<string> {
  return invoke("plugin:path|join", { paths });
}

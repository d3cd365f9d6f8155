/**
 * The windows of the program as a page sees them: the list of secondary windows that reopen at
 * the next start, new empty windows, the key of a project's window, the window title, and what
 * a window does at its start once its session is restored.
 */
import { getCurrentWindow, isFramework } from "../framework";
import { backend } from "../platform/backend";
import { provideCommand } from "./commands/operations";
import { seams } from "./seams";
import { workbenchState } from "./state";
import { isMainWindow, windowKey } from "./windowKey";

export const PRODUCT = "Kiv Zova";

export interface WindowListEntry {
  key: string;
  /** The project file or folder the window shows; empty for a new empty window. */
  project: string;
  title: string;
}

/** The stored list: only entries with a text key; a failed read is an empty list. */
export async function readWindowList(): Promise<WindowListEntry[]> {
  try {
    const list = (await backend.windowsRead()) as unknown;
    if (!Array.isArray(list)) return [];
    return list
      .filter((e): e is Record<string, unknown> => typeof e === "object" && e !== null && typeof (e as { key?: unknown }).key === "string")
      .map((e) => ({ key: e.key as string, project: typeof e.project === "string" ? e.project : "", title: typeof e.title === "string" ? e.title : PRODUCT }));
  } catch {
    return [];
  }
}

export async function writeWindowList(list: WindowListEntry[]): Promise<void> {
  await backend.windowsWrite(list).catch(() => {});
}

/**
 * The key of a project's window: "p-" and the FNV-1a hash of its path, so one project always
 * finds its window and its session. Paths are hashed as they are: Linux file names are
 * case-sensitive, and two folders differing only in case are two projects.
 */
export function projectKey(path: string): string {
  let h = 2166136261;
  for (let i = 0; i < path.length; i++) h = Math.imul(h ^ path.charCodeAt(i), 16777619) >>> 0;
  return `p-${h.toString(16)}`;
}

/** "name — Kiv Zova", or the product alone. */
export function windowTitle(name: string): string {
  return name ? `${name} — ${PRODUCT}` : PRODUCT;
}

/** Sets this window's title from its project's name. */
export function setWindowTitle(name: string): void {
  if (typeof document !== "undefined") document.title = windowTitle(name);
  if (isFramework())
    getCurrentWindow()
      .setTitle(windowTitle(name))
      .catch(() => {});
}

/** Opens a window by key (brought forward when it is open already). */
export function openWindow(key: string, name: string): Promise<unknown> {
  return backend.windowOpen(key, windowTitle(name === PRODUCT ? "" : name));
}

/** `window.new`: a new empty window, listed so that it comes back at the next start. */
export async function newWindow(now = Date.now()): Promise<void> {
  const key = `n-${now.toString(36)}`;
  const list = await readWindowList();
  list.push({ key, project: "", title: PRODUCT });
  await writeWindowList(list);
  await openWindow(key, "");
}

/**
 * After the session is restored: the main window opens every listed window, one after the other;
 * another window without folders opens the project its list entry names.
 */
export async function startWindows(): Promise<void> {
  if (!isFramework()) return;
  const list = await readWindowList();
  if (isMainWindow) {
    for (const entry of list) await openWindow(entry.key, entry.title).catch(() => {});
    return;
  }
  if (workbenchState.folders.length > 0) return;
  const own = list.find((e) => e.key === windowKey);
  if (own?.project) await seams.openProjectHere(own.project).catch(() => false);
}

export function registerWindowCommands(): void {
  provideCommand("window.new", { run: () => newWindow() });
}

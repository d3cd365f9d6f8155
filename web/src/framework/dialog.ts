/** The native open and save dialogs, and the pickers built on them. */
import { invoke } from "./core";

export interface OpenDialogOptions {
  multiple?: boolean;
  directory?: boolean;
  title?: string;
  defaultPath?: string;
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
}

/** A path, a list of paths (multiple), or null when cancelled. */
export function open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invoke("plugin:dialog|open", { options });
}

/** A path, or null when cancelled. */
export function save(options: SaveDialogOptions = {}): Promise<string | null> {
  return invoke("plugin:dialog|save", { options });
}

function single(value: unknown): string | null {
  return typeof value === "string" ? value : null;
}

/** One file, or null when nothing was chosen. */
export async function pickFile(title: string): Promise<string | null> {
  return single(await open({ title }));
}

/** Several files; a single path comes back as a list of one, nothing chosen as an empty list. */
export async function pickFiles(title: string): Promise<string[]> {
  const chosen: unknown = await open({ title, multiple: true });
  if (typeof chosen === "string") return [chosen];
  if (Array.isArray(chosen)) return chosen.filter((p): p is string => typeof p === "string");
  return [];
}

/** One folder, or null. */
export async function pickFolder(title: string): Promise<string | null> {
  return single(await open({ title, directory: true }));
}

/** A path to save to, starting at `defaultPath`, or null. */
export async function pickSavePath(title: string, defaultPath?: string): Promise<string | null> {
  return single(await save({ title, defaultPath }));
}

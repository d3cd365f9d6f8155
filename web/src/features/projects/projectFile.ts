/**
 * Project files (".kiv-code-project", JSON with comments): reading one with its folders resolved
 * against its own folder, writing one from a window's folders, and the settings a project may
 * lay over the user's.
 */
import { isPlainObject, parseJsonc } from "../../base/jsonc";
import { backend } from "../../platform/backend";
import { isMachineLocal } from "../../platform/settings";
import { translate } from "../../platform/texts";

export const PROJECT_EXTENSION = ".kiv-code-project";
const READ_LIMIT = 1024 * 1024;

export function isProjectFile(path: string): boolean {
  return path.toLowerCase().endsWith(PROJECT_EXTENSION);
}

/** The last name component of a path ("/" for the root). */
export function lastComponent(path: string): string {
  const parts = path.split(/[\\/]/).filter((p) => p !== "");
  return parts.pop() ?? (path.startsWith("/") ? "/" : path);
}

/** The file or folder name without the project extension (any case). */
export function withoutExtension(name: string): string {
  return isProjectFile(name) ? name.slice(0, name.length - PROJECT_EXTENSION.length) : name;
}

function folderOf(path: string): string {
  const at = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return at <= 0 ? (path.startsWith("/") ? "/" : ".") : path.slice(0, at);
}

export function isAbsolute(path: string): boolean {
  return path.startsWith("/") || path.startsWith("\\") || /^[A-Za-z]:[\\/]/.test(path);
}

/** A folder of a project file: absolute as written, else resolved part by part against `base`. */
export function resolveFolder(base: string, folder: string): string {
  if (isAbsolute(folder)) return folder;
  const parts = base.split("/").filter((p) => p !== "");
  for (const part of folder.split(/[\\/]/)) {
    if (part === "" || part === ".") continue;
    if (part === "..") parts.pop();
    else parts.push(part);
  }
  return `/${parts.join("/")}`;
}

/** A folder as a project file at `file` writes it: "." or a "/"-separated path inside its folder, else absolute. */
export function relativeFolder(file: string, folder: string): string {
  const base = folderOf(file);
  if (folder === base) return ".";
  const prefix = base.endsWith("/") ? base : `${base}/`;
  return folder.startsWith(prefix) ? folder.slice(prefix.length) : folder;
}

/**
 * Keys a project file may not set: what describes this computer, and what runs programs, routes
 * traffic or grants rights. A project folder may come from anyone; opening it must not change them.
 */
export function blockedProjectKey(key: string): boolean {
  return (
    isMachineLocal(key) ||
    ["node_path", "terminal_custom_profiles", "packages_source", "proxy"].includes(key) ||
    key.startsWith("agent_") ||
    key.startsWith("update_") ||
    key.startsWith("tray_") ||
    key.startsWith("associations_")
  );
}

/** The settings a project may set, and the names of those it may not (also inside "languages"). */
export function safeProjectSettings(settings: unknown): { settings: Record<string, unknown> | null; ignored: string[] } {
  if (!isPlainObject(settings)) return { settings: null, ignored: [] };
  const ignored = new Set<string>();
  const keep = (from: Record<string, unknown>) => {
    const out: Record<string, unknown> = {};
    for (const [key, value] of Object.entries(from)) {
      if (blockedProjectKey(key)) ignored.add(key);
      else out[key] = value;
    }
    return out;
  };
  const out = keep(settings);
  if (isPlainObject(out.languages)) {
    const languages: Record<string, unknown> = {};
    for (const [id, own] of Object.entries(out.languages)) languages[id] = isPlainObject(own) ? keep(own) : own;
    out.languages = languages;
  }
  return { settings: out, ignored: [...ignored].sort() };
}

export interface ProjectFile {
  path: string;
  /** The file's own name, else the file name without the extension. */
  name: string;
  folders: string[];
  settings: Record<string, unknown> | null;
}

/** The project file's content as a project file names it (a `name`, a `folders` list, `settings`). */
export function parseProjectFile(path: string, text: string): ProjectFile {
  const value = parseJsonc(text);
  if (!isPlainObject(value) || !Array.isArray(value.folders)) throw translate("project.noFolders");
  const base = folderOf(path);
  const folders: string[] = [];
  for (const f of value.folders) {
    const raw = typeof f === "string" ? f : isPlainObject(f) && typeof f.path === "string" ? f.path : null;
    if (raw !== null && raw !== "") folders.push(resolveFolder(base, raw));
  }
  const name = typeof value.name === "string" && value.name.trim() ? value.name : withoutExtension(lastComponent(path));
  return { path, name, folders, settings: isPlainObject(value.settings) ? value.settings : null };
}

/** Reads a project file; throws the reason as text ("the file is not text", the reader's error …). */
export async function readProjectFile(path: string): Promise<ProjectFile> {
  const reply = await backend.textOpen(path, { maxBytes: READ_LIMIT, maxLine: READ_LIMIT });
  if (reply.kind !== "text") throw translate("project.notText");
  return parseProjectFile(path, reply.text ?? "");
}

/** The text of a project file for `path` with the window's local folders. */
export function projectFileText(path: string, folders: readonly string[], settings: Record<string, unknown> | null): string {
  const content: Record<string, unknown> = {
    name: withoutExtension(lastComponent(path)),
    folders: folders.filter((f) => !f.startsWith("ssh://")).map((f) => relativeFolder(path, f)),
  };
  if (settings) content.settings = settings;
  return `${JSON.stringify(content, null, 2)}\n`;
}

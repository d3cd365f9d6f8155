/** The folders a ".kiv-code-project" file names, resolved against the file's own folder. */
import { isPlainObject, parseJsonc } from "../../base/jsonc";
import { parentPath, SEP } from "./paths";

const ABSOLUTE = /^([\\/]|[A-Za-z]:)/;

/** A folder entry of a project file, absolute as it stands, else resolved part by part against `base`. */
export function resolveFolder(base: string, item: string): string {
  if (ABSOLUTE.test(item)) return item;
  // The base is a real local path, where a backslash is part of a name; entries may be written either way.
  const parts = base.split("/").filter((p) => p !== "");
  for (const part of item.split(/[\\/]/)) {
    if (part === "" || part === ".") continue;
    if (part === "..") parts.pop();
    else parts.push(part);
  }
  return SEP + parts.join(SEP);
}

/** The folders of a project file's text (paths or records with a `path`), or null without a `folders` list. */
export function projectFolders(filePath: string, text: string): string[] | null {
  const data = parseJsonc(text);
  if (!isPlainObject(data) || !Array.isArray(data.folders)) return null;
  const base = parentPath(filePath);
  const out: string[] = [];
  for (const item of data.folders) {
    const path = typeof item === "string" ? item : isPlainObject(item) && typeof item.path === "string" ? item.path : null;
    if (path) out.push(resolveFolder(base, path));
  }
  return out;
}

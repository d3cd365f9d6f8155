/**
 * The recently used projects ("projects.json" in the configuration folder): folders and project
 * files with their favourite mark, the user's label and the time of last use. Every change reads
 * the file again first, since every window writes it. Paths are compared as they are.
 */
import { shallowRef } from "vue";
import { parseJsonc } from "../../base/jsonc";
import { backend } from "../../platform/backend";
import { isProjectFile, lastComponent, withoutExtension } from "./projectFile";

export interface ProjectEntry {
  path: string;
  name: string;
  kind: "project" | "folder";
  favorite?: true;
  label?: string;
  /** Milliseconds since the epoch. */
  last: number;
}

export const OTHERS_KEPT = 40;
const FILE = "projects.json";

/** The list as last read or written. */
export const projects = shallowRef<ProjectEntry[]>([]);

/** The entries of a list's text: objects with a text path; anything else is an empty list. */
export function parseProjects(text: string | null): ProjectEntry[] {
  if (!text) return [];
  let value: unknown;
  try {
    value = parseJsonc(text);
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  return value
    .filter((e): e is Record<string, unknown> => typeof e === "object" && e !== null && typeof (e as { path?: unknown }).path === "string")
    .map((e) => {
      const path = e.path as string;
      const entry: ProjectEntry = {
        path,
        name: typeof e.name === "string" ? e.name : "",
        kind: e.kind === "project" ? "project" : "folder",
        last: typeof e.last === "number" ? e.last : 0,
      };
      if (e.favorite === true) entry.favorite = true;
      if (typeof e.label === "string" && e.label !== "") entry.label = e.label;
      return entry;
    });
}

export function projectsText(list: readonly ProjectEntry[]): string {
  return `${JSON.stringify(list, null, 2)}\n`;
}

export async function loadProjects(): Promise<ProjectEntry[]> {
  try {
    projects.value = parseProjects((await backend.configRead(FILE)).text);
  } catch {
    projects.value = [];
  }
  return projects.value;
}

async function change(edit: (list: ProjectEntry[]) => ProjectEntry[]): Promise<void> {
  const next = edit(await loadProjects());
  projects.value = next;
  await backend.configWrite(FILE, projectsText(next)).catch(() => {});
}

export function findEntry(list: readonly ProjectEntry[], path: string): ProjectEntry | undefined {
  return list.find((e) => e.path === path);
}

/** The entry used now first, then the other favourites, then at most 40 others, in their order. */
export function withUse(list: readonly ProjectEntry[], path: string, name: string, now: number): ProjectEntry[] {
  const old = findEntry(list, path);
  const entry: ProjectEntry = { path, name, kind: isProjectFile(path) ? "project" : "folder", last: now };
  if (old?.favorite) entry.favorite = true;
  if (old?.label) entry.label = old.label;
  const rest = list.filter((e) => e.path !== path);
  return [entry, ...rest.filter((e) => e.favorite), ...rest.filter((e) => !e.favorite).slice(0, OTHERS_KEPT)];
}

export function recordProjectUse(path: string, name: string, now = Date.now()): Promise<void> {
  return change((list) => withUse(list, path, name, now));
}

export function toggleFavorite(path: string, now = Date.now()): Promise<void> {
  return change((list) => {
    const old = findEntry(list, path);
    if (!old) return [{ path, name: withoutExtension(lastComponent(path)), kind: isProjectFile(path) ? "project" : "folder", favorite: true, last: now }, ...list];
    return list.map((e) => {
      if (e !== old) return e;
      const copy = { ...e };
      if (copy.favorite) delete copy.favorite;
      else copy.favorite = true;
      return copy;
    });
  });
}

export function setProjectLabel(path: string, label: string, now = Date.now()): Promise<void> {
  const text = label.trim();
  return change((list) => {
    const old = findEntry(list, path);
    const entry: ProjectEntry = old ? { ...old } : { path, name: withoutExtension(lastComponent(path)), kind: isProjectFile(path) ? "project" : "folder", last: now };
    if (text) entry.label = text;
    else delete entry.label;
    return old ? list.map((e) => (e === old ? entry : e)) : [entry, ...list];
  });
}

export function forgetProject(path: string): Promise<void> {
  return change((list) => list.filter((e) => e.path !== path));
}

/** The user's label, else the recorded name, else the last name component without the project extension. */
export function displayName(path: string, list: readonly ProjectEntry[] = projects.value): string {
  const entry = findEntry(list, path);
  return entry?.label || entry?.name || withoutExtension(lastComponent(path));
}

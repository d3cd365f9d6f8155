/** The window's project name as the title bar shows it; the projects feature sets it. */
import { shallowRef } from "vue";
import { workbenchState } from "./state";

/** Set by the projects feature: the project's own name, or "" for none. */
export const projectLabel = shallowRef<string | null>(null);

/** The project's name, else the name of the first folder, else "". */
export function projectName(): string {
  if (projectLabel.value !== null) return projectLabel.value;
  const first = workbenchState.folders[0];
  if (!first) return "";
  return first.split(/[\\/]/).filter((p) => p !== "").pop() ?? first;
}

/** An entry of the recent projects list ("projects.json"). */
export interface RecentProjectRecord {
  path: string;
  name: string;
  kind: "project" | "folder";
  favorite?: boolean;
  label?: string;
  last?: number;
}

/** What the projects part offers of its list; the project panels show and change it through here. */
export interface RecentProjectsStore {
  /** The list read again from the file. */
  list(): Promise<RecentProjectRecord[]>;
  /** The display name of a path: its label, else its name, else the folder name without the project ending. */
  labelOf(path: string): string;
  toggleFavorite(path: string): Promise<void>;
  /** An empty text clears the label. */
  setLabel(path: string, text: string): Promise<void>;
  forget(path: string): Promise<void>;
  /** Whether the path is one of this window's folders or its project file. */
  isOpenHere(path: string): boolean;
  /** Opens here at once when the window has no folder, else asks where. */
  openHere(path: string): Promise<void>;
  /** Absent while windows cannot be opened. */
  openInNewWindow?(path: string): Promise<void>;
}

export const recentProjects = shallowRef<RecentProjectsStore | null>(null);

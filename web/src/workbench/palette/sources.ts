/**
 * What other features give the palette's lists: the file structure and bookmarks of
 * documents, the paste history, project symbols from language servers, recent projects,
 * and going to a line. A mode whose source is missing is not offered.
 */
import { notifyOperationsChanged } from "../commands/operations";
import type { Tab, TextTab } from "../tabs/types";

export interface StructureSymbol {
  name: string;
  /** The symbol kind's word ("class", "method", "function" …). */
  kind: string;
  depth: number;
  from: number;
  to: number;
}

export interface WorkspaceSymbol {
  name: string;
  /** The language-server symbol kind number. */
  kind: number;
  container?: string;
  path: string;
  line: number;
  col: number;
}

export interface BookmarkEntry {
  tab: Tab;
  /** The bookmarked line's text, or null when the document is not loaded. */
  text: string | null;
  line: number | null;
  offset: number;
}

export interface RecentProject {
  label?: string;
  name: string;
  path: string;
  open(): void;
}

export interface PaletteSources {
  structure?: (tab: TextTab) => StructureSymbol[];
  /** Moves the active editor's caret to an offset (structure rows). */
  revealOffset?: (offset: number) => void;
  /** Asks every language server; answers dropped when a newer query started are the palette's concern. */
  symbols?: (query: string) => Promise<WorkspaceSymbol[]>;
  bookmarks?: () => BookmarkEntry[];
  revealBookmark?: (entry: BookmarkEntry) => void;
  paste?: () => string[];
  pasteText?: (text: string) => void;
  projects?: () => RecentProject[];
  /** The active editor's caret, for the go-to-line hint. */
  caret?: () => { line: number; col: number; lines: number } | null;
  gotoLine?: (line: number, col: number) => void;
  /** The filters the project index is built with (the project tree's search filters). */
  searchFilters?: () => { showHidden: boolean; folderExcludes: string[]; fileExcludes: string[]; useGitignore: boolean };
}

export const paletteSources: PaletteSources = {};

/** Supplies (or replaces) some of the palette's sources; the modes they serve come in. */
export function providePaletteSources(sources: PaletteSources): void {
  Object.assign(paletteSources, sources);
  notifyOperationsChanged();
}

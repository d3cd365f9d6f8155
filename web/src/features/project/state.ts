/**
 * The state of the project trees of a window: per tree what is open, selected, focused
 * and edited; shared by both trees the listing cache, the folders being read, the active
 * root tab and the reveal request; and the consulted project beside the list.
 */
import { reactive, shallowReactive } from "vue";
import type { ListingEntry } from "./remoteListing";

export type TreeKind = "project" | "consult";

export interface EditingState {
  kind: "rename" | "newFile" | "newFolder";
  /** The row renamed, or the folder that receives the new item. */
  path: string;
}

export interface TreeState {
  expanded: Set<string>;
  selected: Set<string>;
  focused: string | null;
  editing: EditingState | null;
}

function newTree(): TreeState {
  return reactive({ expanded: new Set<string>(), selected: new Set<string>(), focused: null, editing: null }) as TreeState;
}

export const trees: Record<TreeKind, TreeState> = { project: newTree(), consult: newTree() };

/** Folder path → its ordered entries (arrays are never changed in place, only replaced). */
export const listingCache = shallowReactive(new Map<string, readonly ListingEntry[]>());
export const loadingFolders = shallowReactive(new Set<string>());

export const treeView = reactive({
  /** The root shown when root tabs are on. */
  activeRootTab: null as string | null,
  /** Each reveal raises `n`. */
  revealRequest: { path: "", n: 0 },
  /** The path under the pointer (for the analysis panel), or null. */
  hoverPath: null as string | null,
});

/** The consulted project: its root, its label and the project list's share of the width. */
export const consult = reactive({
  root: null as string | null,
  name: "",
  split: 0.5,
  /** The tool window's width before the consultation widened it. */
  widthBefore: null as number | null,
});

/**
 * The rows of a tree: each root's row, then, when the root is open, the entries of every
 * open folder depth first. A folder's children follow it only when it is open and listed.
 */
import type { ListingEntry } from "./remoteListing";

export interface TreeRow {
  entry: ListingEntry;
  /** 0 for a root. */
  depth: number;
  root: boolean;
  rootIndex: number;
}

export function rootEntry(path: string, label: string): ListingEntry {
  return { name: label, path, isDir: true, size: 0, modified: null, symlink: false };
}

export function flattenRows(
  roots: readonly string[],
  expanded: ReadonlySet<string>,
  listing: (folder: string) => readonly ListingEntry[] | undefined,
  label: (root: string, index: number) => string,
): TreeRow[] {
  const rows: TreeRow[] = [];
  const walk = (folder: string, depth: number, rootIndex: number) => {
    const entries = listing(folder);
    if (!entries) return;
    for (const entry of entries) {
      rows.push({ entry, depth, root: false, rootIndex });
      if (entry.isDir && expanded.has(entry.path)) walk(entry.path, depth + 1, rootIndex);
    }
  };
  roots.forEach((root, i) => {
    rows.push({ entry: rootEntry(root, label(root, i)), depth: 0, root: true, rootIndex: i });
    if (expanded.has(root)) walk(root, 1, i);
  });
  return rows;
}

/** The first and last (exclusive) row drawn: 10 above the viewport, 20 beyond its height. */
export function visibleWindow(scrollTop: number, viewportHeight: number, rowHeight: number, count: number): { first: number; last: number } {
  const first = Math.max(0, Math.floor(scrollTop / rowHeight) - 10);
  const last = Math.min(count, first + Math.ceil(viewportHeight / rowHeight) + 20);
  return { first, last };
}

/** The rows between two indexes, both included, in either order. */
export function rangeBetween<T>(rows: readonly T[], a: number, b: number): T[] {
  const [from, to] = a <= b ? [a, b] : [b, a];
  return rows.slice(Math.max(0, from), to + 1);
}

/** Where a rename selects: up to the last "." (the whole name for folders, names without one, or only a leading one). */
export function renameSelectionEnd(name: string, isDir: boolean): number {
  if (isDir) return name.length;
  const dot = name.lastIndexOf(".");
  return dot <= 0 ? name.length : dot;
}

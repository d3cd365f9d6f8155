/**
 * What the tree keeps of a server folder's listing: hidden names and excluded names left
 * out (patterns match whole names without regard to case), folders first, then by name
 * without regard to case or accents.
 */

export interface RemoteItem {
  name: string;
  path: string;
  isDir: boolean;
  size: number;
  modified: number | null;
  isLink: boolean;
  pathHex?: string;
}

export interface ListingEntry {
  name: string;
  path: string;
  isDir: boolean;
  size: number;
  /** Milliseconds since the epoch, or null. */
  modified: number | null;
  symlink: boolean;
  /** The server path's bytes in hex where they are no UTF-8 text. */
  pathHex?: string;
}

const cache = new Map<string, RegExp>();

/** A glob of the tree's remote filters: "*" any run, "?" one character, the rest literal, whole name, any case. */
export function wholeNameGlob(pattern: string): RegExp {
  let re = cache.get(pattern);
  if (!re) {
    const body = [...pattern].map((c) => (c === "*" ? ".*" : c === "?" ? "." : c.replace(/[.*+?^${}()|[\]\\/]/g, "\\$&"))).join("");
    re = new RegExp(`^${body}$`, "isu");
    cache.set(pattern, re);
  }
  return re;
}

const collator = new Intl.Collator(undefined, { sensitivity: "base", numeric: false });

export interface RemoteFilters {
  showHidden: boolean;
  folderExcludes: readonly string[];
  fileExcludes: readonly string[];
}

/** The entries of a server folder as the tree shows them; `toPath` makes an item's tree path. */
export function remoteEntries(items: readonly RemoteItem[], filters: RemoteFilters, toPath: (serverPath: string) => string): ListingEntry[] {
  const matches = (name: string, patterns: readonly string[]) => patterns.some((p) => wholeNameGlob(p).test(name));
  return items
    .filter((i) => filters.showHidden || !i.name.startsWith("."))
    .filter((i) => !matches(i.name, i.isDir ? filters.folderExcludes : filters.fileExcludes))
    .sort((a, b) => (a.isDir !== b.isDir ? (a.isDir ? -1 : 1) : collator.compare(a.name, b.name)))
    .map((i) => ({
      name: i.name,
      path: toPath(i.path),
      isDir: i.isDir,
      size: i.size,
      modified: i.modified === null || i.modified === undefined ? null : i.modified * 1000,
      symlink: i.isLink,
      ...(i.pathHex ? { pathHex: i.pathHex } : {}),
    }));
}

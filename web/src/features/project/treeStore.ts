/**
 * Operations on the project trees: reading folders into the listing cache (local folders
 * with `tree_list`, server folders with `ssh_list`), opening and closing folders,
 * revealing a path, reloading after changes, and the rows and roots of each tree.
 */
import { markRaw } from "vue";
import { backend, type FilterOptions } from "../../platform/backend";
import { currentSettings } from "../../platform/settings";
import { recentProjects, remoteConnections, showTool, workbenchState } from "../../workbench";
import { flattenRows, type TreeRow } from "./flatten";
import { isRemote, isUnder, lastComponent, parentPath, remotePath, rootOfPath, splitRemotePath, withoutProjectExtension } from "./paths";
import { remoteEntries, type ListingEntry, type RemoteItem } from "./remoteListing";
import { consult, listingCache, loadingFolders, trees, treeView, type TreeKind } from "./state";

const list = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);

/** The filters of tree listings. */
export function treeFilters(): FilterOptions {
  const s = currentSettings.value;
  return {
    folderExcludes: list(s.folder_exclude_patterns),
    fileExcludes: list(s.file_exclude_patterns),
    showHidden: s.show_hidden_files !== false,
    useGitignore: s.use_gitignore === true,
  };
}

/** The filters of the file index and of find in files. */
export function searchFilters(): FilterOptions {
  const s = currentSettings.value;
  return {
    folderExcludes: [...list(s.folder_exclude_patterns), ...list(s.index_exclude_patterns)],
    fileExcludes: list(s.file_exclude_patterns),
    showHidden: s.show_hidden_files !== false,
    useGitignore: s.search_use_gitignore !== false,
  };
}

export function isConnected(connection: string): boolean {
  return remoteConnections()?.isLive(connection) === true;
}

/** Whether a path is local, or on a connection that is live. */
export function reachable(path: string): boolean {
  const remote = splitRemotePath(path);
  return !remote || isConnected(remote.connection);
}

/** The roots of a tree, in order. */
export function rootsOf(kind: TreeKind): string[] {
  if (kind === "consult") return consult.root ? [consult.root] : [];
  return workbenchState.folders;
}

/** The project roots that can be searched: local ones and those on live connections. */
export function searchRoots(): string[] {
  return workbenchState.folders.filter(reachable);
}

const ROOT_COLORS = ["#4a9eff", "#e8a33d", "#4fbf86", "#d36fd1", "#e26a5a"];

/** The colour of a project root, by its position. */
export function rootColorOf(index: number): string {
  return ROOT_COLORS[index % ROOT_COLORS.length];
}

/** The display name of a connection: its name, else host, else id. */
export function connectionName(connection: string): string {
  const record = remoteConnections()?.record(connection);
  return record?.name || record?.host || connection;
}

/** The project label of a local path: the stored label or name, else the folder name without the project ending. */
export function projectLabelOf(path: string): string {
  const store = recentProjects.value;
  if (store) {
    const label = store.labelOf(path);
    if (label) return label;
  }
  return withoutProjectExtension(lastComponent(path));
}

/** The label of a root row: a server root's connection and path, a local root's last component. */
export function rootRowLabel(root: string): string {
  const remote = splitRemotePath(root);
  if (remote) return `${connectionName(remote.connection)}: ${remote.path}`;
  return lastComponent(root);
}

/** The label of a root tab. */
export function rootTabLabel(root: string, roots: readonly string[]): string {
  const remote = splitRemotePath(root);
  if (!remote) return projectLabelOf(root);
  const shared = roots.filter((r) => splitRemotePath(r)?.connection === remote.connection).length > 1;
  return shared ? `${connectionName(remote.connection)}: ${lastComponent(root)}` : connectionName(remote.connection);
}

/** "user@host" with ":port" when the port is set and not 22. */
export function userAtHost(connection: string): string {
  const record = remoteConnections()?.record(connection) as { user?: string; host?: string; port?: number } | null | undefined;
  if (!record) return connection;
  const base = [record.user, record.host].filter((x) => x).join("@");
  return record.port && record.port !== 22 ? `${base}:${record.port}` : base;
}

/** Reads a server folder as the tree shows it. */
export async function listRemoteFolder(folder: string): Promise<ListingEntry[]> {
  const remote = splitRemotePath(folder);
  if (!remote) return [];
  const items = (await backend.sshList(remote.connection, remote.path)) as RemoteItem[];
  const f = treeFilters();
  return remoteEntries(Array.isArray(items) ? items : [], f, (p) => remotePath(remote.connection, p));
}

/** Reads one folder into the cache; a failure stores an empty list. Resolves once the listing is in. */
export async function loadListing(folder: string): Promise<void> {
  if (loadingFolders.has(folder)) return;
  if (!reachable(folder)) return;
  loadingFolders.add(folder);
  let entries: ListingEntry[];
  try {
    entries = isRemote(folder)
      ? await listRemoteFolder(folder)
      : ((await backend.treeList(folder, treeFilters())) as ListingEntry[]).map((e) => ({ ...e, modified: e.modified ?? null }));
  } catch {
    entries = [];
  } finally {
    loadingFolders.delete(folder);
  }
  listingCache.set(folder, markRaw(entries));
}

/** Waits until a folder that is being read has its listing (or reads it when it is not cached). */
async function ensureListing(folder: string): Promise<void> {
  if (listingCache.has(folder) && !loadingFolders.has(folder)) return;
  if (!loadingFolders.has(folder)) return loadListing(folder);
  for (let i = 0; i < 600 && loadingFolders.has(folder); i++) await new Promise((r) => setTimeout(r, 20));
}

/** Opens or closes a folder (the opposite of its state without `open`); a server folder connects first. */
export async function toggleFolder(path: string, open?: boolean, kind: TreeKind = "project"): Promise<void> {
  const tree = trees[kind];
  const opening = open ?? !tree.expanded.has(path);
  if (!opening) {
    tree.expanded.delete(path);
    return;
  }
  const remote = splitRemotePath(path);
  if (remote && !isConnected(remote.connection)) {
    const store = remoteConnections();
    if (!store || !(await store.connect(remote.connection).catch(() => false))) return;
    listingCache.delete(path);
  }
  tree.expanded.add(path);
  if (!listingCache.has(path)) await loadListing(path);
}

/** Opens a folder and waits for its listing. */
export async function openFolder(path: string, kind: TreeKind = "project"): Promise<void> {
  trees[kind].expanded.add(path);
  await ensureListing(path);
}

/** Opens the root holding a path and each folder above it, selects and focuses the path, and asks the tree to show it. */
export async function revealInTree(path: string, showPanel: boolean): Promise<void> {
  const root = rootOfPath(path, workbenchState.folders);
  if (root === null) return;
  if (showPanel) showTool("left", "project");
  const chain: string[] = [];
  for (let p = parentPath(path); isUnder(p, root) && p !== root; p = parentPath(p)) {
    chain.unshift(p);
    if (parentPath(p) === p) break;
  }
  await openFolder(root);
  for (const folder of chain) await openFolder(folder);
  const tree = trees.project;
  tree.selected = new Set([path]);
  tree.focused = path;
  treeView.revealRequest = { path, n: treeView.revealRequest.n + 1 };
}

/** Reloads every cached folder that is one of the paths. */
export function reloadListings(paths: readonly string[]): void {
  for (const path of paths) if (listingCache.has(path)) void loadListing(path);
}

/** Reloads the cached folders that are shown or are roots; drops the others. */
export function refreshListingCache(): void {
  const keep = (folder: string) =>
    trees.project.expanded.has(folder) || trees.consult.expanded.has(folder) || workbenchState.folders.includes(folder) || folder === consult.root;
  for (const folder of [...listingCache.keys()]) {
    if (keep(folder)) void loadListing(folder);
    else listingCache.delete(folder);
  }
}

/** The rows of a tree. */
export function flattenTree(kind: TreeKind): TreeRow[] {
  return flattenRows(rootsOf(kind), trees[kind].expanded, (f) => listingCache.get(f), (root) => rootRowLabel(root));
}

/** The root of a tree that holds a path, the longest first. */
export function treeRootOfPath(path: string, kind: TreeKind): string | null {
  return rootOfPath(path, rootsOf(kind));
}

/** Opens each root of a tree that has no listing yet, in order. */
export async function openNewRoots(kind: TreeKind): Promise<void> {
  for (const root of rootsOf(kind)) {
    if (listingCache.has(root) || loadingFolders.has(root) || !reachable(root)) continue;
    trees[kind].expanded.add(root);
    await loadListing(root);
  }
}

/** Every cached folder under a root that is open in either tree. */
export function openFoldersUnder(root: string): string[] {
  return [...listingCache.keys()].filter((f) => isUnder(f, root) && (trees.project.expanded.has(f) || trees.consult.expanded.has(f)));
}

/** The entry of a path from its folder's cached listing, or null. */
export function cachedEntry(path: string): ListingEntry | null {
  return listingCache.get(parentPath(path))?.find((e) => e.path === path) ?? null;
}

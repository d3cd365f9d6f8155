/**
 * Path arithmetic of the project: local paths and "ssh://" paths, joined, split and
 * compared exactly (case matters), and paths relative to the roots that hold them.
 */

export const REMOTE_PREFIX = "ssh://";
/** The separator of local paths on this platform. */
export const SEP = "/";
export const PROJECT_EXTENSION = ".kiv-code-project";

export function isRemote(path: string): boolean {
  return path.startsWith(REMOTE_PREFIX);
}

/** The connection id and server path of an "ssh://" path ("/" when nothing follows the id). */
export function splitRemotePath(path: string): { connection: string; path: string } | null {
  if (!isRemote(path)) return null;
  const rest = path.slice(REMOTE_PREFIX.length);
  const slash = rest.indexOf("/");
  if (slash < 0) return rest ? { connection: rest, path: "/" } : null;
  if (slash === 0) return null;
  return { connection: rest.slice(0, slash), path: rest.slice(slash) };
}

export function remotePath(connection: string, serverPath: string): string {
  return `${REMOTE_PREFIX}${connection}${serverPath.startsWith("/") ? "" : "/"}${serverPath}`;
}

/** The connection of a path, or null for a local one. */
export function connectionOf(path: string): string | null {
  return splitRemotePath(path)?.connection ?? null;
}

/** The last component of a path ("/" for the top of a server). A backslash is part of a name. */
export function lastComponent(path: string): string {
  const remote = splitRemotePath(path);
  const p = remote ? remote.path : path;
  const parts = p.split("/").filter((x) => x !== "");
  return parts.pop() ?? (remote ? "/" : p);
}

/** The name without a ".kiv-code-project" ending (any case). */
export function withoutProjectExtension(name: string): string {
  return name.toLowerCase().endsWith(PROJECT_EXTENSION) ? name.slice(0, -PROJECT_EXTENSION.length) : name;
}

/** A folder and a typed name: slashes in the name make nested items. */
export function joinPath(folder: string, name: string): string {
  if (isRemote(folder)) {
    const clean = name.replace(/\\/g, "/").replace(/^\/+/, "");
    return folder.endsWith("/") ? folder + clean : `${folder}/${clean}`;
  }
  const clean = name.replace(/[\\/]/g, SEP).replace(/^\/+/, "");
  return folder.endsWith(SEP) ? folder + clean : `${folder}${SEP}${clean}`;
}

/** The folder that holds a path (the top of a server stays "/"). */
export function parentPath(path: string): string {
  const remote = splitRemotePath(path);
  if (remote) {
    const p = remote.path.replace(/\/+$/, "");
    const at = p.lastIndexOf("/");
    return remotePath(remote.connection, at <= 0 ? "/" : p.slice(0, at));
  }
  const p = path.length > 1 ? path.replace(/\/+$/, "") : path;
  const at = p.lastIndexOf("/");
  if (at < 0) return p;
  return at === 0 ? SEP : p.slice(0, at);
}

/** Whether a path is the root or lies under it (exact comparison). */
export function isUnder(path: string, root: string): boolean {
  if (path === root) return true;
  const sep = isRemote(root) ? "/" : SEP;
  const prefix = root.endsWith(sep) ? root : root + sep;
  return path.startsWith(prefix);
}

/** The root that holds a path, the longest first; null when none does. */
export function rootOfPath(path: string, roots: readonly string[]): string | null {
  const sorted = [...roots].sort((a, b) => b.length - a.length);
  return sorted.find((r) => isUnder(path, r)) ?? null;
}

/** The part of a path after its root, leading separators dropped and "\" turned into "/". */
export function relativeTo(path: string, root: string): string {
  return path.slice(root.length).replace(/^[\\/]+/, "").replace(/\\/g, "/");
}

/** The path relative to the first root it begins with (after the root and one separator), else the whole path. */
export function relativeToFirstRoot(path: string, roots: readonly string[]): string {
  for (const root of roots) {
    const sep = isRemote(root) ? "/" : SEP;
    if (root.endsWith(sep) ? path.startsWith(root) : path.startsWith(root + sep)) {
      return path.slice(root.endsWith(sep) ? root.length : root.length + 1).replace(/\\/g, "/");
    }
  }
  return path;
}

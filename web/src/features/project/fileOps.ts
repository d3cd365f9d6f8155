/**
 * The project's file operations on local paths (the `fs_` commands) and server paths (the
 * SSH commands): create, rename, delete, move, copy into a folder with its conflict
 * question, transfers across sides, and the tabs that follow renames and deletions.
 */
import { backend } from "../../platform/backend";
import { showDialog, showToast } from "../../platform/dialogs/service";
import { errorText } from "../../platform/errors";
import { translate } from "../../platform/texts";
import { closeTabsUnder as closeCleanTabsUnder, remoteConnections, renamePaths } from "../../workbench";
import { connectionOf, isRemote, lastComponent, parentPath, remotePath, splitRemotePath } from "./paths";
import { projectSeams } from "./seams";
import { loadListing } from "./treeStore";

const TOAST_MS = 8000;

/** Shows a failed operation as an error toast with its text. */
export function reportFailure(error: unknown, timeout: number | undefined = TOAST_MS): void {
  showToast(errorText(error), "error", timeout === undefined ? {} : { timeout });
}

function server(path: string): { connection: string; path: string } {
  const remote = splitRemotePath(path);
  if (!remote) throw new Error(`not a server path: ${path}`);
  return remote;
}

/** Refuses a write on a connection marked read-only, before anything is sent. */
export function checkWritable(connection: string): void {
  const record = remoteConnections()?.record(connection);
  if (record?.readOnly) throw new Error(translate("ssh.readOnly", { name: record.name || record.host || connection }));
}

export async function renamePath(from: string, to: string): Promise<void> {
  if (isRemote(from) || isRemote(to)) {
    const a = server(from);
    const b = server(to);
    checkWritable(a.connection);
    await backend.sshRename(a.connection, a.path, b.path);
    return;
  }
  await backend.fsRename(from, to);
}

export async function createFile(path: string): Promise<void> {
  if (isRemote(path)) {
    const r = server(path);
    checkWritable(r.connection);
    await backend.sshCreateFile(r.connection, r.path);
    return;
  }
  await backend.fsCreateFile(path);
}

export async function createFolder(path: string): Promise<void> {
  if (isRemote(path)) {
    const r = server(path);
    checkWritable(r.connection);
    await backend.sshMkdir(r.connection, r.path);
    return;
  }
  await backend.fsCreateDir(path);
}

/** Removes the server items one at a time, then trashes the local ones together; stops at the first failure. */
export async function deletePaths(paths: readonly string[]): Promise<void> {
  for (const path of paths.filter(isRemote)) {
    const r = server(path);
    checkWritable(r.connection);
    await backend.sshRemove(r.connection, r.path);
  }
  const local = paths.filter((p) => !isRemote(p));
  if (local.length > 0) await backend.fsTrash(local);
}

/** Renames server items into a folder of the same connection. */
export async function moveRemotePaths(paths: readonly string[], target: string): Promise<void> {
  const t = server(target);
  for (const path of paths) {
    const r = splitRemotePath(path);
    if (!r || r.connection !== t.connection) throw new Error(translate("ssh.transfer.between"));
  }
  checkWritable(t.connection);
  for (const path of paths) {
    const r = server(path);
    const to = t.path.endsWith("/") ? t.path + lastComponent(path) : `${t.path}/${lastComponent(path)}`;
    await backend.sshRename(t.connection, r.path, to);
  }
}

/** Open tabs and the recent files follow a rename or a move. */
export function followRename(from: string, to: string): void {
  renamePaths(from, to);
}

/** Closes, without asking, the clean tabs of files at or under the paths. */
export async function closeTabsUnder(paths: readonly string[]): Promise<void> {
  await closeCleanTabsUnder(paths);
}

/** A message listing the first `max` names one per line, then "… (+n)" for the rest. */
export function namesList(paths: readonly string[], max: number): string {
  const names = paths.slice(0, max).map(lastComponent);
  if (paths.length > max) names.push(`… (+${paths.length - max})`);
  return names.join("\n");
}

/** Hands paths to the transfer service: uploads, downloads and copies between servers. */
export async function transferPaths(paths: readonly string[], target: string): Promise<void> {
  const transfers = projectSeams.server;
  if (!transfers) throw new Error(translate("remote.unavailable"));
  const byConnection = new Map<string, string[]>();
  for (const path of paths.filter(isRemote)) {
    const r = server(path);
    byConnection.set(r.connection, [...(byConnection.get(r.connection) ?? []), r.path]);
  }
  const targetRemote = splitRemotePath(target);
  if (targetRemote) {
    checkWritable(targetRemote.connection);
    const local = paths.filter((p) => !isRemote(p));
    if (local.length > 0) await transfers.transfer("upload", targetRemote.connection, local, targetRemote.path);
    for (const [connection, sources] of byConnection) {
      await transfers.transfer("between", connection, sources, targetRemote.path, targetRemote.connection);
    }
    return;
  }
  for (const [connection, sources] of byConnection) await transfers.transfer("download", connection, sources, target);
}

/** Asks for a local folder and downloads the paths into it. */
export async function downloadTo(paths: readonly string[]): Promise<void> {
  const folder = await backend.pickFolder(translate("ssh.transfer.pickDownload"));
  if (folder) await transferPaths(paths, folder);
}

/** Asks for files (or one folder) of the device and sends them into a server folder. */
export async function uploadInto(folder: string, what: "files" | "folder"): Promise<void> {
  const picked = what === "files" ? await backend.pickFiles(translate("ssh.transfer.pickFiles")) : await backend.pickFolder(translate("ssh.transfer.pickFolder"));
  const list = Array.isArray(picked) ? picked : picked ? [picked] : [];
  if (list.length > 0) await transferPaths(list, folder);
}

interface CopyResult {
  copied: string[];
  conflicts: string[];
}

async function copyLocal(paths: readonly string[], target: string): Promise<number> {
  const first = (await backend.fsCopyInto(paths, target, false)) as CopyResult;
  let copied = first.copied.length;
  const conflicts = first.conflicts;
  if (conflicts.length === 0) return copied;
  const sourceOf = (conflict: string) => paths.find((p) => lastComponent(p) === lastComponent(conflict)) ?? null;
  let offerCompare = false;
  if (conflicts.length === 1 && sourceOf(conflicts[0]) !== null && projectSeams.compare) {
    const kinds = (await backend.fsExists([conflicts[0]]).catch(() => [null])) as (boolean | null)[];
    offerCompare = kinds[0] === false;
  }
  const choice = await showDialog(
    translate("copy.conflict.title", { n: conflicts.length, folder: lastComponent(target) }),
    namesList(conflicts, 8),
    [
      { id: "overwrite", label: translate("copy.conflict.overwrite"), danger: true },
      ...(offerCompare ? [{ id: "compare", label: translate("copy.conflict.compare"), primary: true }] : []),
      { id: "cancel", label: translate("dialog.cancel"), focus: true },
    ],
    "cancel",
  );
  if (choice === "compare") {
    await projectSeams.compare?.files(conflicts[0], sourceOf(conflicts[0])!);
    return copied;
  }
  if (choice === "overwrite") {
    const names = new Set(conflicts.map(lastComponent));
    const again = (await backend.fsCopyInto(paths.filter((p) => names.has(lastComponent(p))), target, true)) as CopyResult;
    copied += again.copied.length;
  }
  return copied;
}

/** Copies paths into a folder: local ones with the conflict question, across sides through transfers. */
export async function copyInto(paths: readonly string[], target: string): Promise<void> {
  const crossing = isRemote(target) || paths.some(isRemote);
  let copied = 0;
  if (crossing) {
    if (!isRemote(target)) {
      const local = paths.filter((p) => !isRemote(p));
      if (local.length > 0) copied = await copyLocal(local, target);
      await transferPaths(paths.filter(isRemote), target);
    } else {
      await transferPaths(paths, target);
    }
  } else {
    copied = await copyLocal(paths, target);
  }
  await loadListing(target);
  if (copied > 0) {
    const folder = lastComponent(target);
    showToast(copied === 1 ? translate("copy.done.one", { folder }) : translate("copy.done.other", { n: copied, folder }));
  }
}

/** Moves paths into a folder of the same side; skips what is already there. */
export async function movePaths(paths: readonly string[], target: string): Promise<void> {
  const moving = paths.filter((p) => p !== target && parentPath(p) !== target);
  if (moving.length === 0) return;
  if (isRemote(target) || moving.some(isRemote)) {
    await moveRemotePaths(moving, target);
  } else {
    await backend.fsMove(moving, target);
    for (const from of moving) followRename(from, `${target.endsWith("/") ? target : `${target}/`}${lastComponent(from)}`);
  }
  const reload = new Set([...moving.map(parentPath), target]);
  for (const folder of reload) void loadListing(folder);
}

/** Whether a drag of these paths onto the target crosses sides (the local disk is one side). */
export function crossesSides(paths: readonly string[], target: string): boolean {
  const side = connectionOf(target);
  return paths.some((p) => connectionOf(p) !== side);
}

export { remotePath };

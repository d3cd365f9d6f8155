/**
 * The context menus of the tree: a row's (the file operations, the commands that start
 * from a row, comparisons, Git history, the consultation block) and a root tab's.
 */
import { formatBytes, translate } from "../../platform/texts";
import { commandMenuItem, pickWithPalette, tabForPath, type MenuItem } from "../../workbench";
import { closeRoot, copyPaths, deleteSelection, duplicate, reveal, startCreate, startRename } from "./actions";
import { compareWithCounterpart, copyToCounterpart, openConsult } from "./consult";
import { downloadTo, reportFailure, uploadInto } from "./fileOps";
import type { TreeRow } from "./flatten";
import { isRemote, lastComponent, parentPath, splitRemotePath } from "./paths";
import { projectSeams } from "./seams";
import { consult, trees, type TreeKind } from "./state";
import { cachedEntry, loadListing, rootTabLabel, rootsOf, userAtHost } from "./treeStore";

const SEP: MenuItem = { separator: true };

/** Whether the page runs on a phone or tablet. */
export const isTouchDevice = (): boolean => typeof navigator !== "undefined" && /Android|iPad|iPhone|iPod/.test(navigator.userAgent);

/** An item of a registered command; hidden while the command's feature is missing. */
function commandEntry(id: string, args: unknown, label?: string): MenuItem {
  const item = commandMenuItem(id, args, label);
  return { ...item, hidden: item.unregistered === true };
}

const run = (fn: () => Promise<unknown> | unknown) => () => void Promise.resolve(fn()).catch((e) => reportFailure(e));

function revealLabel(): string {
  const platform = typeof navigator === "undefined" ? "" : navigator.platform ?? "";
  if (/win/i.test(platform) && !/linux/i.test(platform)) return translate("reveal.windows");
  if (/mac/i.test(platform)) return translate("reveal.macos");
  return translate("reveal.linux");
}

function terminalEntry(path: string, isDir: boolean): MenuItem {
  const remote = splitRemotePath(path);
  if (remote) {
    const folder = isDir ? remote.path : splitRemotePath(parentPath(path))?.path || "/";
    return commandEntry("terminal.openRemote", { connection: remote.connection, path: folder }, translate("tree.openTerminal"));
  }
  return { ...commandEntry("terminal.openHere", { path, isDir }, translate("tree.openTerminal")), hidden: isTouchDevice() || commandEntry("terminal.openHere", null).hidden };
}

/** Whether a shown row of the other tree is a folder (null when that path is not shown). */
function otherIsDir(path: string): boolean | null {
  return cachedEntry(path)?.isDir ?? (rootsOf("project").includes(path) || consult.root === path ? true : null);
}

function consultBlock(row: TreeRow, kind: TreeKind, several: boolean): MenuItem[] {
  if (!consult.root || row.root) return [];
  const path = row.entry.path;
  const selected = [...trees[kind].selected];
  const items: MenuItem[] = [SEP];
  items.push({
    label: translate(kind === "consult" ? "consult.bringToProject" : "consult.sendToConsult"),
    run: run(async () => {
      for (const p of selected.length ? selected : [path]) await copyToCounterpart(p, kind);
    }),
  });
  if (projectSeams.compare) {
    items.push({
      label: translate(kind === "consult" ? "consult.compareWithProject" : "consult.compareWithConsult"),
      disabled: several,
      run: run(() => compareWithCounterpart(path, kind)),
    });
    const other: TreeKind = kind === "project" ? "consult" : "project";
    const otherSelected = [...trees[other].selected];
    if (selected.length <= 1 && otherSelected.length === 1 && otherIsDir(otherSelected[0]) === row.entry.isDir) {
      const [left, right] = kind === "project" ? [path, otherSelected[0]] : [otherSelected[0], path];
      const compare = projectSeams.compare;
      items.push({
        label: translate(kind === "consult" ? "consult.compareSelectedProject" : "consult.compareSelectedConsult", { name: lastComponent(otherSelected[0]) }),
        run: run(() => (row.entry.isDir ? compare.folders(left, right) : compare.files(left, right))),
      });
    }
  }
  return items;
}

/** The menu of a row; opening it on an unselected row selected that row alone already. */
export function rowMenuItems(row: TreeRow, kind: TreeKind): MenuItem[] {
  const tree = trees[kind];
  const entry = row.entry;
  const path = entry.path;
  const selected = tree.selected.has(path) ? [...tree.selected] : [path];
  const several = selected.length > 1;
  const remote = isRemote(path);
  const folder = entry.isDir ? path : parentPath(path);
  const git = projectSeams.git;
  const repo = entry.isDir ? git?.repoAtPath(path) ?? null : null;
  const items: MenuItem[] = [];

  if (!several) {
    const lines = [entry.isDir ? translate("tree.header.folder") : formatBytes(entry.size)];
    if (!entry.isDir && tabForPath(path)) lines.push(translate("tree.header.open"));
    if (repo) lines.push(repo.bare ? translate("tree.header.bare", { branch: repo.branch ?? "?" }) : translate("tree.header.repo", { branch: repo.branch ?? "?" }));
    items.push({ header: { title: entry.name, lines } });
  }

  const server = projectSeams.server;
  if (remote) {
    items.push({ label: translate("tree.refresh"), run: run(() => loadListing(folder)) });
    if (server) {
      items.push({ label: translate("ssh.transfer.downloadTo"), disabled: row.root && several, run: run(() => downloadTo(selected)) });
      if (entry.isDir && !several) {
        items.push({ label: translate("ssh.transfer.uploadFiles"), run: run(() => uploadInto(path, "files")) });
        items.push({ label: translate("ssh.transfer.uploadFolder"), run: run(() => uploadInto(path, "folder")) });
      }
      if (server.permissions) {
        items.push({ label: translate("ssh.perm.menu"), disabled: several, run: () => server.permissions?.(path, entry.isDir, entry.name) });
      }
    }
    items.push(SEP);
  }

  items.push({ label: translate("tree.newFile"), run: run(() => startCreate(kind, folder, "newFile")) });
  items.push({ label: translate("tree.newFolder"), run: run(() => startCreate(kind, folder, "newFolder")) });
  items.push(SEP);
  items.push({ label: translate("tree.rename"), keys: "F2", disabled: row.root || several, run: () => startRename(kind, path) });
  items.push({ label: translate("tree.duplicate"), disabled: row.root || several || remote, run: run(() => duplicate(path)) });
  items.push({ label: translate("tree.trash"), keys: "Delete", danger: true, disabled: row.root, run: run(() => deleteSelection(kind)) });
  items.push(SEP);
  items.push({ label: translate("tree.copyPath"), run: run(() => copyPaths(selected, false)) });
  items.push({ label: translate("tree.copyRelativePath"), run: run(() => copyPaths(selected, true)) });
  items.push({ label: revealLabel(), hidden: isTouchDevice(), disabled: remote || several, run: run(() => reveal(path)) });
  items.push(SEP);
  items.push(commandEntry("find.inFiles", { folder }, translate("tree.findInFolder")));
  items.push({ ...commandEntry("analysis.analyzeHere", { path: folder }), disabled: several || commandEntry("analysis.analyzeHere", null).disabled });
  items.push(terminalEntry(path, entry.isDir));

  const compare = projectSeams.compare;
  if (compare) {
    const kinds = selected.map((p) => (p === path ? entry.isDir : cachedEntry(p)?.isDir ?? rootsOf(kind).includes(p)));
    if (selected.length === 2 && kinds[0] === kinds[1]) {
      const [a, b] = selected;
      items.push(
        kinds[0]
          ? { label: translate("tree.compareFolders"), run: run(() => compare.folders(a, b)) }
          : { label: translate("tree.compareFiles"), run: run(() => compare.files(a, b)) },
      );
    } else if (selected.length === 1 && !entry.isDir) {
      items.push({
        label: translate("tree.compareWith"),
        run: () =>
          pickWithPalette((choice) => {
            if (choice.path) void Promise.resolve(compare.files(path, choice.path)).catch((e) => reportFailure(e));
          }),
      });
    } else items.push({ label: translate("tree.compare"), disabled: true });
  }

  if (git?.openHistory && git.repoOfPath(path)) {
    items.push({ label: translate(entry.isDir ? "tree.gitHistoryFolder" : "tree.gitHistory"), run: () => git.openHistory?.(path) });
  }

  items.push(...consultBlock(row, kind, several));

  if (row.root) {
    items.push(SEP);
    items.push({ label: translate(kind === "consult" ? "consult.close" : "tree.removeRoot"), run: run(() => closeRoot(path, kind, false)) });
  }
  return items;
}

/** The menu of a root tab. */
export function rootTabMenuItems(root: string): MenuItem[] {
  const roots = rootsOf("project");
  const remote = splitRemotePath(root);
  const line = remote ? `${remote.path} · ${userAtHost(remote.connection)}` : root;
  const items: MenuItem[] = [{ header: { title: rootTabLabel(root, roots), lines: [line] } }];
  items.push({ label: translate("tree.tabConsult"), disabled: consult.root === root, run: run(() => openConsult(root)) });
  items.push(terminalEntry(root, true));
  if (remote && projectSeams.server?.persistentTerminal) {
    items.push({ label: translate("ssh.persist.menu"), run: () => projectSeams.server?.persistentTerminal?.(remote.connection, remote.path) });
  }
  items.push({ label: translate("tree.refresh"), run: run(() => loadListing(root)) });
  items.push(SEP);
  items.push({ label: translate("tree.removeRoot"), run: run(() => closeRoot(root, "project", false)) });
  return items;
}


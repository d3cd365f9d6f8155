/**
 * What the tree does on the user's behalf: deleting the selection, inline rename and
 * create, closing a root, duplicating, copying paths and revealing in the file manager.
 */
import { backend } from "../../platform/backend";
import { showDialog, showToast } from "../../platform/dialogs/service";
import { translate } from "../../platform/texts";
import { openPath, workbenchState } from "../../workbench";
import { closeConsult } from "./consult";
import { closeTabsUnder, createFile, createFolder, deletePaths, followRename, namesList, renamePath, reportFailure } from "./fileOps";
import { isRemote, joinPath, lastComponent, parentPath, relativeToFirstRoot } from "./paths";
import { consult, trees, type EditingState, type TreeKind } from "./state";
import { loadListing, openFolder, rootsOf } from "./treeStore";

/** Deletes the selection of a tree (roots left out) after asking. */
export async function deleteSelection(kind: TreeKind): Promise<void> {
  const roots = rootsOf(kind);
  const paths = [...trees[kind].selected].filter((p) => !roots.includes(p));
  if (paths.length === 0) return;
  const title = paths.length === 1 ? translate("tree.trash.confirmOne", { name: lastComponent(paths[0]) }) : translate("tree.trash.confirmMany", { n: paths.length });
  const where = paths.some(isRemote) ? translate("tree.trash.whereRemote") : translate("tree.trash.where");
  const choice = await showDialog(
    title,
    `${namesList(paths, 10)}\n\n${where}`,
    [
      { id: "trash", label: translate("tree.trash.do"), danger: true },
      { id: "cancel", label: translate("dialog.cancel"), focus: true },
    ],
    "cancel",
  );
  if (choice !== "trash") return;
  try {
    await deletePaths(paths);
  } catch (error) {
    reportFailure(error);
    for (const folder of new Set(paths.map(parentPath))) void loadListing(folder);
    return;
  }
  await closeTabsUnder(paths);
  showToast(paths.length === 1 ? translate("tree.trashedOne", { name: lastComponent(paths[0]) }) : translate("tree.trashedMany", { n: paths.length }));
  trees[kind].selected = new Set();
  for (const folder of new Set(paths.map(parentPath))) void loadListing(folder);
}

export function startRename(kind: TreeKind, path: string): void {
  if (rootsOf(kind).includes(path)) return;
  trees[kind].editing = { kind: "rename", path };
}

/** Opens the folder (waiting for its listing), then shows the empty name input for a new item. */
export async function startCreate(kind: TreeKind, folder: string, what: "newFile" | "newFolder"): Promise<void> {
  await openFolder(folder, kind);
  trees[kind].editing = { kind: what, path: folder };
}

/** Commits the inline input: renames, or creates the item (a new file then opens). */
export async function commitEditing(kind: TreeKind, editing: EditingState, typed: string): Promise<void> {
  const tree = trees[kind];
  tree.editing = null;
  const name = typed.trim();
  if (name === "") return;
  if (editing.kind === "rename") {
    const from = editing.path;
    const parent = parentPath(from);
    const to = joinPath(parent, name);
    if (to === from) return;
    try {
      await renamePath(from, to);
    } catch (error) {
      reportFailure(error);
      return;
    }
    followRename(from, to);
    await loadListing(parent);
    tree.selected = new Set([to]);
    tree.focused = to;
    return;
  }
  const folder = editing.path;
  const path = joinPath(folder, name);
  try {
    if (editing.kind === "newFile") await createFile(path);
    else await createFolder(path);
  } catch (error) {
    reportFailure(error);
    return;
  }
  await loadListing(folder);
  // A name with slashes made folders on the way: the new item's own folder shows it.
  const holder = parentPath(path);
  if (holder !== folder) {
    for (let p = holder; p !== folder && p.length > folder.length; p = parentPath(p)) tree.expanded.add(p);
    await loadListing(holder);
  }
  tree.selected = new Set([path]);
  tree.focused = path;
  if (editing.kind === "newFile") void openPath(path, { consult: kind === "consult" });
}

/** Closes a root in the window (the consultation's in its tree); asks first unless told not to. */
export async function closeRoot(root: string, kind: TreeKind, skipQuestion: boolean): Promise<void> {
  if (kind === "consult") {
    closeConsult();
    return;
  }
  if (!skipQuestion) {
    const choice = await showDialog(
      translate("tree.removeRoot.title"),
      translate("tree.removeRoot.message", { name: root }),
      [
        { id: "remove", label: translate("tree.removeRoot.remove"), primary: true },
        { id: "cancel", label: translate("dialog.cancel") },
      ],
      "cancel",
    );
    if (choice !== "remove") return;
  }
  workbenchState.folders = workbenchState.folders.filter((f) => f !== root);
  trees.project.expanded.delete(root);
}

export async function duplicate(path: string): Promise<void> {
  try {
    await backend.fsDuplicate(path);
  } catch (error) {
    reportFailure(error, undefined);
    return;
  }
  await loadListing(parentPath(path));
}

/** Puts the paths (or their paths relative to the project's roots) on the clipboard. */
export async function copyPaths(paths: readonly string[], relative: boolean): Promise<void> {
  const roots = [...workbenchState.folders, ...(consult.root ? [consult.root] : [])];
  const text = paths.map((p) => (relative ? relativeToFirstRoot(p, roots) : p)).join("\n");
  try {
    await backend.clipboardSetText(text);
    showToast(translate("notice.pathCopied"));
  } catch (error) {
    reportFailure(error);
  }
}

export async function reveal(path: string): Promise<void> {
  try {
    await backend.fsReveal(path);
  } catch (error) {
    reportFailure(error, undefined);
  }
}

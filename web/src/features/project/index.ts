/**
 * The project feature: the project tree with its file operations, the consulted project
 * beside it, and the projects panel. It keeps the window's watch on its folders and
 * follows the backend's reports of changes on disk.
 */
import { watch } from "vue";
import { FolderTree, Library } from "lucide-vue-next";
import { backend } from "../../platform/backend";
import { currentSettings } from "../../platform/settings";
import { translate } from "../../platform/texts";
import { activeTextTab, lazyView, provideCommand, providePaletteSources, registerToolPanel, sessionParts, workbenchState } from "../../workbench";
import { seams } from "../../workbench";
import { closeConsult, openConsult } from "./consult";
import { copyInto, reportFailure } from "./fileOps";
import { isRemote, isUnder, parentPath, splitRemotePath } from "./paths";
import ProjectPanel from "./ProjectPanel.vue";
import { readRecentRecords } from "./recentList";
import { consult, trees, treeView } from "./state";
import { loadListing, openFoldersUnder, refreshListingCache, reloadListings, revealInTree, rootsOf, searchFilters, treeFilters } from "./treeStore";

registerToolPanel({ id: "project", side: "left", view: ProjectPanel, icon: FolderTree });
// The list is read with the panel's module, so that the panel opens with it.
registerToolPanel({
  id: "projects",
  side: "left",
  view: lazyView(() => Promise.all([import("./ProjectsPanel.vue"), readRecentRecords()]).then(([view]) => view)),
  icon: Library,
});

provideCommand("project.selectOpenedFile", {
  enabled: () => {
    const tab = activeTextTab();
    return tab !== null && tab.doc.path !== null && !tab.doc.remote;
  },
  run: () => {
    const path = activeTextTab()?.doc.path;
    if (path) return revealInTree(path, true);
  },
});
provideCommand("project.consult", {
  run: async () => {
    const folder = await backend.pickFolder(translate("cmd.project.consult"));
    if (folder) await openConsult(folder);
  },
});
provideCommand("project.closeConsult", { enabled: () => consult.root !== null, run: closeConsult });

providePaletteSources({ searchFilters });

// The watch follows the local folders; the file index goes stale with them.
watch(
  () => workbenchState.folders.join("\n"),
  () => {
    const roots = workbenchState.folders;
    for (const path of [...trees.project.expanded]) if (!roots.some((r) => isUnder(path, r))) trees.project.expanded.delete(path);
    if (treeView.activeRootTab !== null && !roots.includes(treeView.activeRootTab)) treeView.activeRootTab = null;
    backend.treeWatch(roots.filter((r) => !isRemote(r))).catch(() => {});
    backend.filesInvalidate().catch(() => {});
  },
);

// Reports of changes on disk reload the folders they name.
const before = seams.pathsChanged;
seams.pathsChanged = (paths) => {
  before(paths);
  reloadListings(paths);
};

// Desktop files dropped on a tree row are copied into its folder.
const beforeDrop = seams.dropPaths;
seams.dropPaths = (paths, x, y) => {
  const row = document.elementFromPoint(x, y)?.closest<HTMLElement>(".project-tree [data-path]");
  if (!row) {
    beforeDrop(paths, x, y);
    return;
  }
  const path = row.dataset.path!;
  const folder = row.dataset.dir === "1" ? path : parentPath(path);
  void copyInto(paths, folder).catch((e) => reportFailure(e));
};

// A change of the filters lists every shown folder again.
watch(
  () => JSON.stringify(treeFilters()),
  () => refreshListingCache(),
);

// The tree shows the active tab's file when asked to follow it.
watch(
  () => {
    const tab = activeTextTab();
    return tab && !tab.doc.remote ? tab.doc.path : null;
  },
  (path) => {
    if (path && currentSettings.value.tree_follow_active === true) void revealInTree(path, false);
  },
);

/** The SSH part calls this when the set of live connections changes: live server roots list again. */
export function connectionsChanged(live: (connection: string) => boolean): void {
  for (const root of [...rootsOf("project"), ...rootsOf("consult")]) {
    const remote = splitRemotePath(root);
    if (!remote || !live(remote.connection)) continue;
    void loadListing(root);
    for (const folder of openFoldersUnder(root)) if (folder !== root) void loadListing(folder);
  }
}

/** The path the analysis panel takes as its target: the one under the pointer, else the first selected. */
export function analysisTarget(): string | null {
  return treeView.hoverPath ?? [...trees.project.selected][0] ?? null;
}

sessionParts.push({
  save(record) {
    Object.assign(record, consultSession());
  },
  restore: (record) => restoreConsult(record),
});

/** What the window session keeps of the consultation. */
export function consultSession(): { consult: string | null; consultSplit: number } {
  return { consult: consult.root, consultSplit: consult.split };
}

/** Restores the consultation from the window session, without widening the panel. */
export async function restoreConsult(saved: { consult?: unknown; consultSplit?: unknown }): Promise<void> {
  if (typeof saved.consultSplit === "number" && Number.isFinite(saved.consultSplit)) consult.split = Math.max(0.15, Math.min(0.85, saved.consultSplit));
  if (typeof saved.consult === "string" && saved.consult) await openConsult(saved.consult, true);
}

export { treeView } from "./state";
export { provideProjectSeams } from "./seams";
export type { GitMarks, CompareActions, ServerActions, RepoMark } from "./seams";
export { searchRoots, searchFilters, treeFilters, revealInTree, loadListing, reloadListings, projectLabelOf } from "./treeStore";
export { relativeToFirstRoot, isRemote, splitRemotePath, lastComponent, parentPath, joinPath } from "./paths";
export { openConsult, closeConsult } from "./consult";
export { renamePath, followRename, checkWritable } from "./fileOps";

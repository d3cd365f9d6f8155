/**
 * The consulted project beside the list: opening and closing it (widening the tool window
 * while it is open), and the counterparts of a path on the other side, to copy or compare.
 */
import { backend } from "../../platform/backend";
import { showDialog, showToast } from "../../platform/dialogs/service";
import { errorText } from "../../platform/errors";
import { translate } from "../../platform/texts";
import { showTool, wideSideTool, workbenchState } from "../../workbench";
import { seams } from "../../workbench";
import { reportFailure } from "./fileOps";
import { isRemote, lastComponent, parentPath, PROJECT_EXTENSION, relativeTo, SEP } from "./paths";
import { projectFolders } from "./projectFile";
import { projectSeams } from "./seams";
import { consult, trees, type TreeKind } from "./state";
import { loadListing, projectLabelOf, treeRootOfPath } from "./treeStore";

const LIMIT = 1048576;
const WIDE = 560;

/** Opens a folder (or a project file's first folder) as the consulted project. */
export async function openConsult(path: string, keepPanel = false): Promise<void> {
  let folder = path;
  if (path.toLowerCase().endsWith(PROJECT_EXTENSION)) {
    try {
      const reply = await backend.textOpen(path, { maxBytes: LIMIT, maxLine: LIMIT });
      if (reply.kind !== "text") throw new Error(translate("project.notText"));
      const folders = projectFolders(path, reply.text);
      if (folders === null) throw new Error(translate("project.noFolders"));
      if (folders.length === 0) return;
      folder = folders[0];
    } catch (error) {
      showToast(errorText(error), "error", { timeout: 8000 });
      return;
    }
  }
  consult.root = folder;
  consult.name = projectLabelOf(folder);
  const tree = trees.consult;
  tree.expanded = new Set([folder]);
  tree.selected = new Set();
  tree.focused = null;
  wideSideTool.value = true;
  void loadListing(folder);
  seams.scheduleSessionSave();
  if (keepPanel) return;
  showTool("left", "project");
  const width = workbenchState.leftWidth;
  if (width < WIDE) {
    consult.widthBefore ??= width;
    workbenchState.leftWidth = Math.min(Math.max(width * 2, WIDE), Math.round(window.innerWidth * 0.6));
  }
}

export function closeConsult(): void {
  consult.root = null;
  consult.name = "";
  trees.consult.selected = new Set();
  wideSideTool.value = false;
  if (consult.widthBefore !== null) {
    workbenchState.leftWidth = consult.widthBefore;
    consult.widthBefore = null;
  }
  seams.scheduleSessionSave();
}

/** The path after its root in that tree ("/" separators), or null when no root holds it. */
export function relativeToRoot(path: string, kind: TreeKind): string | null {
  const root = treeRootOfPath(path, kind);
  return root === null ? null : relativeTo(path, root);
}

/** The same relative path on the other side, or null. */
export function counterpartPath(path: string, kind: TreeKind): string | null {
  const relative = relativeToRoot(path, kind);
  if (relative === null) return null;
  let other: string | null;
  if (kind === "project") other = consult.root;
  else {
    const name = consult.root ? lastComponent(consult.root) : null;
    other = workbenchState.folders.find((f) => lastComponent(f) === name) ?? workbenchState.folders[0] ?? null;
  }
  if (other === null) return null;
  if (relative === "") return other;
  const sep = isRemote(other) ? "/" : SEP;
  return `${other.endsWith(sep) ? other.slice(0, -1) : other}${sep}${relative.replace(/\//g, sep)}`;
}

/** Copies a path to its counterpart, asking before overwriting (and offering a comparison for files). */
export async function copyToCounterpart(path: string, kind: TreeKind): Promise<void> {
  const target = counterpartPath(path, kind);
  if (target === null) return;
  try {
    let copied = (await backend.fsCopyTo(path, target, false)) === true;
    if (!copied) {
      const isFile = ((await backend.fsExists([path])) as (boolean | null)[])[0] === false;
      const choice = await showDialog(
        translate("copy.conflict.title", { n: 1, folder: lastComponent(parentPath(target)) }),
        target,
        [
          { id: "overwrite", label: translate("copy.conflict.overwrite"), danger: true },
          ...(isFile && projectSeams.compare ? [{ id: "compare", label: translate("copy.conflict.compare"), primary: true }] : []),
          { id: "cancel", label: translate("dialog.cancel"), focus: true },
        ],
        "cancel",
      );
      if (choice === "compare") {
        await projectSeams.compare?.files(target, path);
        return;
      }
      if (choice !== "overwrite") return;
      copied = (await backend.fsCopyTo(path, target, true)) === true;
    }
    if (!copied) return;
    await loadListing(parentPath(target));
    const other = kind === "project" ? "consult" : "project";
    showToast(translate("copy.toCounterpart", { name: lastComponent(path), path: relativeToRoot(target, other) ?? target }));
  } catch (error) {
    reportFailure(error);
  }
}

/** Compares a path with its counterpart, the project side on the left. */
export async function compareWithCounterpart(path: string, kind: TreeKind): Promise<void> {
  const target = counterpartPath(path, kind);
  const compare = projectSeams.compare;
  if (target === null || !compare) return;
  try {
    const kindOf = ((await backend.fsExists([target])) as (boolean | null)[])[0];
    if (kindOf === null || kindOf === undefined) {
      const other = kind === "project" ? "consult" : "project";
      showToast(translate("consult.noCounterpart", { path: relativeToRoot(target, other) || target }));
      return;
    }
    const [left, right] = kind === "project" ? [path, target] : [target, path];
    if (kindOf) await compare.folders(left, right);
    else await compare.files(left, right);
  } catch (error) {
    reportFailure(error);
  }
}

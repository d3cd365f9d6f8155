/**
 * A window's project: its folders (local or on servers) and the open project file with its
 * settings, and the operations that open, add, save and close them, here or in another window.
 */
import { shallowRef } from "vue";
import { isFramework } from "../../framework";
import { backend } from "../../platform/backend";
import { showDialog, showToast } from "../../platform/dialogs/service";
import { errorText } from "../../platform/errors";
import { currentSettings, setProjectSettings } from "../../platform/settings";
import { translate } from "../../platform/texts";
import {
  openWindow,
  projectKey,
  projectLabel,
  readWindowList,
  remoteConnections,
  setWindowTitle,
  splitRemote,
  workbenchState,
  writeWindowList,
} from "../../workbench";
import {
  isProjectFile,
  lastComponent,
  PROJECT_EXTENSION,
  projectFileText,
  readProjectFile,
  safeProjectSettings,
  withoutExtension,
} from "./projectFile";
import type { ProjectFile } from "./projectFile";
import { displayName, findEntry, projects, recordProjectUse } from "./projectsList";

/** The open project file of this window, or null. */
export const openProject = shallowRef<{ path: string; name: string } | null>(null);

/** Project files whose refused settings this window has reported already. */
const reported = new Set<string>();

function applyProjectSettings(file: ProjectFile | null): void {
  const { settings, ignored } = safeProjectSettings(file?.settings ?? null);
  setProjectSettings(settings);
  if (file && ignored.length && !reported.has(file.path)) {
    reported.add(file.path);
    showToast(translate("project.settingsIgnored", { keys: ignored.join(", ") }), "info", { timeout: 10000 });
  }
}

/** The name of a folder of the window: its display name, or its server's name for a server folder. */
function folderName(folder: string, folders: readonly string[]): string {
  const remote = splitRemote(folder);
  if (!remote) return displayName(folder);
  const record = remoteConnections()?.record(remote.connection) ?? null;
  const server = record?.name || record?.host || remote.connection;
  const shared = folders.filter((f) => splitRemote(f)?.connection === remote.connection).length > 1;
  return shared ? `${server}: ${lastComponent(remote.path)}` : server;
}

/** The window's project name: the open project file's display name, else its folders' names. */
export function windowProjectName(): string {
  const file = openProject.value;
  if (file) {
    const entry = findEntry(projects.value, file.path);
    return entry?.label || entry?.name || file.name;
  }
  const folders = workbenchState.folders;
  return folders.map((f) => folderName(f, folders)).join(" + ");
}

/** The title bar's project name and the window title follow the project. */
export function refreshTitle(): void {
  void projects.value;
  const name = windowProjectName();
  projectLabel.value = name;
  setWindowTitle(name);
}

function watchLocalFolders(): void {
  const roots = workbenchState.folders.filter((f) => !f.startsWith("ssh://"));
  backend.treeWatch(roots).catch(() => {});
  backend.filesInvalidate().catch(() => {});
}

function showProjectTool(): void {
  if (workbenchState.leftTool === null) workbenchState.leftTool = "project";
}

/** Replaces the window's project with a folder or a project file; true when opened. */
export async function openHere(path: string): Promise<boolean> {
  if (!isProjectFile(path)) {
    workbenchState.folders = [path];
    watchLocalFolders();
    openProject.value = null;
    applyProjectSettings(null);
    refreshTitle();
    await recordProjectUse(path, lastComponent(path));
    return true;
  }
  let file: ProjectFile;
  try {
    file = await readProjectFile(path);
  } catch (error) {
    showToast(translate("project.openFailed", { detail: errorText(error) }), "error", { timeout: 10000 });
    return false;
  }
  workbenchState.folders = file.folders;
  watchLocalFolders();
  openProject.value = { path, name: file.name };
  applyProjectSettings(file);
  refreshTitle();
  await recordProjectUse(path, file.name);
  return true;
}

/** Takes a project file's path, name and settings as the window's project (a restored session); clears the project when it cannot be read. */
export async function openProjectQuietly(path: string): Promise<void> {
  try {
    const file = await readProjectFile(path);
    openProject.value = { path, name: file.name };
    applyProjectSettings(file);
  } catch {
    openProject.value = null;
    applyProjectSettings(null);
  }
  refreshTitle();
}

/** Adds a folder to the window's project. */
export async function addFolder(path: string): Promise<void> {
  if (workbenchState.folders.includes(path)) return;
  workbenchState.folders = [...workbenchState.folders, path];
  watchLocalFolders();
  showProjectTool();
  refreshTitle();
  await recordProjectUse(path, lastComponent(path));
}

/** The title a project's window takes: the name inside a project file, else its file or folder name. */
async function projectTitle(path: string): Promise<string> {
  if (!isProjectFile(path)) return lastComponent(path);
  return (await readProjectFile(path)).name;
}

/** Opens a project in a window of its own (the one it had before, when that is still open). */
export async function openProjectInNewWindow(path: string): Promise<void> {
  const key = projectKey(path);
  const list = (await readWindowList()).filter((e) => e.key !== key);
  let title: string;
  try {
    title = await projectTitle(path);
  } catch (error) {
    showToast(translate("project.openFailed", { detail: errorText(error) }), "error", { timeout: 10000 });
    return;
  }
  if (!isFramework()) {
    await openHere(path);
    return;
  }
  list.push({ key, project: path, title });
  await writeWindowList(list);
  await openWindow(key, title).catch((error) => showToast(errorText(error), "error", { timeout: 8000 }));
  await recordProjectUse(path, title);
}

/** "Open folder", "Open project", the projects list, drops and launches: here, in another window, or added. */
export async function askWhereToOpen(path: string): Promise<void> {
  if (workbenchState.folders.includes(path) || openProject.value?.path === path) return;
  if (workbenchState.folders.length === 0) {
    if (await openHere(path)) showProjectTool();
    return;
  }
  const name = displayName(path);
  const current = windowProjectName();
  const actions = [
    { id: "new", label: translate("project.ask.newWindow"), primary: true },
    { id: "here", label: translate("project.ask.replace", { current }) },
  ];
  if (!isProjectFile(path)) {
    const tabs = currentSettings.value.tree_root_tabs !== false;
    actions.push({ id: "add", label: translate(tabs ? "project.ask.addTab" : "project.ask.addList") });
  }
  actions.push({ id: "cancel", label: translate("dialog.cancel") });
  const answer = await showDialog(translate("project.ask.title", { name }), translate("project.ask.message", { name, current }), actions, "cancel");
  if (answer === "new") await openProjectInNewWindow(path);
  else if (answer === "here") await openHere(path);
  else if (answer === "add") await addFolder(path);
}

/** Writes the window's folders as a project file and makes it the window's project. */
export async function saveAsProject(): Promise<void> {
  const folders = workbenchState.folders;
  const first = folders[0];
  const proposal = openProject.value?.path ?? (first ? `${first}/${lastComponent(first) || "projeto"}${PROJECT_EXTENSION}` : "");
  let path = await backend.pickSavePath(translate("project.saveAs"), proposal || undefined);
  if (!path) return;
  if (!isProjectFile(path)) path += PROJECT_EXTENSION;
  let settings: Record<string, unknown> | null = null;
  if (openProject.value) settings = await readProjectFile(openProject.value.path).then((f) => f.settings, () => null);
  try {
    await backend.textSave(projectFileText(path, folders, settings), { path, encoding: "utf-8", bom: false, lineEnding: "lf", overwrite: true, expected: null });
  } catch (error) {
    showToast(errorText(error), "error", { timeout: 8000 });
    return;
  }
  const name = withoutExtension(lastComponent(path));
  openProject.value = { path, name };
  refreshTitle();
  await recordProjectUse(path, name);
  showToast(translate("project.saved", { name }), "info");
}

/** Closes the project: no folders, no project file, no project settings; the tabs stay. */
export function closeProject(): void {
  openProject.value = null;
  applyProjectSettings(null);
  workbenchState.folders = [];
  backend.treeWatch([]).catch(() => {});
  refreshTitle();
}

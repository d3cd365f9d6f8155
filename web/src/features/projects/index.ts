/**
 * Projects: a window's folders and project file, the recently used projects, and the commands
 * that open, add, save and close them. The projects panel and the tree reach them through here.
 */
import { watch } from "vue";
import { backend } from "../../platform/backend";
import { translate } from "../../platform/texts";
import { afterBootTasks, mountStarters, seams } from "../../workbench";
import { openPath, provideCommand, providePaletteSources, recentProjects, sessionParts, workbenchState } from "../../workbench";
import {
  addFolder,
  askWhereToOpen,
  closeProject,
  openHere,
  openProject,
  openProjectInNewWindow,
  openProjectQuietly,
  refreshTitle,
  saveAsProject,
  windowProjectName,
} from "./operations";
import { isProjectFile, lastComponent } from "./projectFile";
import { displayName, forgetProject, loadProjects, projects, recordProjectUse, setProjectLabel, toggleFavorite } from "./projectsList";

export {
  addFolder,
  askWhereToOpen,
  closeProject,
  displayName,
  forgetProject,
  isProjectFile,
  loadProjects,
  openHere,
  openProject,
  openProjectInNewWindow,
  projects,
  recordProjectUse,
  saveAsProject,
  setProjectLabel,
  toggleFavorite,
  windowProjectName,
};
export type { ProjectEntry } from "./projectsList";

provideCommand("file.openFolder", {
  run: async () => {
    const path = await backend.pickFolder(translate("dialog.openFolder"));
    if (path) await askWhereToOpen(path);
  },
});
provideCommand("project.open", {
  run: async () => {
    const path = await backend.pickFile(translate("project.pick"));
    if (path) await askWhereToOpen(path);
  },
});
provideCommand("project.addFolder", {
  run: async () => {
    const path = await backend.pickFolder(translate("cmd.project.addFolder"));
    if (path) await addFolder(path);
  },
});
provideCommand("project.saveAs", { run: () => saveAsProject(), enabled: () => workbenchState.folders.length > 0 });
provideCommand("project.close", { run: () => closeProject(), enabled: () => openProject.value !== null || workbenchState.folders.length > 0 });

providePaletteSources({
  projects: () =>
    projects.value.map((e) => ({
      label: e.label,
      name: e.name || lastComponent(e.path),
      path: e.path,
      open: () => void askWhereToOpen(e.path),
    })),
});

// The projects and project panels show and change the list through this store.
recentProjects.value = {
  list: loadProjects,
  labelOf: (path) => displayName(path),
  toggleFavorite: (path) => toggleFavorite(path),
  setLabel: (path, text) => setProjectLabel(path, text),
  forget: (path) => forgetProject(path),
  isOpenHere: (path) => workbenchState.folders.includes(path) || openProject.value?.path === path,
  openHere: (path) => askWhereToOpen(path),
  openInNewWindow: (path) => openProjectInNewWindow(path),
};

seams.recordRecentProject = (folder) => (folder.startsWith("ssh://") ? Promise.resolve() : recordProjectUse(folder, displayName(folder)));
seams.openFolderItem = (item) => askWhereToOpen(item.path);
// A project file among the launch arguments opens as the project, not as a text (wrapped once
// the workbench has put its own opener in place).
mountStarters.push(() => {
  const openFileItem = seams.openFileItem;
  seams.openFileItem = async (item, search, bench) => {
    if (!isProjectFile(item.path)) return openFileItem(item, search, bench);
    await askWhereToOpen(item.path);
    return null;
  };
});
seams.openProjectHere = (path) => openHere(path);

// Desktop drops that no terminal or tree row took: folders and project files become projects,
// the rest open as files.
seams.dropPaths = (paths) => {
  void (async () => {
    const files: string[] = [];
    for (const path of paths) {
      const folder = await backend.treeList(path, { showHidden: true, folderExcludes: [], fileExcludes: [], useGitignore: false }).then(
        () => true,
        () => false,
      );
      if (folder || isProjectFile(path)) await askWhereToOpen(path);
      else files.push(path);
    }
    for (const path of files) await openPath(path);
  })();
};

sessionParts.push({
  save(record) {
    record.project = openProject.value?.path ?? null;
  },
  async restore(record) {
    if (typeof record.project === "string" && record.project !== "") await openProjectQuietly(record.project);
  },
});

watch(
  () => [workbenchState.folders.join("\n"), openProject.value?.path ?? "", projects.value],
  () => refreshTitle(),
);

afterBootTasks.push(async () => {
  await loadProjects();
  refreshTitle();
});

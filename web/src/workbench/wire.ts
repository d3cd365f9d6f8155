/**
 * The workbench's part of mounting the root component: the commands, the key listeners
 * with their modal test, the failure reporter, and the seams the boot calls for tabs.
 */
import { watch } from "vue";
import { onCommandError } from "../platform/commands/registry";
import { dialogOpen, showToast } from "../platform/dialogs/service";
import { installKeyHandlers, setDispatcherHooks, setUserBindings } from "../platform/keybindings";
import { registerWorkbenchCommands } from "./commands/register";
import { registerWorkbenchContextKeys } from "./context";
import { seams, setLaunchHandled } from "./seams";
import { openPath } from "./tabs/open";
import { registerPlainTextTabs } from "./tabs/plainKind";
import { activeEditorGroup, allTabs, tabById } from "./tabs/store";
import { saveWindowGeometry } from "./boot";
import { setBottomMaximized } from "./layout";
import { workbenchState } from "./state";
import { tabKind } from "./tabs/kinds";
import { registerWindowCommands } from "./windows";
import { keepEdits, restoreSession, saveSession, scheduleSessionSave, watchSession } from "./session/session";

/** Modal surfaces of other parts (settings, key bindings, SSH prompts …) report here. */
export const modalSurfaces = new Set<string>();

export function isModalOpen(): boolean {
  return dialogOpen() || modalSurfaces.size > 0 || seams.modalOpen();
}

/** Before mount: the stand-ins and the context keys. */
export function prepareWorkbench(): void {
  registerPlainTextTabs();
  registerWorkbenchContextKeys();
  seams.setUserKeybindings = (bindings) => setUserBindings(bindings);
  seams.restoreSession = restoreSession;
  seams.saveSessionNow = saveSession;
  seams.scheduleSessionSave = (delay) => scheduleSessionSave(delay);
  seams.keepEdits = keepEdits;
  seams.rootFolders = () => [...workbenchState.folders];
  seams.openFileItem = async (item, search, bench) => {
    const tab = await openPath(item.path, { line: item.line ?? undefined, col: item.col ?? undefined, search, bench });
    return tab?.id ?? null;
  };
  seams.tabOpen = (id) => tabById(id) !== null;
  seams.dirtyTabs = () => allTabs().filter((t) => t.dirty).map((t) => ({ id: t.id, title: t.title }));
  seams.saveTab = async (id) => {
    const tab = tabById(id);
    if (!tab) return true;
    const save = tabKind(tab.kind)?.save;
    return save ? save(tab) : false;
  };
  setLaunchHandled(true);
}

let removeKeys: (() => void) | null = null;

/** At mount (step 2): the commands, then the key listeners, their modal test and the failure toast. */
export function mountWorkbench(): void {
  registerWorkbenchCommands();
  registerWindowCommands();
  removeKeys ??= installKeyHandlers(window);
  setDispatcherHooks({ suspended: isModalOpen });
  onCommandError((text) => showToast(text, "error", { timeout: 8000 }));
  watchLayout();
  watchSession();
}

const LAYOUT_SAVE_MS = 800;
let layoutTimer: ReturnType<typeof setTimeout> | undefined;

/** A change of the layout saves the session and the window geometry 800 ms later. */
export function watchLayout(): void {
  watch(
    () => [
      workbenchState.focusMode,
      workbenchState.leftTool,
      workbenchState.bottomTool,
      workbenchState.layout,
      workbenchState.leftWidth,
      workbenchState.bottomHeight,
    ],
    () => {
      clearTimeout(layoutTimer);
      layoutTimer = setTimeout(() => {
        seams.scheduleSessionSave();
        void saveWindowGeometry();
      }, LAYOUT_SAVE_MS);
    },
  );
  // The tabs as the session keeps them: a change schedules a session write.
  watch(
    () =>
      workbenchState.groups
        .map((g) => `${g.id}:${g.activeId}:${g.tabs.map((t) => `${t.id}|${t.title}|${t.dirty}|${t.preview}`).join(",")}`)
        .join(";") + `@${workbenchState.activeGroup}`,
    () => seams.scheduleSessionSave(),
  );
  // The maximised bottom panel gives way to a changed active tab.
  watch(
    () => activeEditorGroup().activeId,
    () => setBottomMaximized(false),
  );
}

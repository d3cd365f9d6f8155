/**
 * The boot of a window after its root component mounted: settings, key bindings, the
 * session, the launch arguments, the memory figure and the editor font, then the single
 * show of the window (at the latest 1,500 ms after the boot began).
 */
import { nextTick, shallowRef } from "vue";
import { getCurrentWindow, isFramework, saveWindowState } from "../framework";
import { parseJsonc, isPlainObject } from "../base/jsonc";
import { backend } from "../platform/backend";
import type { ConfigFile } from "../platform/backend";
import { errorText } from "../platform/errors";
import { showToast } from "../platform/dialogs/service";
import { currentSettings, loadSettings, settingsError, settingsGeneration, setSettingsText } from "../platform/settings";
import { applySettings } from "../platform/settings/apply";
import { translate } from "../platform/texts";
import type { BootReads } from "./bootReads";
import { handleLaunch } from "./launch";
import { launchHandled, seams } from "./seams";
import { viewsLoaded } from "./tools";

export const SHOW_DEADLINE_MS = 1500;

/** Set once the session restore has run, whatever its outcome; later saves wait for it. */
export const sessionRestored = shallowRef(false);
/** The memory figure in MB for the status bar, null when unknown. */
export const memoryMb = shallowRef<number | null>(null);

let shown = false;

export function mark(name: string): void {
  if (typeof performance !== "undefined" && performance.mark) performance.mark(name);
}

/** Shows the window the first time only; a failure to show is ignored. */
export function showWindowOnce(): void {
  if (shown || !isFramework()) return;
  shown = true;
  mark("kiv:shown");
  getCurrentWindow()
    .show()
    .catch(() => {});
}

/** Keeps the window's geometry (not its visibility) for the next start. */
export function saveWindowGeometry(): Promise<void> {
  if (!isFramework()) return Promise.resolve();
  return saveWindowState(55).catch(() => {});
}

function settingsToast(detail: string): void {
  showToast(translate("settings.error", { detail }), "error", { timeout: 10000 });
}

/** Applies settings read at boot, after a sync or a save of the file; a first run's file is written meanwhile. */
export async function applyLoadedSettings(read?: Promise<ConfigFile>, seed?: Promise<string | null>): Promise<void> {
  try {
    const { written } = await loadSettings(read, seed);
    written.catch((error: unknown) => settingsToast(errorText(error)));
  } catch (error) {
    settingsToast(errorText(error));
  }
  if (settingsError.value) settingsToast(settingsError.value);
}

export function applyCurrentSettings(): void {
  applySettings(currentSettings.value, { generation: settingsGeneration });
}

/** The settings file was saved in an editor: its text becomes the settings. */
export function settingsFileSaved(text: string): void {
  setSettingsText(text);
  if (settingsError.value) settingsToast(settingsError.value);
}

export function keybindingsFileText(): string {
  return `// ${translate("settings.keybindingsHeader")}\n[\n]\n`;
}

function keybindingsToast(error: unknown): void {
  showToast(translate("settings.keybindingsError", { detail: errorText(error) }), "error", { timeout: 10000 });
}

/** Reads "keybindings.json" (creating it on the first run, without waiting for the write) and hands its bindings on. */
export async function loadKeybindings(read: Promise<ConfigFile>): Promise<void> {
  try {
    const file = await read;
    if (file.text === null) {
      backend.configWrite("keybindings.json", keybindingsFileText()).catch(keybindingsToast);
      return;
    }
    const parsed = parseJsonc(file.text);
    const list = Array.isArray(parsed) ? parsed.filter((b): b is Record<string, unknown> => isPlainObject(b) && typeof b.command === "string") : [];
    seams.setUserKeybindings(list);
  } catch (error) {
    keybindingsToast(error);
  }
}

/**
 * Lets the interface render what the boot changed, with the views that render drew loaded and
 * rendered in turn. Not an animation frame: a hidden page gets none.
 */
async function settle(): Promise<void> {
  do {
    await nextTick();
    await new Promise<void>((resolve) => setTimeout(resolve, 0));
  } while (await viewsLoaded());
}

function takeLaunch(): Promise<void> {
  return seams
    .saveSessionNow()
    .then(() => backend.openArgsTaken())
    .then(() => mark("kiv:launch-taken"), () => {});
}

/** The boot task proper (step 3 of mounting). */
export async function bootTask(reads: BootReads): Promise<void> {
  await applyLoadedSettings(reads.settings, reads.sublime);
  applyCurrentSettings();
  await loadKeybindings(reads.keybindings);
  mark("kiv:settings");
  try {
    await seams.restoreSession(reads.session);
  } finally {
    sessionRestored.value = true;
  }
  void (async () => {
    for (const root of seams.rootFolders()) await seams.recordRecentProject(root).catch(() => {});
  })();
  mark("kiv:restored");
  const launch = await reads.launch.catch(() => null);
  if (launch) {
    await handleLaunch(launch);
    // Taken once the session holds what it opened: a page loaded again after its web process
    // died restores that session; one that died sooner is given the launch again.
    if (launchHandled && launch.items?.length) void takeLaunch();
  }
  memoryMb.value = await reads.memory.catch(() => null);
  await reads.font.catch(() => {});
  await settle();
}

/** Runs the boot task and shows the window when it ends or after 1,500 ms, whichever is first. */
export async function bootAndShow(reads: BootReads): Promise<void> {
  const task = bootTask(reads);
  task.catch(() => {});
  let timer: ReturnType<typeof setTimeout> | undefined;
  const deadline = new Promise<void>((resolve) => (timer = setTimeout(resolve, SHOW_DEADLINE_MS)));
  await Promise.race([task.catch(() => {}), deadline]);
  clearTimeout(timer);
  showWindowOnce();
  try {
    await task;
  } catch (error) {
    showToast(errorText(error), "error", { timeout: 10000 });
  }
}

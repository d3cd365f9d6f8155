/**
 * Automatic saving (`auto_save`): "delay" saves a tab a pause after its last change, "focus"
 * saves every such tab when the window loses the focus. Only local, named, writable, loaded,
 * dirty text tabs whose file still exists are saved this way.
 */
import { currentSettings } from "../../../platform/settings";
import { allTabs, tabById } from "../../../workbench";
import type { TextTab } from "../../../workbench";
import type { TextDocument } from "./document";

const timers = new Map<string, ReturnType<typeof setTimeout>>();
let save: (tab: TextTab) => Promise<boolean> = async () => false;

export function canAutoSave(tab: TextTab): boolean {
  const doc = tab.doc as unknown as TextDocument;
  return doc.path !== null && !doc.remote && !doc.readonly && !doc.missing && doc.loaded && tab.dirty;
}

/** The pause of "delay" in milliseconds: 2 s when unset or 0, at least 1 s. */
export function autoSaveDelay(seconds: unknown): number {
  const n = typeof seconds === "number" && Number.isFinite(seconds) && seconds !== 0 ? seconds : 2;
  return Math.max(1, n) * 1000;
}

/** A text change of a tab: restarts its timer under "delay". */
export function textChangedIn(tab: TextTab): void {
  if (currentSettings.value.auto_save !== "delay") return;
  const id = tab.id;
  const before = timers.get(id);
  if (before) clearTimeout(before);
  timers.set(
    id,
    setTimeout(() => {
      timers.delete(id);
      const now = tabById(id);
      if (now?.kind === "text" && canAutoSave(now)) void save(now);
    }, autoSaveDelay(currentSettings.value.auto_save_delay_seconds)),
  );
}

/** The window lost the focus: saves every tab that can be saved under "focus". */
export function focusLost(): void {
  if (currentSettings.value.auto_save !== "focus") return;
  for (const tab of allTabs()) if (tab.kind === "text" && canAutoSave(tab)) void save(tab);
}

export function startAutoSave(saveTab: (tab: TextTab) => Promise<boolean>): void {
  save = saveTab;
  window.addEventListener("blur", focusLost);
}

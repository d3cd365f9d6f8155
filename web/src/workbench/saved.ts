/** What follows the save of a local document: session, history, and the files the editor reads itself. */
import { backend } from "../platform/backend";
import { currentSettings, settingsPath } from "../platform/settings";
import { inThemesFolder } from "../platform/themes";
import { loadKeybindings, settingsFileSaved } from "./boot";
import { reloadUserThemes } from "./themes";
import { savedDocumentHandlers, seams } from "./seams";
import { everyAwake } from "../platform/power";

export async function documentSaved(doc: { path: string; text: string }): Promise<void> {
  await seams.saveSessionNow().catch(() => {});
  const s = currentSettings.value;
  if (s.local_history !== false && doc.path) {
    const days = typeof s.local_history_days === "number" && s.local_history_days ? s.local_history_days : 30;
    backend.historyAdd(doc.path, doc.text, "save", days).catch(() => {});
  }
  for (const handler of savedDocumentHandlers) await Promise.resolve(handler(doc)).catch(() => {});
  if (inThemesFolder(doc.path, settingsPath.value)) await reloadUserThemes();
  if (settingsPath.value && doc.path === settingsPath.value) settingsFileSaved(doc.text);
  if (doc.path.endsWith("keybindings.json")) await loadKeybindings(Promise.resolve({ path: doc.path, text: doc.text }));
}

const AUTO_HISTORY_MS = 300_000;
/** The text each document had when it was last recorded automatically. */
const autoRecorded = new WeakMap<object, string>();

/** Every five minutes, the unsaved text of each changed local document becomes an "auto" version. */
export function startAutoHistory(tabs: () => Iterable<{ kind: string; dirty?: boolean; doc?: { path: string | null; remote: unknown; loaded: boolean; text(): string } }>): () => void {
  return everyAwake(() => {
    const s = currentSettings.value;
    if (s.local_history === false) return;
    const days = typeof s.local_history_days === "number" && s.local_history_days ? s.local_history_days : 30;
    for (const tab of tabs()) {
      const doc = tab.doc;
      if (tab.kind !== "text" || !tab.dirty || !doc || !doc.loaded || !doc.path || doc.remote) continue;
      const text = doc.text();
      if (autoRecorded.get(doc) === text) continue;
      autoRecorded.set(doc, text);
      backend.historyAdd(doc.path, text, "auto", days).catch(() => {});
    }
  }, AUTO_HISTORY_MS);
}

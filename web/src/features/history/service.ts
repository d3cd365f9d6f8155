/** The history target, the dialog's model and its three actions. */
import { shallowRef } from "vue";
import { backend } from "../../platform/backend";
import { showToast } from "../../platform/dialogs/service";
import { errorText } from "../../platform/errors";
import { interfaceLanguage, translate } from "../../platform/texts";
import { newUntitledTab, openPath, tabForPath } from "../../workbench";
import type { TextTab } from "../../workbench";
import { ensureTabText, replaceTabText } from "../editor";
import { openTextCompare, sideFromPath, sideFromTab, sideFromText } from "../compare";
import { createHistoryModel } from "./model";
import type { HistoryEntry } from "./model";

/** The local path whose history the dialog shows, or null. */
export const historyTarget = shallowRef<string | null>(null);

export const history = createHistoryModel({
  list: async (path) => ((await backend.historyList(path)) as HistoryEntry[]) ?? [],
  read: async (path, id) => (await backend.historyRead(path, id)) as string,
  errorText,
  listFailed: (text) => showToast(text, "error", { timeout: 6000 }),
});

const nameOf = (path: string) => path.split(/[\\/]/).pop() ?? path;

async function loadedTab(path: string): Promise<TextTab | null> {
  const tab = tabForPath(path) ?? (await openPath(path));
  if (!tab || tab.kind !== "text") return null;
  return (await ensureTabText(tab)) ? tab : null;
}

export async function restoreVersion(): Promise<void> {
  const path = historyTarget.value;
  const text = history.actionText();
  if (!path || text === null) return;
  const tab = await loadedTab(path);
  if (tab) {
    replaceTabText(tab, text);
    showToast(translate("history.restored", { name: nameOf(path) }), "info", { timeout: 6000 });
  }
  historyTarget.value = null;
}

export async function compareVersion(entry: HistoryEntry | null): Promise<void> {
  const path = historyTarget.value;
  const text = history.actionText();
  if (!path || text === null || !entry) return;
  const caption = new Intl.DateTimeFormat(interfaceLanguage, { dateStyle: "short", timeStyle: "medium" }).format(new Date(entry.time));
  historyTarget.value = null;
  const open = tabForPath(path);
  const current = open?.kind === "text" && open.doc.loaded ? sideFromTab(open) : await sideFromPath(path);
  if (!current || current === "large") return;
  openTextCompare(sideFromText(text, caption, nameOf(path)), current, [caption, translate("compare.side.current")]);
}

export function openVersionCopy(): void {
  const text = history.actionText();
  if (text === null) return;
  newUntitledTab(text);
  historyTarget.value = null;
}

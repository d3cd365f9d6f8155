/** The close sequence of a window; a second request while one runs is ignored. */
import { getAllWindows, getCurrentWindow, isFramework } from "../framework";
import { backend } from "../platform/backend";
import { showDialog } from "../platform/dialogs/service";
import { currentSettings, flushZoom } from "../platform/settings";
import { translate } from "../platform/texts";
import { saveWindowGeometry } from "./boot";
import { releaseWaitTokens } from "./launch";
import { seams } from "./seams";
import { windowKey, isMainWindow } from "./windowKey";

const SERVERS_WAIT_MS = 1500;
let closing = false;

async function otherWindowsExist(): Promise<boolean> {
  if (!isFramework()) return false;
  try {
    const own = getCurrentWindow().label;
    return (await getAllWindows()).some((w) => w.label !== own);
  } catch {
    return false;
  }
}

/** Asks about unsaved tabs when hot exit is off; false when the user keeps the window open. */
async function settleDirtyTabs(): Promise<boolean> {
  if (currentSettings.value.hot_exit !== false) return true;
  const dirty = seams.dirtyTabs();
  if (dirty.length === 0) return true;
  const answer = await showDialog(
    translate("dialog.closeApp.title"),
    translate("dialog.closeApp.message", { n: dirty.length }),
    [
      { id: "save", label: translate("dialog.save"), primary: true },
      { id: "discard", label: translate("dialog.dontSave"), danger: true },
      { id: "cancel", label: translate("dialog.cancel") },
    ],
    "cancel",
  );
  if (answer === "cancel") return false;
  if (answer === "save") {
    for (const tab of dirty) if (!(await seams.saveTab(tab.id))) return false;
  }
  return true;
}

export async function runCloseSequence(): Promise<void> {
  if (closing) return;
  closing = true;
  try {
    if (!(await settleDirtyTabs())) return;
    const others = await otherWindowsExist();
    if (others && !isMainWindow) {
      try {
        const list = (await backend.windowsRead()) as { key?: string }[];
        await backend.windowsWrite(list.filter((w) => w.key !== windowKey));
      } catch {
        // The list is tidied again at the next start.
      }
    }
    await seams.saveSessionNow().catch(() => {});
    await saveWindowGeometry();
    await flushZoom();
    await releaseWaitTokens();
    await Promise.race([seams.stopLanguageServers().catch(() => {}), new Promise((r) => setTimeout(r, SERVERS_WAIT_MS))]);
    if (!others) await seams.installPendingUpdate().catch(() => {});
    if (isFramework()) await getCurrentWindow().destroy();
  } finally {
    closing = false;
  }
}

/**
 * Help › About and What's new, and the notice after an update: the version this profile
 * last started with is kept in local storage, and a different one offers the notes.
 */
import { getVersion, isFramework } from "../../framework";
import { showToast } from "../../platform/dialogs/service";
import { currentSettings } from "../../platform/settings";
import { translate } from "../../platform/texts";
import { afterBootTasks, provideCommand, registerOverlay } from "../../workbench";
import AboutDialog from "./AboutDialog.vue";
import WhatsNewDialog from "./WhatsNewDialog.vue";
import { aboutOpen, notesSource, openWhatsNew, whatsNewVersion } from "./state";

registerOverlay(AboutDialog);
registerOverlay(WhatsNewDialog);

provideCommand("help.about", { run: () => (aboutOpen.value = true) });
provideCommand("help.whatsNew", {
  run: async () => openWhatsNew(isFramework() ? await getVersion().catch(() => "") : ""),
});

const VERSION_KEY = "kiv:version";

/** Stores the running version; offers the notes when it differs from the one stored before. */
export async function whatsNewCheck(storage: Storage | null = typeof localStorage === "undefined" ? null : localStorage): Promise<void> {
  if (!isFramework() || storage === null) return;
  const version = await getVersion();
  let previous: string | null;
  try {
    previous = storage.getItem(VERSION_KEY);
    storage.setItem(VERSION_KEY, version);
  } catch {
    return;
  }
  if (previous !== null && previous !== version && currentSettings.value.show_whats_new === true) {
    showToast(translate("whatsNew.message", { version }), "info", {
      timeout: 20000,
      actions: [{ label: translate("whatsNew.open"), run: () => openWhatsNew(version) }],
    });
  }
}

afterBootTasks.push(() => whatsNewCheck());

export { aboutOpen, notesSource, openWhatsNew, whatsNewVersion };

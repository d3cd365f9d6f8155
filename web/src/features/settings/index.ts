/** The settings dialog: `app.settings` opens it, at a section when the caller names one. */
import { provideCommand, registerOverlay } from "../../workbench";
import SettingsDialog from "./SettingsDialog.vue";
import { openSettings, registerSectionView, sectionOfArgs, settingsOpen } from "./state";

registerOverlay(SettingsDialog);
provideCommand("app.settings", { run: (args) => openSettings(sectionOfArgs(args)) });

export { openSettings, registerSectionView, settingsOpen };

/** The settings dialog: `app.settings` opens it, at a section when the caller names one. */
import { primeFontFaces } from "../../platform/styles/fontFaces";
import { afterBootTasks, provideCommand, registerOverlay } from "../../workbench";
import SettingsDialog from "./SettingsDialog.vue";
import { openSettings, registerSectionView, sectionOfArgs, settingsOpen } from "./state";

registerOverlay(SettingsDialog);
// The dialog's title, group titles, badges and default lines.
afterBootTasks.push(() => primeFontFaces(["600 15px", "600 14px", "400 11px", "400 12px"]));
provideCommand("app.settings", { run: (args) => openSettings(sectionOfArgs(args)) });

export { openSettings, registerSectionView, settingsOpen };

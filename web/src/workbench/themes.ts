/** The user's theme files, read through the backend and applied when the theme in use is among them. */
import { backend } from "../platform/backend";
import { showToast } from "../platform/dialogs/service";
import { currentSettings, settingsPath } from "../platform/settings";
import { loadUserThemes } from "../platform/themes";
import { translate } from "../platform/texts";
import { applyCurrentSettings } from "./boot";

const NO_FILTERS = { showHidden: true, folderExcludes: [], fileExcludes: [], useGitignore: false };

export async function reloadUserThemes(): Promise<void> {
  const inUse = await loadUserThemes(
    {
      settingsPath: () => settingsPath.value,
      treeList: (path) => backend.treeList(path, NO_FILTERS),
      readText: (path) => backend.textOpen(path, { maxBytes: 2097152, maxLine: 1048576 }),
      reportError: (name, detail) => showToast(translate("theme.userError", { name, detail }), "error", { timeout: 8000 }),
    },
    currentSettings.value.theme,
  );
  if (inUse) applyCurrentSettings();
}

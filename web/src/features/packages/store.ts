/**
 * The installed packages of the window and what they contribute. Loaded once at the start
 * of the window, after every install or removal and whenever the packages settings change.
 */
import { ref, watch } from "vue";
import { parseJsonc } from "../../base/jsonc";
import { getVersion, isFramework } from "../../framework";
import { backend } from "../../platform/backend";
import { showToast } from "../../platform/dialogs/service";
import { errorText } from "../../platform/errors";
import { setProfileBindings } from "../../platform/keybindings";
import { currentSettings, defaultSettings, saveSettings } from "../../platform/settings";
import { interfaceLanguage, translate } from "../../platform/texts";
import { setPackageThemes } from "../../platform/themes";
import { setServerDefinitions } from "../lsp";
import { setPackageSnippets } from "../snippets";
import { createPackages } from "./flows";

export const packages = createPackages({
  installed: () => backend.packagesInstalled(),
  read: (id, path) => backend.packagesRead(id, path),
  catalog: (source, proxy) => backend.packagesCatalog(source, proxy),
  install: (source, id, proxy, node) => backend.packagesInstall(source, id, proxy, node),
  cancel: (id) => backend.packagesCancel(id),
  remove: (id) => backend.packagesRemove(id),
  nodeInfo: (configured) => backend.nodeInfo(configured),
  onNpmLine: (cb) => void backend.onPackagesNpm(cb),
  onChanged: (cb) => void backend.onPackagesChanged(cb),
  installing: () => backend.packagesInstalling(),
  appVersion: () => (isFramework() ? getVersion() : Promise.resolve(null)),
  settings: () => currentSettings.value,
  saveSettings,
  reapplySettings: () => (currentSettings.value = { ...currentSettings.value }),
  parseJsonc,
  setThemes: (records) => setPackageThemes(records),
  defaultTheme: () => String(defaultSettings.theme),
  setKeybindings: (list) => setProfileBindings(list),
  setSnippets: setPackageSnippets,
  setServers: setServerDefinitions,
  toast: (text, kind, timeout) => void showToast(text, kind, { timeout }),
  t: translate,
  errorText,
  language: () => interfaceLanguage,
  platform: () => navigator.platform,
  warn: (...args) => console.warn(...args),
  wait: (ms) => new Promise((r) => setTimeout(r, ms)),
});

export const packageStore = packages.state;
export const packageHelpers = packages.helpers;
export const { loadPackages, checkNode, applyPackages, reloadPackages, loadCatalog, installPackage, cancelInstall, removePackage, setPackageEnabled, setKeymapProfile, hasUpdate, analyzerPackages } = packages;

/** Whether the packages dialog is shown. */
export const packagesDialogOpen = ref(false);

let watching = false;
/** Loads the packages and follows the settings that change what they contribute. */
export function startPackages(): void {
  void loadPackages();
  if (watching) return;
  watching = true;
  watch(
    () => JSON.stringify([currentSettings.value.node_path, currentSettings.value.keymap_profile, currentSettings.value.packages_disabled]),
    () => void reloadPackages(),
  );
}

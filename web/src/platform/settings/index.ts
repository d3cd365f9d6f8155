/** The settings of this window, bound to the backend and the text tables. */
import { backend } from "../backend";
import { translate } from "../texts";
import { createSettingsStore } from "./store";

export * from "./defaults";
export { clampFontSize, editorFontSize, treeFontSize, tabFontSize, agentFontSize, ZOOM_KEYS, createSettingsStore } from "./store";
export type { ZoomArea, SettingsStore } from "./store";

export const settings = createSettingsStore({
  configRead: (name) => backend.configRead(name),
  configWrite: (name, text) => backend.configWrite(name, text),
  sublimePreferences: () => backend.sublimePreferences(),
  translate: (key, values) => translate(key, values),
});

export const {
  currentSettings,
  settingsError,
  settingsPath,
  settingsGeneration,
  loadSettings,
  applySettingsText,
  setSettingsText,
  setSetting,
  saveSettings,
  previewSettings,
  getAppliedSettings,
  setProjectSettings,
  settingsForLanguage,
  adjustZoom,
  flushZoom,
} = settings;
export { joinSettings, useSettings } from "./path";
export type { SettingsMember } from "./path";

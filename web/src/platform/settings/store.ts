/**
 * The settings of one window: the built-in defaults, the user's "settings.json" laid over
 * them and the open project's settings over that. Changes are written back by editing the
 * user's text in place, so the user's comments and layout stay. Every write edits the file
 * as it is on disk at that moment, never this window's older copy: what another window or
 * the user added since is kept.
 */
import { shallowRef } from "vue";
import { deepMerge, isPlainObject, jsoncRemoveProperty, jsoncSetProperty, parseJsonc } from "../../base/jsonc";
import type { ConfigFile } from "../backend";
import { defaultSettings } from "./defaults";
import type { Settings } from "./defaults";

export interface SettingsDeps {
  configRead(name: string): Promise<ConfigFile>;
  configWrite(name: string, text: string): Promise<unknown>;
  sublimePreferences(): Promise<string | null>;
  translate(key: string, values?: Record<string, unknown>): string;
}

const FILE = "settings.json";

/** Keys brought from Sublime Text's preferences on the first run, in this order. */
export const SUBLIME_SEED_KEYS = ["font_size", "tab_size", "translate_tabs_to_spaces", "word_wrap", "rulers", "draw_white_space"];

/** The zoom areas and the key each one changes. */
export const ZOOM_KEYS = {
  editor: "font_zoom",
  tree: "tree_font_zoom",
  tab: "tab_font_zoom",
  terminal: "terminal_font_zoom",
  agent: "agent_font_zoom",
} as const;
export type ZoomArea = keyof typeof ZOOM_KEYS;

const ZOOM_DELAY_MS = 600;

function orNumber(value: unknown, fallback: number): number {
  return typeof value === "number" && value ? value : fallback;
}

export function clampFontSize(n: number): number {
  return Math.max(8, Math.min(72, Math.round(n)));
}
export const editorFontSize = (s: Settings) => clampFontSize(orNumber(s.font_size, 15) + orNumber(s.font_zoom, 0));
export const treeFontSize = (s: Settings) => clampFontSize(orNumber(s.tree_font_size, 13) + orNumber(s.tree_font_zoom, 0));
export const tabFontSize = (s: Settings) => clampFontSize(orNumber(s.tab_font_size, 13) + orNumber(s.tab_font_zoom, 0));
export const agentFontSize = (s: Settings) => clampFontSize(orNumber(s.agent_font_size, 15) + orNumber(s.agent_font_zoom, 0));

function sameJson(a: unknown, b: unknown): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

export function createSettingsStore(deps: SettingsDeps) {
  const currentSettings = shallowRef<Settings>(defaultSettings);
  const settingsError = shallowRef<string | null>(null);
  const settingsPath = shallowRef("");
  const settingsGeneration = shallowRef(0);
  let appliedSettings: Settings = defaultSettings;
  let userSettingsText = "";
  let projectSettings: Record<string, unknown> | null = null;
  const zoomTimers = new Map<ZoomArea, ReturnType<typeof setTimeout>>();
  // Writes run one after another, each on what the one before it left on disk.
  let queue: Promise<unknown> = Promise.resolve();
  /** Single keys set in this window whose write has not ended yet, with their values. */
  const unwritten = new Map<string, { value: unknown }>();
  /** Zoom steps of this window still waiting for their pause, by key, with their values. */
  const zoomWaiting = new Map<string, number>();
  /** The dialog's last preview, to tell which of its keys its latest edit changed. */
  let previewed: Record<string, unknown> = {};

  /**
   * Settings with this window's changes that are not on disk yet laid over them: a reload,
   * preview or save in between never takes back a zoom step or a key being written. A key
   * the preview sets itself shows the preview's value unless a zoom step came after it.
   */
  function withLocal(settings: Settings, preview: Record<string, unknown> = {}): Settings {
    if (unwritten.size === 0 && zoomWaiting.size === 0) return settings;
    const out = { ...settings };
    for (const [key, mark] of unwritten) if (!(key in preview)) out[key] = mark.value;
    for (const [key, value] of zoomWaiting) out[key] = value;
    return out;
  }

  function applySettingsText(text: string): void {
    try {
      const parsed = parseJsonc(text);
      if (!isPlainObject(parsed)) throw new Error(deps.translate("settings.notObject"));
      let merged = deepMerge(defaultSettings, parsed);
      if (projectSettings) merged = deepMerge(merged, projectSettings);
      appliedSettings = merged;
      currentSettings.value = withLocal(merged);
      settingsError.value = null;
    } catch (error) {
      settingsError.value = error instanceof Error ? error.message : String(error);
    }
  }

  /** The first run's file: an empty object, with the Sublime Text preferences that `seed` gives. */
  async function newUserSettingsText(seed: Promise<string | null>): Promise<string> {
    const lines: string[] = [];
    const note = deps.translate("settings.fromSublime");
    const sublime = await seed.catch(() => null);
    if (typeof sublime === "string") {
      const copied: [string, unknown][] = [];
      try {
        const prefs = parseJsonc(sublime);
        if (isPlainObject(prefs)) {
          for (const key of SUBLIME_SEED_KEYS) {
            if (!(key in prefs)) continue;
            const value = prefs[key];
            if (key === "draw_white_space" && typeof value === "string" && !["none", "selection", "all"].includes(value)) continue;
            copied.push([key, value]);
          }
        }
      } catch {
        // A broken preferences file seeds nothing.
      }
      for (const [key, value] of copied) lines.push(`  ${JSON.stringify(key)}: ${JSON.stringify(value)}, // ${note}`);
    }
    return `// ${deps.translate("settings.userHeader")}\n{\n${lines.join("\n")}\n}\n`;
  }

  /**
   * Reads the user's file (`read`, or a fresh read) and applies it; on the first run it creates
   * the file, seeded from Sublime Text's preferences (`seed` when the caller read them beside the
   * file). The settings apply without waiting for that write: `written` settles with it.
   */
  async function loadSettings(read?: Promise<ConfigFile>, seed?: Promise<string | null>): Promise<{ written: Promise<void> }> {
    const file = await (read ?? deps.configRead(FILE));
    settingsPath.value = file.path;
    let written = Promise.resolve();
    if (file.text === null) {
      userSettingsText = await newUserSettingsText(seed ?? deps.sublimePreferences());
      const text = userSettingsText;
      // In turn with the writes that follow, which edit what it wrote.
      written = serially(() => deps.configWrite(FILE, text)).then(() => {});
    } else {
      userSettingsText = file.text;
    }
    applySettingsText(userSettingsText);
    return { written };
  }

  function setSettingsText(text: string): void {
    userSettingsText = text;
    applySettingsText(text);
  }

  function serially<T>(job: () => Promise<T>): Promise<T> {
    const run = queue.then(job);
    queue = run.catch(() => {});
    return run;
  }

  /** The user's file as it is now; a missing one reads as the first run's empty object. */
  async function diskText(): Promise<string> {
    const file = await deps.configRead(FILE);
    return file.text ?? (await newUserSettingsText(Promise.resolve(null)));
  }

  /** One key, written at once even when it equals the default; a failed write is silent. */
  function setSetting(key: string, value: unknown): Promise<void> {
    currentSettings.value = { ...currentSettings.value, [key]: value };
    const mark = { value };
    unwritten.set(key, mark);
    return serially(async () => {
      try {
        // A file that cannot be read or edited keeps the change in this window only.
        const text = jsoncSetProperty(await diskText(), key, value, deps.translate("settings.fromSublime"));
        if (text === null) return;
        userSettingsText = text;
        appliedSettings = { ...appliedSettings, [key]: value };
        await deps.configWrite(FILE, text);
      } catch {
        // Silent: the value stays changed in memory.
      } finally {
        if (unwritten.get(key) === mark) unwritten.delete(key);
      }
    });
  }

  /**
   * Several keys in one write; a default value removes its key. Refuses a file on disk that
   * does not read as an object, leaving it as it is. Throws when the read or the write fails.
   */
  function saveSettings(changes: Record<string, unknown>): Promise<void> {
    return serially(async () => {
      let text: string | null = await diskText();
      let parsed: unknown;
      try {
        parsed = parseJsonc(text);
        if (!isPlainObject(parsed)) throw new Error(deps.translate("settings.notObject"));
      } catch (error) {
        throw new Error(deps.translate("settings.broken", { detail: error instanceof Error ? error.message : String(error) }));
      }
      for (const [key, value] of Object.entries(changes)) {
        text = sameJson(value, defaultSettings[key])
          ? jsoncRemoveProperty(text, key)
          : jsoncSetProperty(text, key, value, deps.translate("settings.fromSublime"));
        if (text === null) throw new Error(deps.translate("settings.notObject"));
      }
      await deps.configWrite(FILE, text);
      userSettingsText = text;
      // Single keys and zoom steps still waiting behind this write stay shown.
      applySettingsText(text);
    });
  }

  function previewSettings(overrides: Record<string, unknown>): void {
    // An edit of a zoom key in the dialog after a zoom step replaces the step.
    for (const area of Object.keys(ZOOM_KEYS) as ZoomArea[]) {
      const key = ZOOM_KEYS[area];
      if (zoomWaiting.has(key) && key in overrides && !sameJson(overrides[key], previewed[key])) dropZoom(area);
    }
    previewed = overrides;
    currentSettings.value = withLocal({ ...appliedSettings, ...overrides }, overrides);
  }

  function setProjectSettings(settings: unknown): void {
    projectSettings = isPlainObject(settings) ? settings : null;
    applySettingsText(userSettingsText);
  }

  /** The effective settings with a language's own values laid over them, one level deep. */
  function settingsForLanguage(language: string): Settings {
    const s = currentSettings.value;
    const languages = s.languages;
    const own = isPlainObject(languages) ? languages[language] : undefined;
    return isPlainObject(own) ? { ...s, ...own } : s;
  }

  /** One zoom step (+1, -1) or a reset (no step); stored after a pause of 600 ms. */
  function adjustZoom(area: ZoomArea, step?: number): void {
    const key = ZOOM_KEYS[area];
    const current = currentSettings.value[key];
    const now = typeof current === "number" ? current : 0;
    const next = step === undefined ? 0 : Math.max(-20, Math.min(40, now + step));
    if (next === current) return;
    currentSettings.value = { ...currentSettings.value, [key]: next };
    // The value itself waits, not the shown settings: a save or reload in the pause replaces those.
    zoomWaiting.set(key, next);
    const pending = zoomTimers.get(area);
    if (pending !== undefined) clearTimeout(pending);
    zoomTimers.set(
      area,
      setTimeout(() => {
        zoomTimers.delete(area);
        void writeZoom(key);
      }, ZOOM_DELAY_MS),
    );
  }

  function writeZoom(key: string): Promise<void> {
    const value = zoomWaiting.get(key);
    zoomWaiting.delete(key);
    return value === undefined ? Promise.resolve() : setSetting(key, value);
  }

  function dropZoom(area: ZoomArea): void {
    clearTimeout(zoomTimers.get(area));
    zoomTimers.delete(area);
    zoomWaiting.delete(ZOOM_KEYS[area]);
  }

  /** Stores the zoom changes still waiting, area by area. */
  async function flushZoom(): Promise<void> {
    for (const area of Object.keys(ZOOM_KEYS) as ZoomArea[]) {
      const pending = zoomTimers.get(area);
      if (pending === undefined) continue;
      clearTimeout(pending);
      zoomTimers.delete(area);
      await writeZoom(ZOOM_KEYS[area]);
    }
  }

  return {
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
    getAppliedSettings: () => appliedSettings,
    getUserSettingsText: () => userSettingsText,
    setProjectSettings,
    settingsForLanguage,
    adjustZoom,
    flushZoom,
  };
}

export type SettingsStore = ReturnType<typeof createSettingsStore>;

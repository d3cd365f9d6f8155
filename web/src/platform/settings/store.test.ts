import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { parseJsonc } from "../../base/jsonc";
import { defaultSettings, defaultSettingsText, isMachineLocal } from "./defaults";
import { createSettingsStore, editorFontSize, tabFontSize, treeFontSize, type SettingsStore } from "./store";

const TEXTS: Record<string, string> = {
  "settings.userHeader": "Your settings: only what differs from the defaults. Save to apply.",
  "settings.fromSublime": "brought from Sublime Text",
  "settings.notObject": "The file must be an object { … }.",
  "settings.broken": "settings.json has an error, so it was left as it is: {detail}",
};
const translate = (key: string, values?: Record<string, unknown>) => (TEXTS[key] ?? key).replace(/\{(\w+)\}/g, (_, name) => String(values?.[name]));

/** A store over an in-memory settings.json. */
function storeWith(initial: string | null, sublime: string | null = null, failWrites = false) {
  const file = { text: initial };
  const writes: string[] = [];
  const store = createSettingsStore({
    configRead: async () => ({ path: "/home/u/.config/kiv-code/settings.json", text: file.text }),
    configWrite: async (_name, text) => {
      if (failWrites) throw { zova: "io", message: "disk full", detail: "disk full" };
      writes.push(text);
      file.text = text;
      return "/home/u/.config/kiv-code/settings.json";
    },
    sublimePreferences: async () => sublime,
    translate,
  });
  return { store, file, writes };
}

describe("the built-in defaults", () => {
  it("hold the 130 keys, read by the user's reader", () => {
    expect(Object.keys(defaultSettings)).toHaveLength(130);
    expect(parseJsonc(defaultSettingsText)).toEqual(defaultSettings);
    expect(defaultSettings.terminal_passthrough_commands).toHaveLength(15);
    expect(defaultSettings.theme).toBe("Kiv Grafite");
  });

  it("mark the machine-local keys", () => {
    expect(["proxy", "font_face", "associations_offered", "large_file_budget_mb"].every(isMachineLocal)).toBe(true);
    expect(isMachineLocal("theme")).toBe(false);
  });
});

describe("loading", () => {
  it("creates the file on the first run with an empty object and gives the defaults", async () => {
    const { store, writes } = storeWith(null);
    await store.loadSettings();
    expect(writes).toEqual([`// ${TEXTS["settings.userHeader"]}\n{\n\n}\n`]);
    expect(store.currentSettings.value).toEqual(defaultSettings);
    expect(store.settingsPath.value).toBe("/home/u/.config/kiv-code/settings.json");
  });

  it("seeds the first file from Sublime Text's preferences, known keys in their order", async () => {
    const sublime = '{ "word_wrap": true, "font_size": 12, "theme": "x", // c\n "draw_white_space": "everywhere", "rulers": [80,120], }';
    const { store, writes } = storeWith(null, sublime);
    await store.loadSettings();
    expect(writes[0]).toBe(
      `// ${TEXTS["settings.userHeader"]}\n{\n` +
        '  "font_size": 12, // brought from Sublime Text\n' +
        '  "word_wrap": true, // brought from Sublime Text\n' +
        '  "rulers": [80,120], // brought from Sublime Text\n}\n',
    );
    expect(store.currentSettings.value.font_size).toBe(12);
    expect(store.currentSettings.value.theme).toBe("Kiv Grafite");
  });

  it("ignores broken Sublime Text preferences", async () => {
    const { store, writes } = storeWith(null, "{ not json");
    await store.loadSettings();
    expect(writes[0]).toBe(`// ${TEXTS["settings.userHeader"]}\n{\n\n}\n`);
  });

  it.each([
    ["an empty file", "", /JSON/],
    ["a list", "[]", /must be an object/],
    ["a broken object", '{"a": ', /JSON/],
  ])("reports %s and keeps the defaults", async (_, text, problem) => {
    const { store } = storeWith(text);
    await store.loadSettings();
    expect(store.settingsError.value).toMatch(problem);
    expect(store.currentSettings.value).toBe(defaultSettings);
  });

  it("applies the defaults when the new file cannot be written, and its write fails", async () => {
    const { store } = storeWith(null, null, true);
    const { written } = await store.loadSettings();
    await expect(written).rejects.toMatchObject({ zova: "io" });
    expect(store.currentSettings.value).toEqual(defaultSettings);
  });

  it("applies a first run's settings before their file's write settles, seeded from the preferences read beside it", async () => {
    const writes: string[] = [];
    const store = createSettingsStore({
      configRead: async () => ({ path: "/home/u/.config/kiv-code/settings.json", text: null }),
      configWrite: (_name, text) => {
        writes.push(text);
        return new Promise(() => {});
      },
      sublimePreferences: () => Promise.reject(new Error("read beside the file, not again")),
      translate,
    });
    // The write never settles: the load comes back all the same.
    await store.loadSettings(undefined, Promise.resolve('{ "tab_size": 2 }'));
    expect(store.currentSettings.value.tab_size).toBe(2);
    expect(writes).toEqual([`// ${TEXTS["settings.userHeader"]}\n{\n  "tab_size": 2, // brought from Sublime Text\n}\n`]);
  });

  it("reads a file with a byte-order mark and merges per-language values member by member", async () => {
    const { store } = storeWith('\ufeff{ "languages": { "markdown": { "word_wrap": false } }, "tab_size": 8 }');
    await store.loadSettings();
    expect(store.settingsError.value).toBeNull();
    expect(store.settingsForLanguage("markdown").word_wrap).toBe(false);
    expect(store.settingsForLanguage("sql").word_wrap).toBe(true);
    expect(store.settingsForLanguage("plaintext").word_wrap).toBe(true);
    expect(store.settingsForLanguage("rust").word_wrap).toBe(false);
    expect(store.settingsForLanguage("rust").tab_size).toBe(8);
  });

  it("lays the project's settings over the user's until the project closes", async () => {
    const { store } = storeWith('{ "tab_size": 8 }');
    await store.loadSettings();
    store.setProjectSettings({ tab_size: 2 });
    expect(store.currentSettings.value.tab_size).toBe(2);
    store.setProjectSettings(null);
    expect(store.currentSettings.value.tab_size).toBe(8);
  });
});

describe("writing", () => {
  it("writes a single key even when it equals the default", async () => {
    const { store, file } = storeWith("// mine\n{\n}\n");
    await store.loadSettings();
    await store.setSetting("font_size", 15);
    expect(file.text).toBe('// mine\n{\n  "font_size": 15\n}\n');
    expect(store.currentSettings.value.font_size).toBe(15);
  });

  it("keeps a single-key change in memory when the file cannot be edited or written", async () => {
    const broken = storeWith("[]");
    await broken.store.loadSettings();
    await broken.store.setSetting("minimap", true);
    expect(broken.store.currentSettings.value.minimap).toBe(true);
    expect(broken.writes).toHaveLength(0);

    const failing = storeWith("{}", null, true);
    await failing.store.loadSettings();
    await expect(failing.store.setSetting("minimap", true)).resolves.toBeUndefined();
    expect(failing.store.currentSettings.value.minimap).toBe(true);
  });

  it("builds successive single-key writes on one another, in order", async () => {
    const { store, writes } = storeWith("{\n}\n");
    await store.loadSettings();
    await Promise.all([store.setSetting("a_key", 1), store.setSetting("b_key", 2)]);
    expect(writes).toEqual(['{\n  "a_key": 1\n}\n', '{\n  "a_key": 1,\n  "b_key": 2\n}\n']);
  });

  it("removes defaults and sets the rest when several keys are saved", async () => {
    const { store, file } = storeWith('{\n  "font_size": 14, // small\n  "font_size": 13,\n  "minimap": true\n}\n');
    await store.loadSettings();
    await store.saveSettings({ font_size: 15, rulers: [80, 120] });
    expect(file.text).toBe('{\n  "minimap": true,\n  "rulers": [80, 120]\n}\n');
    expect(store.currentSettings.value.rulers).toEqual([80, 120]);
  });

  it("passes a failed save to the caller and changes nothing", async () => {
    const { store } = storeWith("{}", null, true);
    await store.loadSettings();
    await expect(store.saveSettings({ minimap: true })).rejects.toMatchObject({ zova: "io" });
    expect(store.currentSettings.value.minimap).toBe(false);
  });

  // Another window, or the user in another program, changed the file since this window read it.
  const EDITED_ON_DISK = '// mine\n{\n  // wrap it\n  "word_wrap": true,\n  "font_size": 14\n}\n';
  it.each([
    ["a single key", (s: SettingsStore) => s.setSetting("minimap", true)],
    ["a save of several keys", (s: SettingsStore) => s.saveSettings({ minimap: true, font_size: 15 })],
  ])("writes %s into the file as it is on disk, keeping what was added there", async (_, write) => {
    const { store, file } = storeWith('// mine\n{\n  "font_size": 14\n}\n');
    await store.loadSettings();
    file.text = EDITED_ON_DISK;
    await write(store);
    expect(file.text).toMatch(/^\/\/ mine\n\{\n {2}\/\/ wrap it\n {2}"word_wrap": true,\n/);
    expect(file.text).toMatch(/"minimap": true\n\}\n$/);
    expect(parseJsonc(file.text!)).toMatchObject({ word_wrap: true, minimap: true });
  });

  it("creates a file deleted since the load, with nothing but the saved keys", async () => {
    const { store, file } = storeWith('{ "font_size": 14 }');
    await store.loadSettings();
    file.text = null;
    await store.saveSettings({ minimap: true });
    expect(file.text).toBe(`// ${TEXTS["settings.userHeader"]}\n{\n  "minimap": true\n}\n`);
  });

  it("refuses to save into a file broken on disk since the load, with the reason, leaving it", async () => {
    const { store, file, writes } = storeWith("{}");
    await store.loadSettings();
    const broken = '{\n  "font_size": 14\n  "tab_size": 2\n}\n';
    file.text = broken;
    await expect(store.saveSettings({ font_size: 16 })).rejects.toThrow(/^settings\.json has an error, so it was left as it is: \S/);
    expect(file.text).toBe(broken);
    expect(writes).toHaveLength(0);
  });

  it("keeps a single key shown while a save of the file runs before its own write", async () => {
    const { store, file } = storeWith("{\n}\n");
    await store.loadSettings();
    const saved = store.saveSettings({ tab_size: 2 });
    const single = store.setSetting("minimap", true);
    await saved;
    expect(store.currentSettings.value).toMatchObject({ tab_size: 2, minimap: true });
    await single;
    expect(parseJsonc(file.text!)).toEqual({ tab_size: 2, minimap: true });
  });

  it("refuses to save into a text it cannot edit", async () => {
    const { store } = storeWith("[]");
    await store.loadSettings();
    await expect(store.saveSettings({ minimap: true })).rejects.toThrow(TEXTS["settings.notObject"]);
  });

  it("previews changes over the applied settings and ends the preview with an empty object", async () => {
    const { store } = storeWith('{"minimap": true}');
    await store.loadSettings();
    store.previewSettings({ font_size: 20 });
    expect(store.currentSettings.value).toMatchObject({ font_size: 20, minimap: true });
    store.previewSettings({});
    expect(store.currentSettings.value.font_size).toBe(15);
  });
});

describe("zoom", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("writes once, with the final value, after a pause", async () => {
    const { store, writes } = storeWith("{\n}\n");
    await store.loadSettings();
    for (let i = 0; i < 5; i++) store.adjustZoom("editor", 1);
    expect(store.currentSettings.value.font_zoom).toBe(5);
    expect(writes).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(600);
    expect(writes).toEqual(['{\n  "font_zoom": 5\n}\n']);
  });

  it("stores a pending step at once when flushed", async () => {
    const { store, writes } = storeWith("{\n}\n");
    await store.loadSettings();
    store.adjustZoom("tab", -1);
    store.adjustZoom("tree", 1);
    await store.flushZoom();
    expect(writes.at(-1)).toBe('{\n  "tree_font_zoom": 1,\n  "tab_font_zoom": -1\n}\n');
    await vi.advanceTimersByTimeAsync(1000);
    expect(writes).toHaveLength(2);
  });

  // A step less than the pause before a save (the settings dialog's, or any other) is the user's
  // last word on its key unless the dialog's own field for that key was edited after it.
  it.each([
    ["a save of other keys", (s: SettingsStore) => s.adjustZoom("editor", 1), { minimap: true }, 1],
    [
      "a save after a preview of other keys",
      (s: SettingsStore) => {
        s.adjustZoom("editor", 1);
        s.previewSettings({ minimap: true });
      },
      { minimap: true },
      1,
    ],
    [
      "the dialog's zoom field edited before the step",
      (s: SettingsStore) => {
        s.previewSettings({ font_zoom: 5 });
        s.adjustZoom("editor", 1);
        s.previewSettings({ font_zoom: 5, minimap: true });
      },
      { font_zoom: 5, minimap: true },
      6,
    ],
    [
      "the dialog's zoom field edited after the step",
      (s: SettingsStore) => {
        s.adjustZoom("editor", 1);
        s.previewSettings({ font_zoom: 5 });
        s.previewSettings({ font_zoom: 5, minimap: true });
      },
      { font_zoom: 5, minimap: true },
      5,
    ],
  ])("keeps the last zoom through %s in the pause", async (_, before, changes, zoom) => {
    const { store, file } = storeWith("{\n}\n");
    await store.loadSettings();
    before(store);
    await store.saveSettings(changes);
    expect(store.currentSettings.value).toMatchObject({ minimap: true, font_zoom: zoom });
    await vi.advanceTimersByTimeAsync(600);
    expect(parseJsonc(file.text!)).toEqual({ minimap: true, font_zoom: zoom });
    expect(store.currentSettings.value.font_zoom).toBe(zoom);
  });

  it("keeps a step shown and written over a reload of the file in the pause", async () => {
    const { store, file } = storeWith("{\n}\n");
    await store.loadSettings();
    store.adjustZoom("tree", -1);
    file.text = '{ "minimap": true }';
    store.setSettingsText(file.text);
    expect(store.currentSettings.value).toMatchObject({ minimap: true, tree_font_zoom: -1 });
    await vi.advanceTimersByTimeAsync(600);
    expect(parseJsonc(file.text!)).toEqual({ minimap: true, tree_font_zoom: -1 });
  });

  it("changes nothing past the limit and resets to 0", async () => {
    const { store, writes } = storeWith('{"font_zoom": 40}');
    await store.loadSettings();
    store.adjustZoom("editor", 1);
    await vi.advanceTimersByTimeAsync(1000);
    expect(writes).toHaveLength(0);
    store.adjustZoom("editor");
    expect(store.currentSettings.value.font_zoom).toBe(0);
  });
});

describe("font sizes", () => {
  it.each([
    [{ font_size: 0 }, 15],
    [{ font_size: 100 }, 72],
    [{ font_size: 15, font_zoom: -20 }, 8],
    [{ font_size: 14.6 }, 15],
  ])("editor size of %j is %i", (s, size) => {
    expect(editorFontSize(s)).toBe(size);
  });

  it("gives the tree and tabs 13 px for a missing size", () => {
    expect(treeFontSize({ tree_font_size: 0 })).toBe(13);
    expect(tabFontSize({ tab_font_size: 20, tab_font_zoom: 2 })).toBe(22);
  });
});

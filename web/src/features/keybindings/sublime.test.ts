import { describe, expect, it } from "vitest";
import { parseJsonc } from "../../base/jsonc";
import { en, fill } from "../../platform/texts";
import { convertSublimeKeymap, importFromSublime, mapSublimeCommand, mapSublimePreferences } from "./sublime";

describe("Sublime preferences", () => {
  it.each([
    [{ font_size: 13, word_wrap: "auto", font_face: "auto", tab_size: null }, { font_size: 13 }],
    [{ word_wrap: true, rulers: [80, [100, "dotted"], "x"] }, { word_wrap: true, rulers: [80, 100] }],
    [{ draw_white_space: ["selection", "all"] }, { draw_white_space: "all" }],
    [{ draw_white_space: [] }, { draw_white_space: "none" }],
    [{ draw_white_space: ["isolated"] }, { draw_white_space: "selection" }],
    [{ trim_trailing_white_space_on_save: "not_on_caret" }, { trim_trailing_white_space_on_save: false }],
    [{ trim_trailing_white_space_on_save: "all" }, { trim_trailing_white_space_on_save: true }],
    [{ default_line_ending: "windows" }, { default_line_ending: "crlf" }],
    [{ default_line_ending: "mac" }, {}],
    [{ hot_exit: "disabled" }, { hot_exit: false }],
    [{ hot_exit: "only_on_quit" }, { hot_exit: true }],
    [{ save_on_focus_lost: true }, { auto_save: "focus" }],
    [{ font_options: ["no_liga"] }, { font_ligatures: false }],
    [{ font_options: ["gray_antialias"] }, { font_ligatures: true }],
  ])("%j gives %j", (prefs, expected) => {
    expect(mapSublimePreferences(prefs)).toEqual(expected);
  });
});

describe("Sublime commands", () => {
  it.each([
    ["show_overlay", { overlay: "goto", text: "@" }, { command: "navigate.fileStructure", editor: true }],
    ["show_overlay", { overlay: "goto", show_files: true }, { command: "navigate.gotoFile", editor: false }],
    ["show_overlay", { overlay: "command_palette" }, { command: "navigate.findAction", editor: false }],
    ["toggle_comment", { block: true }, { command: "editor.commentBlock", editor: true }],
    ["fold_by_level", { level: 3 }, { command: "editor.foldLevel3", editor: true }],
    ["fold_by_level", { level: 12 }, null],
    ["set_layout", { cols: [0, 0.5, 1], rows: [0, 1] }, { command: "view.layout", args: "2", editor: false }],
    ["set_layout", { cols: [0, 0.5, 1], rows: [0, 0.5, 1] }, { command: "view.layout", args: "grid", editor: false }],
    ["set_layout", { cols: [0, 1], rows: [0, 0.33, 0.66, 1] }, { command: "view.layout", args: "rows3", editor: false }],
    ["set_layout", { cols: [0, 0.2, 0.4, 0.6, 0.8, 1] }, null],
    ["run_macro_file", { file: "res://Packages/Default/Add Line Before.sublime-macro" }, { command: "editor.startNewLineBefore", editor: true }],
    ["move_to", { to: "eol" }, null],
    ["show_panel", { panel: "replace" }, { command: "find.openReplace", editor: false }],
    ["build", {}, null],
  ])("%s %j", (name, args, expected) => {
    expect(mapSublimeCommand(name, args)).toEqual(expected);
  });

  it("converts a key map: super is meta, unknown commands listed once", () => {
    const map = parseJsonc(`[
      { "keys": ["super+shift+d"], "command": "duplicate_line" },
      { "keys": ["ctrl+k", "ctrl+keypad_1"], "command": "fold_by_level", "args": { "level": 1 }, "context": [{ "key": "x" }] },
      { "keys": ["f7"], "command": "build" },
      { "keys": ["f8"], "command": "build" },
      { "keys": "f9", "command": "save" },
    ]`);
    expect(convertSublimeKeymap(map)).toEqual({
      bindings: [
        { keys: "shift+meta+d", command: "editor.duplicate", when: "editorFocus" },
        { keys: "ctrl+k ctrl+numpad_1", command: "editor.foldLevel1", when: "editorFocus" },
      ],
      unknown: ["build"],
    });
  });
});

describe("importFromSublime", () => {
  function deps(files: { prefs: string | null; keymap: string | null; bindings: string | null | { zova: string; message: string }; failWrite?: boolean }) {
    const written: Record<string, string> = {};
    const saved: Record<string, unknown>[] = [];
    let user: unknown = null;
    return {
      written,
      saved,
      user: () => user,
      d: {
        sublimePreferences: async () => files.prefs,
        sublimeKeymap: async () => files.keymap,
        configRead: async () => {
          if (typeof files.bindings === "object" && files.bindings !== null) throw files.bindings;
          return { text: files.bindings };
        },
        configWrite: async (name: string, text: string) => {
          if (files.failWrite) throw new Error("disk full");
          written[name] = text;
        },
        saveSettings: async (c: Record<string, unknown>) => void saved.push(c),
        setUserBindings: (e: unknown) => void (user = e),
        translate: (k: string, v?: Record<string, unknown>) => fill(en[k], v),
        formatNumber: (n: number) => String(n),
        errorText: (e: unknown) => (e instanceof Error ? e.message : String((e as { message?: unknown }).message ?? e)),
      },
    };
  }

  it("brings the settings and the new shortcuts, keeping the file's own entries", async () => {
    const t = deps({
      prefs: `{ "font_size": 12, "font_options": ["no_liga"], "word_wrap": "auto" }`,
      keymap: `[{ "keys": ["super+shift+d"], "command": "duplicate_line" }, { "keys": ["f5"], "command": "save" }, { "keys": ["f6"], "command": "build" }]`,
      bindings: `// mine\n[\n  { "keys": "f5", "command": "file.save", "global": true }\n]\n`,
    });
    const lines = await importFromSublime(t.d);
    expect(t.saved).toEqual([{ font_size: 12, font_ligatures: false }]);
    expect(lines).toEqual([
      fill(en["sublime.settings.other"], { count: 2 }),
      fill(en["sublime.keys.one"], { count: 1 }),
      fill(en["sublime.unknown"], { list: "build" }),
    ]);
    expect(t.written["keybindings.json"]).toBe(
      `// mine\n[\n  { "keys": "f5", "command": "file.save", "global": true },\n  {"keys":"shift+meta+d","command":"editor.duplicate","when":"editorFocus"}\n]\n`,
    );
    expect(t.user()).toEqual([{ keys: "f5", command: "file.save", global: true }, { keys: "shift+meta+d", command: "editor.duplicate", when: "editorFocus" }]);
  });

  it("reports each half on its own: nothing found, a broken file, a failed write", async () => {
    const none = await importFromSublime(deps({ prefs: null, keymap: null, bindings: null }).d);
    expect(none).toEqual([en["sublime.noSettings"], en["sublime.noKeymap"]]);
    const broken = deps({ prefs: "{ nope", keymap: `[{ "keys": ["f1"], "command": "save" }]`, bindings: null, failWrite: true });
    const lines = await importFromSublime(broken.d);
    expect(lines[0].startsWith(fill(en["sublime.settingsError"], { detail: "" }))).toBe(true);
    expect(lines[1]).toBe(fill(en["sublime.keymapError"], { detail: "disk full" }));
    const empty = await importFromSublime(deps({ prefs: "{}", keymap: "[]", bindings: "[]" }).d);
    expect(empty).toEqual([fill(en["sublime.settings.other"], { count: 0 }), fill(en["sublime.keys.other"], { count: 0 })]);
  });

  it.each([
    ["unfinished", `// mine\n[\n  { "keys": "f5", "command": "file.save", "global": true },\n  // more to come\n`, /JSON/],
    ["an object", `{ "keys": "f5", "command": "file.save" }`, new RegExp(en["settings.notList"].replace(/[[\]{}.]/g, "\\$&"))],
    ["a comment alone", "// nothing yet\n", /JSON/],
    ["unreadable", { zova: "io", message: "stream did not contain valid UTF-8" }, /valid UTF-8/],
  ])("leaves a keybindings.json that is %s as it is, and says why", async (_, bindings, reason) => {
    const t = deps({ prefs: `{ "font_size": 12 }`, keymap: `[{ "keys": ["super+shift+d"], "command": "duplicate_line" }]`, bindings });
    const lines = await importFromSublime(t.d);
    expect(t.written).toEqual({});
    expect(t.user()).toBeNull();
    expect(t.saved).toEqual([{ font_size: 12 }]);
    expect(lines).toHaveLength(2);
    expect(lines[1].startsWith(fill(en["sublime.keybindingsBroken"], { detail: "" }))).toBe(true);
    expect(lines[1]).toMatch(reason);
  });
});

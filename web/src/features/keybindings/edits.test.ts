import { describe, expect, it } from "vitest";
import { parseJsonc } from "../../base/jsonc";
import {
  addBindingEntry,
  appendBindingsText,
  editBindingsText,
  findKeyConflicts,
  focusContextsMayOverlap,
  formatKeybindingsFile,
  positiveContextKeys,
  removeBindingEntry,
  resetCommandEntries,
} from "./edits";
import type { Entry } from "./edits";

const base = [
  { keys: "ctrl+d", command: "editor.duplicate", when: "editorFocus" },
  { keys: "ctrl+alt+2", command: "view.layout", args: "2" },
];

describe("the entry edits", () => {
  it("removes a default with a removal entry, once, and adding it back drops that entry", () => {
    const removed = removeBindingEntry([], base, "editor.duplicate", undefined, "Ctrl+D");
    expect(removed).toEqual([{ keys: "ctrl+d", command: "-editor.duplicate" }]);
    expect(removeBindingEntry(removed, base, "editor.duplicate", undefined, "ctrl+d")).toEqual(removed);
    expect(addBindingEntry(removed, base, "editor.duplicate", undefined, "ctrl+d", "editorFocus")).toEqual([]);
  });

  it("removes a binding the user added by dropping the user's entry", () => {
    const own: Entry[] = [{ keys: "f5", command: "editor.duplicate", global: true }];
    expect(removeBindingEntry(own, base, "editor.duplicate", null, "f5")).toEqual([]);
    expect(removeBindingEntry(own, base, "file.save", null, "f9")).toEqual(own);
  });

  it("adds an entry once, with args and when only when given", () => {
    const one = addBindingEntry([], base, "file.save", undefined, "F9", "");
    expect(one).toEqual([{ keys: "f9", command: "file.save" }]);
    expect(addBindingEntry(one, base, "file.save", undefined, "f9", "")).toEqual(one);
    expect(addBindingEntry([], base, "view.layout", "3", "ctrl+alt+3", "editorFocus")).toEqual([
      { keys: "ctrl+alt+3", command: "view.layout", args: "3", when: "editorFocus" },
    ]);
  });

  it("resets a command: removal entries go only when the row has no argument value", () => {
    const entries: Entry[] = [
      { keys: "ctrl+alt+2", command: "-view.layout" },
      { keys: "f2", command: "view.layout", args: "2" },
      { keys: "f3", command: "view.layout" },
    ];
    expect(resetCommandEntries(entries, "view.layout", "2")).toEqual([entries[0], entries[2]]);
    expect(resetCommandEntries(entries, "view.layout", undefined)).toEqual([entries[1]]);
  });
});

describe("conflicts", () => {
  const active = [
    { keys: "ctrl+shift+c", command: "terminal.copy", when: "terminalFocus" },
    { keys: "ctrl+shift+c", command: "file.copyPath" },
    { keys: "ctrl+k ctrl+s", command: "app.keybindings" },
    { keys: "ctrl+k ctrl+1", command: "editor.foldLevel1", when: "editorFocus" },
    { keys: "ctrl+s", command: "-file.save" },
  ];
  it("reads the positive keys of a when", () => {
    expect(positiveContextKeys("editorFocus && ! findFocus || (terminalFocus && !largeFile)")).toEqual(["editorFocus", "terminalFocus"]);
  });
  it.each([
    ["", "terminalFocus", true],
    ["editorFocus", "editorFocus", true],
    ["editorFocus", "terminalFocus", false],
    ["editorFocus && hasSelection", "!editorFocus", true],
    ["editorFocus || findFocus", "terminalFocus", true],
  ])("%j and %j may overlap: %s", (a, b, expected) => {
    expect(focusContextsMayOverlap(a, b)).toBe(expected);
  });
  it("finds exact clashes across overlapping contexts only, and chord prefixes", () => {
    const names = (keys: string, when?: string) =>
      findKeyConflicts(active, keys, when, "editor.duplicate", undefined).map((c) => `${c.binding.command}${c.prefix ? " (prefix)" : ""}`);
    expect(names("ctrl+shift+c", "editorFocus")).toEqual(["file.copyPath"]);
    expect(names("ctrl+k")).toEqual(["app.keybindings (prefix)", "editor.foldLevel1 (prefix)"]);
    expect(names("ctrl+s")).toEqual([]);
    expect(findKeyConflicts(active, "ctrl+shift+c", "", "file.copyPath", undefined).map((c) => c.binding.command)).toEqual(["terminal.copy"]);
  });
});

describe("the file's text", () => {
  const FILE = `// My shortcuts
// second line
[
  // the one I use all day
  { "keys": "f5", "command": "file.save", "global": true },
  { "keys": "f6", "command": "editor.duplicate" }, // trailing note
  { "keys": "f7", "command": "tabs.close" }
]
`;
  const read = (text: string) => (parseJsonc(text) as Entry[]).filter((e) => typeof e.command === "string");

  it("cuts a removed entry and keeps the comments and the other entries' fields", () => {
    const before = read(FILE);
    const after = removeBindingEntry(before, [], "editor.duplicate", undefined, "f6");
    const text = editBindingsText(FILE, before, after)!;
    expect(text).toBe(`// My shortcuts
// second line
[
  // the one I use all day
  { "keys": "f5", "command": "file.save", "global": true },
  { "keys": "f7", "command": "tabs.close" }
]
`);
    expect(read(text)).toEqual([before[0], before[2]]);
  });

  it("cuts the last entry with the comma before it, and appends before the bracket", () => {
    const before = read(FILE);
    let after = removeBindingEntry(before, [], "tabs.close", undefined, "f7");
    after = addBindingEntry(after, base, "view.layout", "3", "ctrl+alt+3", "");
    const text = editBindingsText(FILE, before, after)!;
    expect(read(text)).toEqual([before[0], before[1], { keys: "ctrl+alt+3", command: "view.layout", args: "3" }]);
    expect(text).toContain('"global": true');
    expect(text).toContain("// the one I use all day");
    expect(text).toContain("// trailing note");
    expect(text).toContain('  {"keys":"ctrl+alt+3","command":"view.layout","args":"3"}\n]');
  });

  it("empties the array and fills an empty one", () => {
    const before = read(FILE);
    const emptied = editBindingsText(FILE, before, [])!;
    expect(read(emptied)).toEqual([]);
    expect(emptied.startsWith("// My shortcuts\n// second line\n[")).toBe(true);
    expect(editBindingsText("// c\n[\n]\n", [], [{ keys: "f1", command: "help.about" }])).toBe('// c\n[\n  {"keys":"f1","command":"help.about"}\n]\n');
    expect(editBindingsText("{}", [], [])).toBeNull();
  });

  it("appends as the import does, after a comment that ends the last line", () => {
    expect(appendBindingsText("", [{ keys: "f1", command: "a" }])).toBe('[\n  {"keys":"f1","command":"a"}\n]\n');
    expect(appendBindingsText('[\n  {"command":"b"} // x\n]\n', [{ keys: "f1", command: "a" }])).toBe(
      '[\n  {"command":"b"}, // x\n  {"keys":"f1","command":"a"}\n]\n',
    );
    expect(appendBindingsText("[ // none yet\n]", [{ keys: "f1", command: "a", when: "editorFocus" }])).toBe(
      '[ // none yet\n  {"keys":"f1","command":"a","when":"editorFocus"}\n]',
    );
  });

  it("formats a whole file under the user's comment block, or the header", () => {
    const entries: Entry[] = [{ keys: "f5", command: "file.save", when: "", global: true }, { command: "-tabs.close", keys: "f7", args: 1 }];
    expect(formatKeybindingsFile("// mine\n\n// more\n[]", entries, "H")).toBe(
      '// mine\n\n// more\n[\n  { "keys": "f5", "command": "file.save" },\n  { "keys": "f7", "command": "-tabs.close", "args": 1 }\n]\n',
    );
    expect(formatKeybindingsFile("[]", [], "H")).toBe("// H\n[\n]\n");
    expect(formatKeybindingsFile("x\n[]", [], "H")).toBe("// H\n[\n]\n");
  });
});

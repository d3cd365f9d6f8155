import { describe, expect, it } from "vitest";
import { en } from "../../platform/texts";
import { buildRows, conflictSet, filterRows, terminalState, whenText } from "./rows";
import type { RowSources } from "./rows";

const cmp = (a: string, b: string) => a.localeCompare(b);
const src: RowSources = {
  commands: [
    { id: "file.copyPath", title: "Copy path", category: "File" },
    { id: "app.keybindings", title: "Keyboard shortcuts", category: "File" },
    { id: "terminal.copy", title: "Copy", category: "Terminal" },
    { id: "editor.foldLevel1", title: "Fold level 1", category: "Edit" },
    { id: "editor.duplicate", title: "Duplicate", category: "Edit" },
    { id: "view.comparação", title: "Comparação", category: "View" },
  ],
  lookup(id) {
    return this.commands.find((c) => c.id === id);
  },
  base: [
    { keys: "ctrl+shift+c", command: "terminal.copy", when: "terminalFocus", origin: "default" },
    { keys: "ctrl+shift+c", command: "file.copyPath", origin: "default" },
    { keys: "ctrl+k ctrl+s", command: "app.keybindings", origin: "default" },
    { keys: "ctrl+k ctrl+1", command: "editor.foldLevel1", when: "editorFocus", origin: "profile" },
    { keys: "ctrl+shift+d", command: "editor.duplicate", when: "editorFocus", origin: "default" },
    { keys: "ctrl+alt+2", command: "view.layout", args: "2", origin: "default" },
  ],
  active: [
    { keys: "ctrl+shift+c", command: "terminal.copy", when: "terminalFocus" },
    { keys: "ctrl+shift+c", command: "file.copyPath" },
    { keys: "ctrl+k ctrl+s", command: "app.keybindings" },
    { keys: "ctrl+k ctrl+1", command: "editor.foldLevel1", when: "editorFocus" },
    { keys: "ctrl+alt+2", command: "view.layout", args: "2" },
    { keys: "f5", command: "editor.duplicate", when: "editorFocus" },
    { keys: "f5", command: "tabs.close" },
  ],
  user: [
    { keys: "ctrl+shift+d", command: "-editor.duplicate" },
    { keys: "f5", command: "editor.duplicate", when: "editorFocus" },
    { keys: "f5", command: "tabs.close" },
  ],
};

describe("the rows", () => {
  const rows = buildRows(src, cmp);
  const row = (id: string) => rows.find((r) => r.command === id)!;
  it("hold every command, argument rows of bindings, categories first", () => {
    expect(rows.map((r) => r.title)).toEqual(["Duplicate", "Fold level 1", "Copy path", "Keyboard shortcuts", "Copy", "Comparação", "tabs.close", "view.layout (2)"]);
    expect(row("editor.duplicate")).toMatchObject({ changed: true, defaults: ["ctrl+shift+d"], keys: [{ keys: "f5", when: "editorFocus", origin: "user" }] });
    expect(row("editor.foldLevel1").keys[0].origin).toBe("profile");
    expect(row("file.copyPath").changed).toBe(false);
  });

  it("find by words without accents, and by recorded strokes", () => {
    const ids = (strokes: string[][] | null, q: string) => filterRows(rows, "all", new Set(), strokes, q).map((r) => r.command);
    expect(ids(null, "comparacao")).toEqual(["view.comparação"]);
    expect(ids(null, "Ctrl+K")).toEqual(["editor.foldLevel1", "app.keybindings"]);
    expect(ids([["ctrl+k"]], "")).toEqual(["editor.foldLevel1", "app.keybindings"]);
    expect(ids([["ctrl+k"], ["ctrl+s", "ctrl+x"]], "")).toEqual(["app.keybindings"]);
    expect(filterRows(rows, "unassigned", new Set(), null, "").map((r) => r.command)).toEqual(["view.comparação"]);
    expect(filterRows(rows, "user", new Set(), null, "").map((r) => r.command)).toEqual(["editor.duplicate", "tabs.close"]);
  });

  it("mark clashes only where the contexts can meet", () => {
    const set = conflictSet(rows, src.active);
    // An empty when meets every context.
    expect([...set].map((id) => id.split("\u0000")[0]).sort()).toEqual(["editor.duplicate", "file.copyPath", "tabs.close", "terminal.copy"]);
  });

  it("say when in words and which rows the terminal lets through", () => {
    const t = (k: string) => en[k];
    expect(whenText("", t)).toBe("Always");
    expect(whenText("editorFocus && !findVisible || (custom)", t)).toBe(`${en["kb.when.editorFocus"]} ${en["kb.and"]} ${en["kb.whenNot.findVisible"]} ${en["kb.or"]} (custom)`);
    expect(terminalState(row("terminal.copy"), [])).toBe("own");
    expect(terminalState(row("file.copyPath"), ["file.copyPath"])).toBe("on");
    expect(terminalState(row("app.keybindings"), [])).toBe("off");
    expect(terminalState(row("editor.duplicate"), [])).toBe("none");
    expect(terminalState(row("view.comparação"), [])).toBe("none");
  });
});

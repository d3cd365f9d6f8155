import { describe, expect, it } from "vitest";
import { en, ptBR } from "../../platform/texts";
import { builtInThemes } from "../../platform/themes";
import { COMMAND_TABLE, THEME_COMMAND_PREFIX, titleKeyOf } from "./table";

describe("the command table", () => {
  const ids = [...COMMAND_TABLE.map((e) => e.id), ...builtInThemes.map((t) => `${THEME_COMMAND_PREFIX}${t.name}`)];

  it("holds 197 commands, each once", () => {
    expect(ids).toHaveLength(197);
    expect(new Set(ids).size).toBe(197);
  });

  it("hides exactly the four hidden commands", () => {
    expect(COMMAND_TABLE.filter((e) => e.category === null).map((e) => e.id)).toEqual([
      "tabs.switcherBack",
      "terminal.openRemote",
      "terminal.openHere",
      "view.focusEditor",
    ]);
  });

  it("has a title and a category text for every command in both languages", () => {
    const missing: string[] = [];
    for (const id of ids) {
      const { key } = titleKeyOf(id);
      if (!(key in en) || !(key in ptBR)) missing.push(`${id} → ${key}`);
    }
    for (const e of COMMAND_TABLE) if (e.category !== null && !(e.category in en)) missing.push(`${e.id} category ${e.category}`);
    expect(missing).toEqual([]);
  });

  it.each([
    ["editor.foldLevel3", "cmd.editor.foldLevel", { n: 3 }],
    ["view.theme.Kiv Papel", "cmd.view.theme", { name: "Kiv Papel" }],
    ["terminal.copyLastOutput", "term.copyLastOutput", undefined],
    ["terminal.new", "term.new", undefined],
    ["view.toolGit", "cmd.view.git", undefined],
    ["file.save", "cmd.file.save", undefined],
  ])("titles %s with %s", (id, key, values) => {
    expect(titleKeyOf(id)).toEqual(values ? { key, values } : { key });
  });
});

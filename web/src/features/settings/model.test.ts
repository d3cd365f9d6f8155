import { describe, expect, it } from "vitest";
import { defaultSettings } from "../../platform/settings/defaults";
import { en, ptBR } from "../../platform/texts";
import { addListItems, displayValue, foldText, inUse, joinArgs, limitRows, parseNumberInput, rowMatches, searchedText, splitArgs, visibleGroups, withPending } from "./model";
import { settingsSchema, settingsSections } from "./schema";
import type { Control } from "./schema";

const control = (key: string) => settingsSchema.find((e) => e.key === key)!.control as Control & { min: number; max: number; step?: number };

describe("the schema", () => {
  it("names only known settings, each once, with the texts of its label and description", () => {
    const keys = settingsSchema.map((e) => e.key);
    expect(new Set(keys).size).toBe(keys.length);
    for (const e of settingsSchema) {
      expect(e.key in defaultSettings, e.key).toBe(true);
      expect(`set.${e.key}` in en, e.key).toBe(true);
      if (e.desc) expect(`set.${e.key}.desc` in en, `${e.key}.desc`).toBe(true);
      if (e.control.type === "select")
        for (const o of e.control.options) if (o.label.includes(".") && !/^\d/.test(o.label)) expect(o.label in en, o.label).toBe(true);
    }
    expect(settingsSections).toHaveLength(15);
    expect(settingsSections.filter((s) => !settingsSchema.some((e) => e.section === s))).toEqual(["sync", "associations"]);
  });

  it("offers every choice a default holds", () => {
    for (const e of settingsSchema)
      if (e.control.type === "select") expect(e.control.options.map((o) => o.value), e.key).toContain(defaultSettings[e.key]);
  });
});

describe("the number field", () => {
  it.each([
    ["pt-BR", "line_height", "1,5", 1.5],
    ["pt-BR", "line_height", "1.5", 1.5],
    ["pt-BR", "agent_mcp_port", "47.821", 47821],
    ["pt-BR", "agent_mcp_port", " 47 821 ", 47821],
    ["en", "agent_mcp_port", "1,000", 1024],
    ["en", "terminal_scrollback", "1,000", 1000],
    ["en", "font_size", "14.6", 15],
    ["en", "font_size", "100", 72],
    ["en", "font_size", "-3", 8],
    ["en", "line_height", "1.25", 1.3],
    ["en", "font_size", "abc", null],
    ["en", "font_size", "", null],
    ["en", "font_size", "12px", null],
    ["pt-BR", "terminal_line_height", "1,15", 1.2],
  ])("in %s, %s typed as %j gives %j", (language, key, text, expected) => {
    expect(parseNumberInput(text, language, control(key))).toBe(expected);
  });
});

describe("lists and arguments", () => {
  it("adds the parts of a typed text to a list", () => {
    expect(addListItems([], "120, 80, 80, x, 0", true)).toEqual([80, 120]);
    expect(addListItems([80], "80", true)).toBeNull();
    expect(addListItems(["vendor"], " dist ,, vendor,build", false)).toEqual(["vendor", "dist", "build"]);
    expect(addListItems([100], "99.6", true)).toBeNull();
  });

  it("splits arguments at quotes and shows those with spaces in double quotes", () => {
    const args = splitArgs(`-a "two words" 'x y'`);
    expect(args).toEqual(["-a", "two words", "x y"]);
    expect(joinArgs(args)).toBe(`-a "two words" "x y"`);
    expect(splitArgs("   ")).toEqual([]);
    expect(joinArgs(undefined)).toBe("");
  });
});

describe("pending changes", () => {
  it("drop a value that returns to the stored one", () => {
    const applied = { minimap: false, rulers: [80] };
    let pending = withPending({}, applied, "minimap", true);
    expect(pending).toEqual({ minimap: true });
    pending = withPending(pending, applied, "minimap", false);
    expect(pending).toEqual({});
    expect(withPending({}, applied, "rulers", [80])).toEqual({});
  });

  it("show the size in use of a zoomed row", () => {
    expect(inUse(15, 3)).toEqual({ size: 18, zoom: "+3" });
    expect(inUse(15, -20)).toEqual({ size: 8, zoom: "-20" });
    expect(inUse(70, 10)).toEqual({ size: 72, zoom: "+10" });
    expect(inUse(15, 0)).toBeNull();
  });
});

describe("the display of a default", () => {
  const deps = (table: Record<string, string>, language: string) => ({
    translate: (k: string, v?: Record<string, unknown>) => (table[k] ?? k).replace(/\{(\w+)\}/g, (_, n) => String(v?.[n] ?? "")),
    hasText: (k: string) => k in table,
    language,
    profileLabel: (id: string) => (id === "bash" ? "Bash" : null),
    defaultProfileLabel: "Bash",
  });
  it.each([
    ["minimap", false, "Off"],
    ["draw_white_space", "selection", en["set.draw_white_space.selection"]],
    ["default_encoding", "utf-8", "UTF-8"],
    ["terminal_font_size", 0, `0 (${en["set.followsEditor"]})`],
    ["large_file_long_line_chars", 50000, "50,000"],
    ["large_file_budget_mb", 256, "256 MB"],
    ["rulers", [], en["set.list.empty"]],
    ["rulers", [80, 120], "80, 120"],
    ["terminal_profile", "", "Automatic (Bash)"],
    ["terminal_profile", "custom:PHP", "PHP"],
    ["terminal_custom_profiles", [{ name: "A" }, { name: "B" }], "A, B"],
    ["terminal_font_face", "", en["set.followsEditor"]],
  ])("%s %j reads %j", (key, value, expected) => {
    expect(displayValue(control(key), value, deps(en, "en"))).toBe(expected);
  });
  it("follows the language's number format", () => {
    expect(displayValue(control("line_height"), 1.5, deps(ptBR, "pt-BR"))).toBe("1,5");
    expect(displayValue(control("local_history_days"), 30, deps(ptBR, "pt-BR"))).toBe("30 dias");
  });
});

describe("the search", () => {
  it("folds accents and case", () => {
    expect(foldText("Comparação")).toBe("comparacao");
    const e = settingsSchema.find((x) => x.key === "compare_view")!;
    expect(rowMatches(e, { label: "Visão", desc: "", sectionTitle: "Comparação" }, "comparacao")).toBe(true);
    expect(rowMatches(e, { label: "Visão", desc: "", sectionTitle: "Comparação" }, "  COMPARE_VIEW ")).toBe(true);
    expect(rowMatches(e, { label: "Visão", desc: "", sectionTitle: "Comparação" }, "terminal")).toBe(false);
  });

  it("finds the same rows with the searched texts folded once beforehand", () => {
    const textsOf = (e: { key: string; section: string }) => ({ label: ptBR[`set.${e.key}`], desc: ptBR[`set.${e.key}.desc`] ?? "", sectionTitle: ptBR[`set.section.${e.section}`] });
    const kept = new Map(settingsSchema.map((e) => [e, { ...textsOf(e), folded: searchedText(e, textsOf(e)) }]));
    for (const q of ["tamanho", "comparacao", "FONTE", "  zova_ignore ", "nada disso"])
      expect(visibleGroups(settingsSchema, settingsSections, "appearance", q, (e) => kept.get(e)!)).toEqual(
        visibleGroups(settingsSchema, settingsSections, "appearance", q, textsOf),
      );
  });

  it("lists every row of a section whose title matches, under the section", () => {
    const textsOf = (e: { key: string; section: string }) => ({ label: ptBR[`set.${e.key}`], desc: ptBR[`set.${e.key}.desc`] ?? "", sectionTitle: ptBR[`set.section.${e.section}`] });
    const groups = visibleGroups(settingsSchema, settingsSections, "appearance", "comparacao", textsOf);
    const compare = groups.find((g) => g.section === "compare")!;
    expect(compare.rows).toHaveLength(settingsSchema.filter((e) => e.section === "compare").length);
    const sizes = visibleGroups(settingsSchema, settingsSections, "appearance", "tamanho", textsOf);
    expect(sizes.length).toBeGreaterThan(2);
    expect(visibleGroups(settingsSchema, settingsSections, "editing", "", textsOf)).toEqual([
      { section: "editing", rows: settingsSchema.filter((e) => e.section === "editing") },
    ]);
  });
});

describe("the rows painted first", () => {
  it("take the groups in order up to the limit", () => {
    const g = [{ s: "a", rows: [1, 2, 3] }, { s: "b", rows: [4, 5] }, { s: "c", rows: [6] }];
    expect(limitRows(g, 4)).toEqual([{ s: "a", rows: [1, 2, 3] }, { s: "b", rows: [4] }]);
    expect(limitRows(g, 3)).toEqual([{ s: "a", rows: [1, 2, 3] }]);
    expect(limitRows(g, Infinity)).toEqual(g);
  });
});

import "./testThemeSettled";
import { describe, expect, it } from "vitest";
import { applySettings, diffColorsOf, settingsProperties, themeNameFor } from "./apply";
import { defaultSettings } from "./defaults";

const props = (s: Record<string, unknown>) => Object.fromEntries(settingsProperties({ ...defaultSettings, ...s }));

describe("applying settings to the page", () => {
  it("derives icon sizes and the tab height from the font sizes", () => {
    const p = props({});
    expect([p["--tree-icon-size"], p["--tab-icon-size"], p["--tab-height"]]).toEqual(["18px", "19px", "38px"]);
    expect(props({ tab_font_size: 20 })["--tab-height"]).toBe("52px");
    expect(props({ tree_icon_size: 24 })["--tree-icon-size"]).toBe("24px");
  });

  it("puts the font face first, JetBrains Mono after it", () => {
    expect(props({ font_face: "Fira Code" })["--font-zova"]).toBe("'Fira Code', 'JetBrains Mono', Consolas, Menlo, 'DejaVu Sans Mono', monospace");
    expect(props({ font_ligatures: true })["--editor-ligatures"]).toBe("normal");
  });

  it.each([
    [{ theme: "Kiv Noite" }, true, "Kiv Noite"],
    [{ theme_follow_system: true }, false, "Kiv Papel"],
    [{ theme_follow_system: true, theme_dark: "" , theme: "Kiv Noite" }, true, "Kiv Noite"],
  ])("chooses the theme of %j (system dark: %s)", (s, dark, name) => {
    expect(themeNameFor({ ...defaultSettings, ...s }, dark)).toBe(name);
  });

  it("falls back to the sbs diff colours", () => {
    expect(diffColorsOf({ compare_colors: "git" })).toBe("git");
    expect(diffColorsOf({ compare_colors: "rainbow" })).toBe("sbs");
  });

  it("writes the theme, the sizes and the diff scheme on the root and raises the generation", () => {
    const root = document.createElement("div");
    const generation = { value: 4 };
    applySettings({ ...defaultSettings, theme: "Kiv Papel", font_size: 20 }, { generation, root });
    expect(root.style.getPropertyValue("--ui-bg")).toBe("#f7f8fa");
    expect(root.style.getPropertyValue("--editor-font-size")).toBe("20px");
    expect(root.dataset.theme).toBe("light");
    expect(root.dataset.diffColors).toBe("sbs");
    expect(generation.value).toBe(5);
  });
});

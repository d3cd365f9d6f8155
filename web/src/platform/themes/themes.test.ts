import { describe, expect, it } from "vitest";
import { builtInThemes, findTheme, resolveUserThemes, terminalThemeFor, themeFromFile, themeProperties, themesFolderOf, inThemesFolder, userThemes } from ".";
import { lineHighlightOverlay, readableLink } from "./colors";

const [grafite, noite, papel] = builtInThemes;
const props = (t: typeof grafite) => Object.fromEntries(themeProperties(t));

describe("built-in themes", () => {
  it("come in order with the fallback first", () => {
    expect(builtInThemes.map((t) => [t.name, t.type])).toEqual([
      ["Kiv Grafite", "dark"],
      ["Kiv Noite", "dark"],
      ["Kiv Papel", "light"],
    ]);
    expect(findTheme("nope")).toBe(grafite);
  });

  it.each([
    [grafite, "rgb(255 255 255 / 0.043)"],
    [noite, "rgb(255 255 255 / 0.092)"],
    [papel, "rgb(0 0 0 / 0.024)"],
  ])("draw the line highlight of %s as an overlay", (theme, overlay) => {
    expect(props(theme)["--editor-line-highlight-overlay"]).toBe(overlay);
  });

  it("write the shorthands", () => {
    const p = props(grafite);
    expect(p["--match-current-text"]).toBe(grafite.editor.text);
    expect(p["--status-warn"]).toBe(grafite.ui.warn);
    expect(p["--token-comment"]).toBe("#7a7e85");
    expect(p["--token-emphasis"]).toBeUndefined();
  });
});

describe("colours", () => {
  it("find a readable link colour for a theme without one", () => {
    expect(readableLink({ accent: "#3574f0", "bg-raised": "#2b2d30" }, true)).toBe("#9abaf8");
    expect(readableLink({ accent: "#3574f0", bg: "#2b2d30", link: "#123456" }, true)).toBe("#123456");
    expect(readableLink({ accent: "#ffff00", bg: "#ffffff" }, false)).toMatch(/^#[0-9a-f]{6}$/);
    expect(readableLink({ accent: "red", bg: "#000000" }, true)).toBe("red");
  });

  it("fall back to the highlight itself when a colour is not hex", () => {
    expect(lineHighlightOverlay("rgb(1 2 3)", "#000000")).toBe("rgb(1 2 3)");
  });
});

describe("theme files", () => {
  const valid = (v: string) => /^#[0-9a-f]{6,8}$/i.test(v);

  it("drop colours that are not colours, silently", () => {
    const theme = themeFromFile({ name: "x", ui: { accent: "red;} body{display:none", bg: "#101010" }, tokens: { keyword: { color: "url(x)", bold: true } } }, valid);
    expect(theme.ui).toEqual({ bg: "#101010" });
    expect(theme.tokens).toEqual({ keyword: { bold: true } });
  });

  it("resolve chains in up to three passes, each over its base", () => {
    const files = [
      { fileName: "a.json", raw: { name: "A", extends: "B", ui: { accent: "#aaaaaa" } } },
      { fileName: "b.json", raw: { name: "B", extends: "C" } },
      { fileName: "c.json", raw: { name: "C", extends: "Kiv Papel", editor: { bg: "#eeeeee" } } },
      { fileName: "mine.json", raw: { extends: "Kiv Noite", ui: { accent: "#010203" } } },
    ];
    const resolved = resolveUserThemes(files, valid);
    expect(resolved.map((t) => t.name)).toEqual(["C", "mine", "B", "A"]);
    const a = resolved.find((t) => t.name === "A")!;
    expect(a.type).toBe("light");
    expect(a.ui.accent).toBe("#aaaaaa");
    expect(a.editor.bg).toBe("#eeeeee");
    const mine = resolved.find((t) => t.name === "mine")!;
    expect({ ...mine.ui, accent: noite.ui.accent }).toEqual(noite.ui);
  });

  it("drop a fourth level and unknown bases", () => {
    const files = [
      { fileName: "d.json", raw: { name: "D", extends: "A" } },
      { fileName: "a.json", raw: { name: "A", extends: "B" } },
      { fileName: "b.json", raw: { name: "B", extends: "C" } },
      { fileName: "c.json", raw: { name: "C", extends: "Kiv Papel" } },
      { fileName: "x.json", raw: { name: "X", extends: "Nowhere" } },
    ];
    expect(resolveUserThemes(files, valid).map((t) => t.name)).toEqual(["C", "B", "A"]);
  });

  it("never let a user theme take a built-in name from findTheme", () => {
    userThemes.value = [{ ...papel, name: "Kiv Grafite" }];
    expect(findTheme("Kiv Grafite")).toBe(grafite);
    userThemes.value = [];
  });

  it("live in the themes folder beside settings.json", () => {
    expect(themesFolderOf("/home/u/.config/kiv-code/settings.json")).toBe("/home/u/.config/kiv-code/themes");
    expect(themesFolderOf("C:\\Users\\u\\kiv-code\\settings.json")).toBe("C:\\Users\\u\\kiv-code\\themes");
    expect(inThemesFolder("/HOME/u/.config/kiv-code/themes/a.json", "/home/u/.config/kiv-code/settings.json")).toBe(true);
  });
});

describe("terminal colours", () => {
  it("take the theme's, then the editor's, then the base palette", () => {
    const t = terminalThemeFor(grafite);
    expect(t.background).toBe(grafite.editor.bg);
    expect(t.red).toBe("#f75464");
    expect(t.brightRed).toBe("#f75464");
    expect(t.brightBlack).toBe("#6f737a");
    const light = terminalThemeFor({ ...papel, terminal: {} });
    expect(light.white).toBe("#555555");
    expect(light.brightWhite).toBe("#a5a5a5");
  });
});

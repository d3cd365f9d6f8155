import { describe, expect, it } from "vitest";
import { chooseIcon } from "./choose";
import { GLYPHS, glyphOf } from "./glyphs";
import { placePopup } from "./places";

// A small stand-in for the editor's table: enough names to tell the rules apart.
const LANGS: Record<string, string> = { php: "php", svg: "xml", ts: "typescript", rb: "ruby", kt: "kotlin", twig: "twig", json: "json" };
const languageOf = (name: string) => LANGS[name.split(".").pop()!.toLowerCase()] ?? "plaintext";

describe("the icon of a name", () => {
  it.each([
    [{ name: "Package.JSON" }, "brands/npm", "#cb3837"],
    [{ name: ".gitignore" }, "brands/git-alt", "#f05032"],
    [{ name: ".nvmrc" }, "brands/node-js", "#5fa04e"],
    [{ name: ".env.local" }, "regular/key", "#d4b14a"],
    [{ name: "logo.PNG" }, "regular/file-image", "#a074c4"],
    [{ name: "logo.svg" }, "regular/file-zova", "#e0773b"],
    [{ name: "archive.tar.gz" }, "regular/file-zipper", "#a0a4ab"],
    [{ name: "index.php" }, "brands/php", "#8892bf"],
    [{ name: "main.ts" }, "brands/typescript", "#3178c6"],
    [{ name: "app.rb" }, "regular/file-lines", "#868a91"],
    [{ name: "Build.kt" }, "regular/file-lines", "#868a91"],
    [{ name: "page.twig" }, "regular/file-lines", "#868a91"],
    [{ name: "notes.xyz" }, "regular/file-lines", "#868a91"],
    [{ name: null }, "regular/file-lines", "#868a91"],
    [{ name: "x.txt", language: "sql" }, "duotone/database", "#d98b4b"],
  ])("%o gets %s", (query, glyph, color) => {
    expect(chooseIcon(query, languageOf)).toEqual({ glyph, color });
  });

  it("gives folders and untitled documents the muted colour before any name rule", () => {
    expect(chooseIcon({ name: "package.json", folder: "open" }, languageOf)).toEqual({ glyph: "regular/folder-open", color: "var(--ui-text-muted)" });
    expect(chooseIcon({ name: "package.json", folder: "closed" }, languageOf).glyph).toBe("regular/folder");
    expect(chooseIcon({ name: "a.php", untitled: true }, languageOf).glyph).toBe("regular/file");
  });

  it("draws every glyph the rules name, and falls back to the plain file", () => {
    const named = ["php", "blade", "html", "css", "scss", "less", "javascript", "jsx", "typescript", "tsx", "json", "vue", "sql", "markdown", "yaml", "xml", "python", "shell", "powershell", "batch", "dockerfile", "nginx", "apache", "ini", "toml", "go", "rust", "java", "cpp", "csharp", "diff", "log", "csv", "plaintext"];
    for (const language of named) expect(GLYPHS[chooseIcon({ name: "x", language }, languageOf).glyph], language).toBeDefined();
    expect(glyphOf("brands/nothing")).toBe(GLYPHS["regular/file"]);
    const php = GLYPHS["brands/php"];
    expect(php.kind === "path" && [php.width, php.height]).toEqual([640, 512]);
  });
});

describe("the places popup's position", () => {
  it.each([
    ["stays at its anchor when it fits", 100, 100, { left: 100, top: 100 }],
    ["opens above an anchor near the bottom edge", 100, 700, { left: 100, top: 700 - 200 - 28 }],
    ["is pushed left to stay 8 pixels inside the right edge", 900, 100, { left: 1000 - 300 - 8, top: 100 }],
    ["never leaves the top or left edge", -50, 780, { left: 8, top: 552 }],
  ])("%s", (_, x, y, expected) => {
    expect(placePopup(x, y, 300, 200, 1000, 800)).toEqual(expected);
  });
});

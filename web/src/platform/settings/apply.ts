/** Applying the effective settings to the page: theme, fonts, sizes, diff colours, the large-file budget. */
import { getCurrentWindow, isFramework } from "../../framework";
import { backend } from "../backend";
import { applyTheme, findTheme } from "../themes";
import type { Settings } from "./defaults";
import { reachSettingsMembers } from "./path";
import { editorFontSize, tabFontSize, treeFontSize } from "./store";

/** The theme the settings choose, given whether the system prefers dark. */
export function themeNameFor(s: Settings, systemDark: boolean): unknown {
  if (s.theme_follow_system !== true) return s.theme;
  const own = systemDark ? s.theme_dark : s.theme_light;
  return typeof own === "string" && own !== "" ? own : s.theme;
}

/** The custom properties that the settings write on the root. */
export function settingsProperties(s: Settings): [string, string][] {
  const editor = editorFontSize(s);
  const tree = treeFontSize(s);
  const tab = tabFontSize(s);
  const px = (n: number) => `${n}px`;
  const num = (v: unknown, fallback: number) => (typeof v === "number" && v ? v : fallback);
  return [
    ["--editor-font-size", px(editor)],
    ["--editor-line-height", String(s.line_height)],
    ["--editor-ligatures", s.font_ligatures ? "normal" : "none"],
    ["--font-zova", `'${String(s.font_face)}', 'JetBrains Mono', Consolas, Menlo, 'DejaVu Sans Mono', monospace`],
    ["--ui-font-size", px(num(s.ui_font_size, 13))],
    ["--tree-font-size", px(tree)],
    ["--tree-icon-size", px(num(s.tree_icon_size, 0) || Math.round(1.4 * tree))],
    ["--tab-font-size", px(tab)],
    ["--tab-icon-size", px(num(s.tab_icon_size, 0) || Math.round(1.45 * tab))],
    ["--tab-height", px(Math.max(38, Math.round(2.6 * tab)))],
  ];
}

export function diffColorsOf(s: Settings): string {
  return ["sbs", "submerge", "git"].includes(s.compare_colors as string) ? (s.compare_colors as string) : "sbs";
}

export function systemPrefersDark(): boolean {
  return typeof matchMedia === "function" ? matchMedia("(prefers-color-scheme: dark)").matches : true;
}

export interface ApplyContext {
  generation: { value: number };
  root?: HTMLElement;
}

export function applySettings(s: Settings, ctx: ApplyContext): void {
  const root = ctx.root ?? document.documentElement;
  const theme = findTheme(themeNameFor(s, systemPrefersDark()));
  applyTheme(theme, root);
  for (const [name, value] of settingsProperties(s)) root.style.setProperty(name, value);
  root.dataset.diffColors = diffColorsOf(s);
  if (isFramework() && theme.ui.bg) getCurrentWindow().setBackgroundColor(theme.ui.bg).catch(() => {});
  const budget = typeof s.large_file_budget_mb === "number" && s.large_file_budget_mb ? s.large_file_budget_mb : 256;
  if (isFramework()) backend.largeSetBudget(budget).catch(() => {});
  ctx.generation.value++;
  // Last: the views take their parts with the theme, the root's properties and the generation in place.
  reachSettingsMembers(s, theme);
}

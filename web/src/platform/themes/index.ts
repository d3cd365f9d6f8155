/**
 * Themes: the built-in, package and user records, and applying one as custom properties
 * on the document root. The editor's theme objects live in `./editor` (loaded with the
 * code editor); the terminal's colour options are built here.
 */
import { shallowRef } from "vue";
import { parseJsonc, isPlainObject } from "../../base/jsonc";
import { builtInThemes } from "./builtIn";
import { lineHighlightOverlay, readableLink } from "./colors";
import type { Theme, TokenStyle } from "./types";

export type { Theme, TokenStyle } from "./types";
export { builtInThemes } from "./builtIn";

export const packageThemes = shallowRef<readonly Theme[]>([]);
export const userThemes = shallowRef<readonly Theme[]>([]);
/** The record last applied; "Kiv Grafite" until the first application. */
export const currentTheme = shallowRef<Theme>(builtInThemes[0]);

export function allThemes(): Theme[] {
  return [...builtInThemes, ...packageThemes.value, ...userThemes.value];
}

/** The first theme of that exact name, or the first built-in one. */
export function findTheme(name: unknown): Theme {
  return allThemes().find((t) => t.name === name) ?? builtInThemes[0];
}

type ColorCheck = (value: string) => boolean;

/** Whether the page accepts `value` as a colour; outside a page every text passes. */
export const cssColor: ColorCheck = (value) =>
  typeof CSS !== "undefined" && typeof CSS.supports === "function" ? CSS.supports("color", value) : true;

function colors(section: unknown, ok: ColorCheck): Record<string, string> {
  const out: Record<string, string> = {};
  if (!isPlainObject(section)) return out;
  for (const [key, value] of Object.entries(section)) if (typeof value === "string" && ok(value)) out[key] = value;
  return out;
}

function tokenStyles(section: unknown, ok: ColorCheck): Record<string, string | TokenStyle> {
  const out: Record<string, string | TokenStyle> = {};
  if (!isPlainObject(section)) return out;
  for (const [key, value] of Object.entries(section)) {
    if (typeof value === "string") {
      if (ok(value)) out[key] = value;
    } else if (isPlainObject(value)) {
      const style: TokenStyle = {};
      if (typeof value.color === "string" && ok(value.color)) style.color = value.color;
      for (const flag of ["italic", "bold", "underline"] as const) if (typeof value[flag] === "boolean") style[flag] = value[flag];
      out[key] = style;
    }
  }
  return out;
}

/**
 * A theme from a file, its colours checked: a value the page does not take as a colour
 * counts as absent, so nothing from a file reaches a style sheet unchecked.
 */
export function themeFromFile(raw: Record<string, unknown>, ok: ColorCheck = cssColor): Theme {
  return {
    name: typeof raw.name === "string" ? raw.name : "",
    type: raw.type === "light" ? "light" : "dark",
    ui: colors(raw.ui, ok),
    editor: colors(raw.editor, ok),
    tokens: tokenStyles(raw.tokens, ok),
    terminal: colors(raw.terminal, ok),
    ...(typeof raw.extends === "string" ? { extends: raw.extends } : {}),
  };
}

/** The custom properties a theme writes, in the order they are written. */
export function themeProperties(theme: Theme): [string, string][] {
  const out: [string, string][] = [];
  const put = (name: string, value: string | undefined) => {
    if (typeof value === "string" && value !== "") out.push([name, value]);
  };
  const { ui, editor, terminal, tokens } = theme;
  for (const [k, v] of Object.entries(ui)) put(`--ui-${k}`, v);
  put("--ui-link", readableLink(ui, theme.type !== "light"));
  for (const [k, v] of Object.entries(editor)) put(`--editor-${k}`, v);
  for (const [k, v] of Object.entries(terminal)) put(`--terminal-${k}`, v);
  for (const [k, v] of Object.entries(tokens ?? {})) put(`--token-${k}`, typeof v === "string" ? v : v.color);
  put("--tab-active-bg", ui["tab-active-bg"]);
  put("--tab-inactive-bg", ui["tab-inactive-bg"]);
  put("--status-bg", ui["status-bg"]);
  put("--status-text", ui["status-text"]);
  put("--status-warn", ui.warn);
  put("--editor-gutter", editor.gutter);
  if (editor["line-highlight"]) put("--editor-line-highlight-overlay", lineHighlightOverlay(editor["line-highlight"], editor.bg ?? ""));
  put("--caret", editor.caret);
  put("--selection-bg", editor.selection);
  put("--match-bg", editor.match);
  put("--match-border", editor["match-border"]);
  put("--match-current-bg", editor["match-current"]);
  put("--match-current-border", editor["match-current"]);
  put("--match-current-text", editor["match-current-text"] ?? editor.text);
  return out;
}

type HighlightMounter = (theme: Theme) => void;
let mountHighlight: HighlightMounter | null = null;
let highlightLoading: Promise<void> | null = null;

/** Mounts the highlight style once the editor's theme module is loaded (it is kept out of the boot). */
function mountHighlightFor(theme: Theme): void {
  if (mountHighlight) {
    mountHighlight(theme);
    return;
  }
  highlightLoading ??= import("./editor").then((m) => {
    mountHighlight = m.mountHighlightStyle;
  });
  void highlightLoading.then(() => {
    if (currentTheme.value === theme) mountHighlight?.(theme);
  });
}

/** Applies a theme to the document root; properties are written, never removed. */
export function applyTheme(theme: Theme, root: HTMLElement = document.documentElement, highlight = true): void {
  for (const [name, value] of themeProperties(theme)) root.style.setProperty(name, value);
  root.style.colorScheme = theme.type;
  root.dataset.theme = theme.type;
  if (theme.ui.bg) root.style.background = theme.ui.bg;
  currentTheme.value = theme;
  if (highlight) mountHighlightFor(theme);
}

const BASE_DARK = {
  black: "#000000", brightBlack: "#666666", red: "#cd3131", brightRed: "#f14c4c",
  green: "#0dbc79", brightGreen: "#23d18b", yellow: "#e5e510", brightYellow: "#f5f543",
  blue: "#2472c8", brightBlue: "#3b8eea", magenta: "#bc3fbc", brightMagenta: "#d670d6",
  cyan: "#11a8cd", brightCyan: "#29b8db", white: "#e5e5e5", brightWhite: "#e5e5e5",
} as const;
const BASE_LIGHT = {
  black: "#000000", brightBlack: "#666666", red: "#cd3131", brightRed: "#cd3131",
  green: "#00bc00", brightGreen: "#14ce14", yellow: "#949800", brightYellow: "#b5ba00",
  blue: "#0451a5", brightBlue: "#0451a5", magenta: "#bc05bc", brightMagenta: "#bc05bc",
  cyan: "#0598bc", brightCyan: "#0598bc", white: "#555555", brightWhite: "#a5a5a5",
} as const;
const PALETTE = ["black", "red", "green", "yellow", "blue", "magenta", "cyan", "white"] as const;

/** The colour options of a terminal view. */
export function terminalThemeFor(theme: Theme): Record<string, string> {
  const t = theme.terminal;
  const e = theme.editor;
  const base = theme.type === "light" ? BASE_LIGHT : BASE_DARK;
  const out: Record<string, string> = {
    background: t.background || e.bg,
    foreground: t.foreground || e.text,
    cursor: t.cursor || e.caret || e.text,
    cursorAccent: t.background || e.bg,
    selectionBackground: t.selection || e.selection,
    selectionInactiveBackground: e["selection-inactive"] || e.selection,
  };
  for (const c of PALETTE) {
    const bright = `bright${c[0].toUpperCase()}${c.slice(1)}` as keyof typeof base;
    out[c] = t[c] || base[c];
    out[bright] = t[bright] || t[c] || base[bright];
  }
  return out;
}

/** Find highlights of a terminal: the editor's match colours without their alpha. */
export function terminalMatchColors(theme: Theme): { match: string; current: string } {
  return {
    match: theme.editor.match ? theme.editor.match.slice(0, 7) : "#e6db74",
    current: theme.editor["match-current"] ? theme.editor["match-current"].slice(0, 7) : "#ff9800",
  };
}

/** Lays each section of `file` over its base's, key by key. */
function resolveOver(base: Theme, file: Theme, raw: Record<string, unknown>, fileName: string): Theme {
  return {
    name: file.name || fileName.replace(/\.json$/i, ""),
    type: raw.type === "dark" || raw.type === "light" ? raw.type : base.type,
    ui: { ...base.ui, ...file.ui },
    editor: { ...base.editor, ...file.editor },
    tokens: { ...base.tokens, ...file.tokens },
    terminal: { ...base.terminal, ...file.terminal },
  };
}

/**
 * Resolves user theme files (in order) in at most three passes: a file waits until the
 * theme it extends is known; what is still unresolved after that is dropped.
 */
export function resolveUserThemes(files: { fileName: string; raw: Record<string, unknown> }[], ok: ColorCheck = cssColor): Theme[] {
  const resolved: Theme[] = [];
  let pending = files.map((f) => ({ ...f, theme: themeFromFile(f.raw, ok) }));
  for (let pass = 0; pass < 3 && pending.length > 0; pass++) {
    const waiting: typeof pending = [];
    for (const file of [...pending]) {
      const wanted = file.theme.extends;
      const base =
        wanted === undefined
          ? builtInThemes[0]
          : [...builtInThemes, ...packageThemes.value, ...resolved].find((t) => t.name === wanted);
      if (!base) {
        waiting.push(file);
        continue;
      }
      resolved.push(resolveOver(base, file.theme, file.raw, file.fileName));
    }
    pending = waiting;
  }
  return resolved;
}

/** Package theme records as their manifests list them, used as they stand (colours checked). */
export function setPackageThemes(records: Record<string, unknown>[], ok: ColorCheck = cssColor): boolean {
  const before = packageThemes.value.map((t) => t.name).join("\n");
  packageThemes.value = records.map((r) => themeFromFile(r, ok));
  return packageThemes.value.map((t) => t.name).join("\n") !== before;
}

export interface ThemeFolderDeps {
  settingsPath(): string;
  treeList(path: string): Promise<{ name: string; path: string; isDir: boolean }[]>;
  readText(path: string): Promise<{ kind: string; text: string }>;
  reportError(fileName: string, detail: string): void;
}

/** The "themes" folder beside the user's settings file, with that file's separator. */
export function themesFolderOf(settingsPath: string): string {
  const sep = settingsPath.includes("\\") ? "\\" : "/";
  const cut = settingsPath.lastIndexOf(sep);
  return `${cut < 0 ? "" : settingsPath.slice(0, cut)}${sep}themes`;
}

export function inThemesFolder(path: string, settingsPath: string): boolean {
  if (!settingsPath) return false;
  return path.toLowerCase().startsWith(themesFolderOf(settingsPath).toLowerCase());
}

/** Reads the themes folder; resolves true when the theme in use is among the user themes. */
export async function loadUserThemes(deps: ThemeFolderDeps, themeInUse: unknown): Promise<boolean> {
  const settingsPath = deps.settingsPath();
  if (!settingsPath) return false;
  const entries = await deps.treeList(themesFolderOf(settingsPath)).catch(() => []);
  const files: { fileName: string; raw: Record<string, unknown> }[] = [];
  for (const entry of entries) {
    if (entry.isDir || !entry.name.toLowerCase().endsWith(".json")) continue;
    try {
      const read = await deps.readText(entry.path);
      if (read.kind !== "text") continue;
      const raw = parseJsonc(read.text);
      if (isPlainObject(raw)) files.push({ fileName: entry.name, raw });
    } catch (error) {
      deps.reportError(entry.name, error instanceof Error ? error.message : String((error as { message?: unknown })?.message ?? error));
    }
  }
  userThemes.value = resolveUserThemes(files);
  return userThemes.value.some((t) => t.name === themeInUse);
}

/**
 * The palette's lists: each mode's items from tabs, recent files, project files, actions
 * and the sources of other features, ranked by the fuzzy matcher.
 */
import { rankItems } from "../../base/fuzzy";
import { isCommandEnabled, listCommands, runCommand } from "../../platform/commands/registry";
import { shortcutLabels } from "../../platform/keybindings";
import { translate } from "../../platform/texts";
import { tabLists, workbenchState } from "../state";
import { openPath } from "../tabs/open";
import { activateTab, activeTab, revealLocation, samePath, tabById, tabForPath, tabPath, tabsByUse } from "../tabs/store";
import type { Tab } from "../tabs/types";
import { paletteSources, type StructureSymbol, type WorkspaceSymbol } from "./sources";
import type { PaletteKind } from "./state";

export interface PaletteItem {
  key: string;
  kind: "tab" | "file" | "action" | "location";
  label: string;
  detail?: string;
  keys?: string | null;
  dirty?: boolean;
  untitled?: boolean;
  name?: string;
  language?: string;
  symbol?: string | number;
  depth?: number;
  /** The document range of a structure row. */
  from?: number;
  to?: number;
  path?: string;
  tabId?: string;
  marks?: number[];
  score?: number;
  run: () => unknown;
}

export interface PaletteSection {
  header: string | null;
  items: PaletteItem[];
}

const lastPart = (p: string) => p.split(/[\\/]/).filter((x) => x !== "").pop() ?? p;

function withRanking(items: PaletteItem[], query: string, limit = 300, bonus?: (i: PaletteItem) => number): PaletteItem[] {
  return rankItems(items, query, (i) => ({ label: i.label, detail: i.detail, bonus: bonus?.(i) }), limit).map((r) => ({
    ...r.item,
    marks: r.marks,
    score: r.score,
  }));
}

export function tabItem(tab: Tab): PaletteItem {
  let detail = tabPath(tab) ?? "";
  let untitled = false;
  if (tab.kind === "text" && tab.doc.remote) detail = `${tab.doc.remote.name}:${tab.doc.remote.path}`;
  else if (tab.kind === "text" && tab.doc.path === null) {
    detail = translate("palette.untitled");
    untitled = true;
  }
  return {
    key: `tab:${tab.id}`,
    kind: "tab",
    label: tab.title,
    detail,
    dirty: tab.dirty,
    untitled,
    name: tab.kind === "text" ? tab.doc.name || tab.title : tab.title,
    language: tab.kind === "text" ? tab.doc.language : undefined,
    path: tabPath(tab) ?? undefined,
    tabId: tab.id,
    run: () => activateTab(tab.id),
  };
}

function recentItems(skipOpen: boolean): PaletteItem[] {
  return tabLists.recentFiles
    .filter((p) => !skipOpen || tabForPath(p) === null)
    .map((path) => ({ key: `file:${path}`, kind: "file" as const, label: lastPart(path), detail: path, name: lastPart(path), path, run: () => openPath(path) }));
}

/** Tabs (+5) and unopened recent files ranked together. */
export function tabsAndRecent(query: string, limit: number): PaletteItem[] {
  const items = [...tabsByUse().map(tabItem), ...recentItems(true)];
  return withRanking(items, query, limit, (i) => (i.kind === "tab" ? 5 : 0));
}

/** Every command the palette offers now, unranked: not hidden and enabled, in the registry's order. */
export function actionList(): PaletteItem[] {
  const shortcuts = shortcutLabels();
  return listCommands()
    .filter((c) => !c.hidden && isCommandEnabled(c.id))
    .map((c) => ({
      key: `action:${c.id}`,
      kind: "action" as const,
      label: c.title(),
      detail: c.category?.() ?? "",
      keys: c.id === "navigate.searchEverywhere" ? "Shift Shift" : (shortcuts.get(c.id) ?? null),
      run: () => runCommand(c.id),
    }));
}

/** The actions ranked for a query; `list` is what `actionList` gave, when the caller keeps it. */
export function actionItems(query: string, limit = 300, list: PaletteItem[] = actionList()): PaletteItem[] {
  return withRanking(list, query, limit);
}

/** A project file from the backend's index: the name, the path relative to its window folder. */
export type ProjectHit = { path: string; score: number; indices: number[] };

/**
 * The project files of a query: the window's index, built when it has none (or the query
 * failed) and asked once more; a failed build is passed over, so an index some other call
 * built, or one the build made before it failed, still answers. Failures give no files.
 */
export async function projectFileHits(ask: () => Promise<unknown>, build: () => Promise<unknown>): Promise<ProjectHit[]> {
  try {
    const hits = await ask();
    if (Array.isArray(hits)) return hits as ProjectHit[];
  } catch {
    // Built below.
  }
  await build().catch(() => {});
  try {
    const hits = await ask();
    return Array.isArray(hits) ? (hits as ProjectHit[]) : [];
  } catch {
    return [];
  }
}

export function projectFileItem(hit: { path: string; score: number; indices: number[] }): PaletteItem | null {
  if (tabForPath(hit.path)) return null;
  const name = lastPart(hit.path);
  const nameStart = hit.path.length - name.length;
  const folder = workbenchState.folders.find((f) => hit.path.startsWith(f.endsWith("/") ? f : `${f}/`));
  const detail = folder ? hit.path.slice(folder.length).replace(/^[\\/]/, "") : hit.path;
  return {
    key: `pf:${hit.path}`,
    kind: "file",
    label: name,
    detail,
    name,
    path: hit.path,
    marks: hit.indices.filter((i) => i >= nameStart).map((i) => i - nameStart),
    score: hit.score,
    run: () => openPath(hit.path),
  };
}

function structureItems(query: string): PaletteItem[] {
  const tab = activeTab();
  if (tab?.kind !== "text" || !tab.doc.loaded || !paletteSources.structure) return [];
  const symbols: StructureSymbol[] = paletteSources.structure(tab);
  const items = symbols.map((s) => ({
    key: `sym:${s.from}:${s.name}`,
    kind: "action" as const,
    label: s.name,
    detail: translate(`structure.kind.${s.kind}`),
    symbol: s.kind,
    depth: s.depth,
    from: s.from,
    to: s.to,
    run: () => paletteSources.revealOffset?.(s.from),
  }));
  return withRanking(items, query);
}

const SYMBOL_ICON: Record<number, string> = { 2: "class", 3: "class", 4: "class", 5: "class", 23: "class", 26: "class", 6: "method", 9: "method", 7: "property", 8: "property", 10: "enum", 11: "interface", 12: "function", 13: "variable", 14: "constant", 22: "constant" };
const CLASS_KINDS = new Set([5, 10, 11, 23]);

/** Project symbols as items, classes only when asked; duplicates kept once, cut to 200. */
export function symbolItems(symbols: readonly WorkspaceSymbol[], query: string, classesOnly: boolean): PaletteItem[] {
  const seen = new Set<string>();
  const items: PaletteItem[] = [];
  for (const s of symbols) {
    if (classesOnly && !CLASS_KINDS.has(s.kind)) continue;
    const key = `ws:${s.path}:${s.line}:${s.name}`;
    if (seen.has(key)) continue;
    seen.add(key);
    const folder = workbenchState.folders.find((f) => s.path.startsWith(f.endsWith("/") ? f : `${f}/`));
    const rel = folder ? s.path.slice(folder.length).replace(/^[\\/]/, "") : s.path;
    items.push({
      key,
      kind: "action",
      label: s.name,
      detail: [s.container, rel].filter((x) => x).join(" — "),
      symbol: SYMBOL_ICON[s.kind] ?? "variable",
      path: s.path,
      run: () => openPath(s.path, { line: s.line, col: s.col }),
    });
  }
  return withRanking(items, query, 200);
}

function bookmarkItems(query: string): PaletteItem[] {
  const entries = paletteSources.bookmarks?.() ?? [];
  const items = entries.map((b) => {
    const loaded = b.text !== null;
    const text = b.text?.trim() ?? "";
    return {
      key: `bm:${b.tab.id}:${b.offset}`,
      kind: "location" as const,
      label: !loaded ? translate("palette.bookmarkUnloaded") : text === "" ? translate("palette.emptyLine") : [...text].slice(0, 100).join(""),
      detail: loaded && b.line !== null ? `${b.tab.title}:${b.line}` : b.tab.title,
      tabId: b.tab.id,
      run: () => paletteSources.revealBookmark?.(b),
    };
  });
  return withRanking(items, query);
}

function pasteItems(query: string): PaletteItem[] {
  const texts = paletteSources.paste?.() ?? [];
  const items = texts.map((text, i) => {
    const lines = text.split("\n");
    const first = lines.find((l) => l.trim() !== "")?.trim() ?? "";
    return {
      key: `clip:${i}`,
      kind: "action" as const,
      label: [...first].slice(0, 120).join(""),
      detail: lines.length > 1 ? translate("palette.lines.other", { count: lines.length }) : "",
      run: () => paletteSources.pasteText?.(text),
    };
  });
  return withRanking(items, query);
}

function projectItems(query: string): PaletteItem[] {
  const items = (paletteSources.projects?.() ?? []).map((p) => ({
    key: `proj:${p.path}`,
    kind: "action" as const,
    label: p.label || p.name,
    detail: p.path,
    run: () => p.open(),
  }));
  return withRanking(items, query);
}

function locationItems(query: string): PaletteItem[] {
  const list = tabLists.locations.map((entry, i) => ({ entry, i })).reverse();
  const items = list.map(({ entry, i }) => {
    const tab = tabById(entry.tabId);
    return {
      key: `loc:${i}`,
      kind: "location" as const,
      label: tab?.title ?? entry.path ?? "?",
      detail: entry.path ?? "",
      tabId: tab?.id,
      path: entry.path ?? undefined,
      run: () => revealLocation(entry),
    };
  });
  return withRanking(items, query);
}

/** The sections of a mode; project files and symbols come from the palette's asynchronous answers. */
export function paletteSections(
  kind: PaletteKind,
  query: string,
  projectFiles: PaletteItem[],
  symbols: readonly WorkspaceSymbol[],
  actions: () => PaletteItem[] = actionList,
): PaletteSection[] {
  switch (kind) {
    case "everywhere": {
      const files = [...tabsAndRecent(query, 15), ...projectFiles.slice(0, 30)];
      const ranked = query === "" ? [] : actionItems(query, 30, actions());
      return [
        { header: files.length ? translate("palette.section.files") : null, items: files },
        { header: ranked.length ? translate("palette.section.actions") : null, items: ranked },
      ];
    }
    case "files":
      return [{ header: null, items: [...tabsAndRecent(query, 20), ...projectFiles] }];
    case "actions":
      return [{ header: null, items: actionItems(query, 300, actions()) }];
    case "tabs":
    case "switcher":
      return [{ header: null, items: withRanking(tabsByUse().map(tabItem), query, 300, () => 5) }];
    case "recent":
      return [{ header: null, items: withRanking(recentItems(false), query) }];
    case "locations":
      return [{ header: null, items: locationItems(query) }];
    case "structure":
      return [{ header: null, items: structureItems(query) }];
    case "symbols":
    case "classes":
      return [{ header: null, items: symbolItems(symbols, query, kind === "classes") }];
    case "bookmarks":
      return [{ header: null, items: bookmarkItems(query) }];
    case "paste":
      return [{ header: null, items: pasteItems(query) }];
    case "projects":
      return [{ header: null, items: projectItems(query) }];
    default:
      return [{ header: null, items: [] }];
  }
}

/** "120", "120:7", "120,7" (leading blanks allowed, anything after ignored). */
export function parseLineColumn(text: string): { line: number; col: number } | null {
  const m = /^\s*(\d+)(?:\s*[:,]\s*(\d+))?/.exec(text);
  if (!m) return null;
  return { line: Number(m[1]), col: m[2] ? Number(m[2]) : 1 };
}

export const PLACEHOLDERS: Record<PaletteKind, string> = {
  everywhere: "palette.everywhere",
  files: "palette.files",
  actions: "palette.actions",
  tabs: "palette.tabs",
  switcher: "palette.tabs",
  recent: "palette.recent",
  locations: "palette.locations",
  gotoLine: "palette.gotoLine",
  structure: "palette.structure",
  symbols: "palette.symbols",
  classes: "palette.classes",
  bookmarks: "palette.bookmarks",
  paste: "palette.paste",
  projects: "palette.projects",
  findInFiles: "palette.files",
};

export { samePath };

/** Sublime Text's user preferences and key map, turned into this editor's settings and bindings. */
import { isPlainObject, parseJsonc } from "../../base/jsonc";
import { normalizeKeys } from "../../base/keys";
import { appendBindingsText } from "./edits";
import type { Entry } from "./edits";

const COPIED = [
  "font_size",
  "font_face",
  "tab_size",
  "translate_tabs_to_spaces",
  "word_wrap",
  "highlight_line",
  "ensure_newline_at_eof_on_save",
  "folder_exclude_patterns",
  "file_exclude_patterns",
  "detect_indentation",
  "auto_complete",
];

export function mapSublimePreferences(prefs: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  const has = (k: string) => k in prefs && prefs[k] !== null && prefs[k] !== undefined;
  for (const key of COPIED) {
    if (!has(key) || prefs[key] === "auto") continue;
    if (key === "word_wrap" && typeof prefs[key] !== "boolean") continue;
    out[key] = prefs[key];
  }
  if (Array.isArray(prefs.rulers))
    out.rulers = prefs.rulers.map((r) => (Array.isArray(r) ? r[0] : r)).filter((r): r is number => typeof r === "number");
  const ws = prefs.draw_white_space;
  if (ws === "none" || ws === "selection" || ws === "all") out.draw_white_space = ws;
  else if (Array.isArray(ws)) out.draw_white_space = ws.includes("all") ? "all" : ws.length > 0 ? "selection" : "none";
  if (has("trim_trailing_white_space_on_save")) {
    const v = prefs.trim_trailing_white_space_on_save;
    out.trim_trailing_white_space_on_save = v === true || v === "all";
  }
  const ending = ({ windows: "crlf", unix: "lf", system: "system" } as Record<string, string>)[String(prefs.default_line_ending)];
  if (typeof prefs.default_line_ending === "string" && ending) out.default_line_ending = ending;
  if (has("hot_exit")) out.hot_exit = !(prefs.hot_exit === false || prefs.hot_exit === "disabled");
  if (prefs.save_on_focus_lost === true) out.auto_save = "focus";
  if (Array.isArray(prefs.font_options)) out.font_ligatures = !(prefs.font_options.includes("no_liga") || prefs.font_options.includes("no_calt"));
  return out;
}

export interface Mapped {
  command: string;
  args?: unknown;
  editor: boolean;
}

const PLAIN: Record<string, [string, boolean]> = {
  goto_symbol_in_project: ["navigate.gotoSymbol", false],
  goto_definition: ["zova.gotoDefinition", true],
  goto_reference: ["zova.findUsages", true],
  find_under_expand: ["editor.addNextOccurrence", true],
  soft_undo: ["editor.softUndo", true],
  soft_redo: ["editor.softRedo", true],
  find_all_under: ["editor.selectAllOccurrences", true],
  split_selection_into_lines: ["editor.splitSelectionIntoLines", true],
  duplicate_line: ["editor.duplicate", true],
  swap_line_up: ["editor.moveLineUp", true],
  swap_line_down: ["editor.moveLineDown", true],
  join_lines: ["editor.joinLines", true],
  reindent: ["editor.autoIndent", true],
  upper_case: ["editor.toggleCase", true],
  lower_case: ["editor.toggleCase", true],
  swap_case: ["editor.toggleCase", true],
  fold: ["editor.fold", true],
  unfold: ["editor.unfold", true],
  unfold_all: ["editor.unfoldAll", true],
  find_next: ["find.next", false],
  find_prev: ["find.previous", false],
  close: ["tabs.close", false],
  close_file: ["tabs.close", false],
  reopen_last_file: ["tabs.reopenClosed", false],
  next_view: ["tabs.next", false],
  prev_view: ["tabs.previous", false],
  next_view_in_stack: ["tabs.switcher", false],
  prev_view_in_stack: ["tabs.switcherBack", false],
  toggle_side_bar: ["view.toolProject", false],
  toggle_full_screen: ["view.fullScreen", false],
  toggle_distraction_free: ["view.distractionFree", false],
  toggle_minimap: ["view.toggleMinimap", false],
  increase_font_size: ["view.zoomIn", false],
  decrease_font_size: ["view.zoomOut", false],
  reset_font_size: ["view.zoomReset", false],
  new_file: ["file.new", false],
  prompt_open_file: ["file.open", false],
  prompt_open_folder: ["file.openFolder", false],
  save: ["file.save", false],
  prompt_save_as: ["file.saveAs", false],
  save_all: ["file.saveAll", false],
  toggle_bookmark: ["editor.toggleBookmark", true],
  next_bookmark: ["editor.nextBookmark", true],
  prev_bookmark: ["editor.previousBookmark", true],
  clear_bookmarks: ["editor.clearBookmarks", true],
  paste_and_indent: ["editor.pasteAndIndent", true],
  paste_from_history: ["editor.pasteFromHistory", true],
  close_tag: ["editor.closeTag", true],
  select_all: ["editor.selectAll", true],
  undo: ["editor.undo", true],
  redo: ["editor.redo", true],
  redo_or_repeat: ["editor.redo", true],
  auto_complete: ["editor.complete", true],
};

const LAYOUTS: Record<string, string> = { "1": "1", "2c": "2", "3c": "3", "4c": "4", "2r": "rows2", "3r": "rows3", grid: "grid" };

function layoutName(args: Record<string, unknown>): string | null {
  const cols = Array.isArray(args.cols) ? args.cols.length - 1 : 1;
  const rows = Array.isArray(args.rows) ? args.rows.length - 1 : 1;
  const name = cols === 2 && rows === 2 ? "grid" : rows > 1 ? `${rows}r` : cols > 1 ? `${cols}c` : "1";
  return LAYOUTS[name] ?? null;
}

export function mapSublimeCommand(name: string, args: Record<string, unknown>): Mapped | null {
  const plain = PLAIN[name];
  if (plain) return { command: plain[0], editor: plain[1] };
  switch (name) {
    case "show_overlay":
      if (args.overlay === "command_palette") return { command: "navigate.findAction", editor: false };
      if (args.overlay === "goto") {
        if (args.text === "@") return { command: "navigate.fileStructure", editor: true };
        if (args.text === ":") return { command: "navigate.gotoLine", editor: true };
        return { command: "navigate.gotoFile", editor: false };
      }
      return null;
    case "toggle_comment":
      return { command: args.block === true ? "editor.commentBlock" : "editor.commentLine", editor: true };
    case "expand_selection":
      return ["brackets", "tag", "scope", "indentation"].includes(String(args.to)) ? { command: "editor.extendSelection", editor: true } : null;
    case "move_to":
      return args.to === "brackets" ? { command: "editor.matchingBrace", editor: true } : null;
    case "fold_by_level": {
      const level = args.level;
      return typeof level === "number" && Number.isInteger(level) && level >= 1 && level <= 9 ? { command: `editor.foldLevel${level}`, editor: true } : null;
    }
    case "show_panel":
      if (args.panel === "find" || args.panel === "incremental_find") return { command: "find.open", editor: false };
      if (args.panel === "replace") return { command: "find.openReplace", editor: false };
      if (args.panel === "find_in_files") return { command: "find.inFiles", editor: false };
      return null;
    case "set_layout": {
      const layout = layoutName(args);
      return layout ? { command: "view.layout", args: layout, editor: false } : null;
    }
    case "run_macro_file": {
      const file = String(args.file ?? "");
      if (file.includes("Delete Line")) return { command: "editor.deleteLine", editor: true };
      if (file.includes("Add Line Before")) return { command: "editor.startNewLineBefore", editor: true };
      if (file.includes("Add Line")) return { command: "editor.startNewLine", editor: true };
      return null;
    }
    default:
      return null;
  }
}

export function convertSublimeKeys(keys: readonly unknown[]): string {
  return normalizeKeys(
    keys
      .map((k) => String(k).replace(/\bsuper\b/g, "meta").replace(/keypad_/g, "numpad_"))
      .join(" "),
  );
}

export function convertSublimeKeymap(map: unknown): { bindings: Entry[]; unknown: string[] } {
  const bindings: Entry[] = [];
  const unknown: string[] = [];
  for (const item of Array.isArray(map) ? map : []) {
    if (!isPlainObject(item) || !Array.isArray(item.keys) || typeof item.command !== "string") continue;
    const mapped = mapSublimeCommand(item.command, isPlainObject(item.args) ? item.args : {});
    if (!mapped) {
      if (!unknown.includes(item.command)) unknown.push(item.command);
      continue;
    }
    const entry: Entry = { keys: convertSublimeKeys(item.keys), command: mapped.command };
    if (mapped.args !== undefined) entry.args = mapped.args;
    if (mapped.editor) entry.when = "editorFocus";
    bindings.push(entry);
  }
  return { bindings, unknown };
}

export interface ImportDeps {
  sublimePreferences(): Promise<string | null>;
  sublimeKeymap(): Promise<string | null>;
  configRead(name: string): Promise<{ text: string | null }>;
  configWrite(name: string, text: string): Promise<unknown>;
  saveSettings(changes: Record<string, unknown>): Promise<void>;
  setUserBindings(entries: unknown): void;
  translate(key: string, values?: Record<string, unknown>): string;
  formatNumber(n: number): string;
  errorText(error: unknown): string;
}

/**
 * The entries of the user's "keybindings.json" (the array's objects with a text `command`);
 * throws the reason when the text is not an array this import may append to.
 */
function ownEntries(text: string, translate: ImportDeps["translate"]): Entry[] {
  if (text.trim() === "") return [];
  const parsed = parseJsonc(text);
  if (!Array.isArray(parsed)) throw new Error(translate("settings.notList"));
  return parsed.filter((e): e is Entry => isPlainObject(e) && typeof e.command === "string");
}

/** Runs both halves of the import; each reports its own line, and a failure never stops the other. */
export async function importFromSublime(deps: ImportDeps): Promise<string[]> {
  const lines: string[] = [];
  const prefsText = await deps.sublimePreferences().catch(() => null);
  if (typeof prefsText !== "string") lines.push(deps.translate("sublime.noSettings"));
  else {
    try {
      const prefs = parseJsonc(prefsText);
      const settings = mapSublimePreferences(isPlainObject(prefs) ? prefs : {});
      const count = Object.keys(settings).length;
      if (count > 0) await deps.saveSettings(settings);
      lines.push(deps.translate(count === 1 ? "sublime.settings.one" : "sublime.settings.other", { count: deps.formatNumber(count) }));
    } catch (error) {
      lines.push(deps.translate("sublime.settingsError", { detail: deps.errorText(error) }));
    }
  }
  const mapText = await deps.sublimeKeymap().catch(() => null);
  if (typeof mapText !== "string") lines.push(deps.translate("sublime.noKeymap"));
  else {
    try {
      const { bindings, unknown } = convertSublimeKeymap(parseJsonc(mapText));
      // A file of the user's that cannot be read is never replaced: nothing is imported.
      let old: string;
      let existing: Entry[];
      try {
        old = (await deps.configRead("keybindings.json")).text ?? "";
        existing = ownEntries(old, deps.translate);
      } catch (error) {
        lines.push(deps.translate("sublime.keybindingsBroken", { detail: deps.errorText(error) }));
        return lines;
      }
      const fresh: Entry[] = [];
      for (const b of bindings) {
        const taken = [...existing, ...fresh].some((e) => e.command === b.command && typeof e.keys === "string" && normalizeKeys(e.keys) === b.keys);
        if (!taken) fresh.push(b);
      }
      if (fresh.length > 0) {
        const text = appendBindingsText(old, fresh);
        await deps.configWrite("keybindings.json", text);
        const parsed = parseJsonc(text);
        deps.setUserBindings(Array.isArray(parsed) ? parsed.filter((e) => isPlainObject(e) && typeof e.command === "string") : []);
      }
      lines.push(deps.translate(fresh.length === 1 ? "sublime.keys.one" : "sublime.keys.other", { count: deps.formatNumber(fresh.length) }));
      if (unknown.length > 0)
        lines.push(deps.translate("sublime.unknown", { list: unknown.slice(0, 20).join(", ") + (unknown.length > 20 ? "…" : "") }));
    } catch (error) {
      lines.push(deps.translate("sublime.keymapError", { detail: deps.errorText(error) }));
    }
  }
  return lines;
}

/**
 * The editor tools: tabs, cursor and selection, editing, writing and saving files, and arranging
 * the editor's columns. Knows nothing of folders on disk or terminals.
 */
import { backend } from "../../../platform/backend";
import type { EditorView } from "@codemirror/view";
import {
  activateTab,
  activeEditor,
  activeTab,
  allTabs,
  closeTab,
  groupIndexOf,
  LAYOUTS,
  moveTab,
  openPath,
  setLayout,
  tabById,
  workbenchState,
  type Tab,
  type TextTab,
} from "../../../workbench";
import { ensureTabText, replaceTabRanges, replaceTabText, saveTab } from "../../editor";
import {
  booleanArg,
  clamp,
  integerArg,
  optionalString,
  agentPathText,
  parseAgentPath,
  planEdit,
  requiredString,
  tailTruncate,
  ToolError,
  type FileEdit,
} from "../../../base/agentTools";
import { treeView } from "../../project";
import { ANNOTATIONS, bool, int, schema, str, type AgentTool } from "../executor";
import { closeTerminalTab } from "./terminals";
import { agentTabPath, PATH_DESC, tabForEditing, tabOfAgentPath } from "./agentTabs";
import { arrangement, filePanel } from "./workspace";

export const editorTools: AgentTool[] = [
  {
    name: "list_tabs",
    title: "Open tabs",
    description:
      "The editor tabs of this window by column (the editor can be split in 1-4 columns or rows): for each column, its tabs in order (path, visible in that column, unsaved changes, kind), which column is active and the active tab. A file is open in one column only. A tab not saved yet has the path untitled:<id>, which read_file, find_in_file, edit_file, set_selection, save_file and close_tab accept.",
    inputSchema: schema(),
    annotations: ANNOTATIONS.read,
    run: async () => {
      const active = activeTab();
      return { ...arrangement(true), active_tab: active ? agentTabPath(active) : null };
    },
  },
  {
    name: "get_editor_state",
    title: "Cursor and selection",
    description: "The active editor: file, language, cursor line and column, the selected text (each selection when there are several) and the lines on screen.",
    inputSchema: schema(),
    annotations: ANNOTATIONS.read,
    run: async () => {
      const tab = activeTab();
      if (!tab || tab.kind !== "text" || !(await ensureTabText(tab))) return { active_tab: tab ? agentTabPath(tab) : null, text_editor: false };
      const text = tab.doc.text();
      const view = activeEditor() as EditorView | null;
      const pos = (offset: number) => {
        const before = text.slice(0, offset);
        const line = before.split("\n").length;
        return { line, column: offset - (before.lastIndexOf("\n") + 1) + 1 };
      };
      const ranges = view ? view.state.selection.ranges.map((r) => ({ anchor: r.from, head: r.to })) : (tab.doc.selectionRanges?.() ?? []);
      const selections = ranges.map((r) => {
        const from = Math.min(r.anchor, r.head);
        const to = Math.max(r.anchor, r.head);
        return { from: pos(from), to: pos(to), text: tailTruncate(text.slice(from, to), 20_000).text };
      });
      const out: Record<string, unknown> = {
        path: agentTabPath(tab),
        language: tab.doc.language,
        unsaved: tab.dirty,
        lines: text.split("\n").length,
        read_only: tab.doc.readonly || tab.consult === true,
        selections,
      };
      if (view) {
        const { from, to } = view.viewport;
        out.visible = { from_line: view.state.doc.lineAt(from).number, to_line: view.state.doc.lineAt(to).number };
      }
      return out;
    },
  },
  {
    name: "open_file",
    title: "Open a file in the editor",
    description:
      "Opens a file in a tab and shows it to the user, optionally at a line and character (the line is scrolled into view). It opens in the active editor column, or in editor_column (1-based; see get_workspace); a file already open stays in its own column and is shown there. Images open in their preview.",
    inputSchema: schema(
      { path: str(PATH_DESC), line: int("Line (1-based)."), character: int("Character in the line (1-based)."), editor_column: int("Editor column to open it in (1-based).") },
      ["path"],
    ),
    annotations: ANNOTATIONS.changeIdempotent,
    run: async (args) => {
      const path = requiredString(args, "path");
      const column = integerArg(args, "editor_column", 0);
      const count = workbenchState.groups.length;
      if (column && (column < 1 || column > count)) throw new ToolError(`There is no editor column ${column} (the editor has ${count}). Use arrange_editor to split it.`);
      const line = integerArg(args, "line", 0);
      const col = integerArg(args, "character", 0);
      const p = parseAgentPath(path);
      let tab: Tab | null;
      if (p.kind === "untitled") {
        tab = tabById(p.id) ?? null;
        if (!tab) throw new ToolError(`No tab ${path}: use list_tabs.`);
        activateTab(tab.id, false);
      } else tab = await openPath(agentPathText(p), { preview: false, line: line || undefined, col: col || undefined, group: column ? column - 1 : undefined });
      const index = tab ? groupIndexOf(tab.id) : -1;
      return { opened: true, tab: tab ? agentTabPath(tab) : "(preview)", editor_column: index >= 0 ? index + 1 : null };
    },
  },
  {
    name: "edit_file",
    title: "Edit a file",
    description:
      "Changes a text file through the editor (the user sees it; Ctrl+Z undoes it). Each edit is either {old_text, new_text} (old_text must appear exactly once unless replace_all) or {start_line, end_line, new_text} (replaces those whole lines; end_line = start_line - 1 inserts before start_line). Edits apply in order. Saved only when save is true (or later with save_file). Read the file first.",
    inputSchema: schema(
      {
        path: str(PATH_DESC),
        edits: {
          type: "array",
          minItems: 1,
          items: {
            type: "object",
            properties: { old_text: { type: "string" }, new_text: { type: "string" }, replace_all: { type: "boolean" }, start_line: { type: "integer" }, end_line: { type: "integer" } },
            required: ["new_text"],
            additionalProperties: false,
          },
        },
        save: bool("Save after editing (default false)."),
      },
      ["path", "edits"],
    ),
    annotations: ANNOTATIONS.change,
    run: async (args) => {
      const path = requiredString(args, "path");
      const tab = await tabForEditing(path);
      if (tab.doc.readonly) throw new ToolError(`${path} is read-only here.`);
      if (!Array.isArray(args.edits)) throw new ToolError('Missing "edits".');
      const applied: string[] = [];
      (args.edits as FileEdit[]).forEach((edit, k) => {
        const text = tab.doc.text();
        const { changes, report } = planEdit(text, edit, k + 1, path);
        replaceTabRanges(tab, [...changes].reverse());
        applied.push(report);
      });
      const saved = booleanArg(args, "save") ? await saveTab(tab) : false;
      const index = groupIndexOf(tab.id);
      return { path, applied, unsaved: tab.dirty, saved, lines: tab.doc.text().split("\n").length, editor_column: index >= 0 ? index + 1 : null };
    },
  },
  {
    name: "write_file",
    title: "Create or overwrite a file",
    description:
      "Writes the whole text of a file: creates it (its folder must exist) or replaces all of its text through the editor (undoable while the tab is open). Saves unless save is false (a tab not saved yet, untitled:<id>, asks the user where to save). Prefer edit_file for changes to an existing file.",
    inputSchema: schema({ path: str(PATH_DESC), content: str("The whole text."), save: bool("Save (default true).") }, ["path", "content"]),
    annotations: ANNOTATIONS.destructive,
    run: async (args) => {
      const path = requiredString(args, "path");
      if (typeof args.content !== "string") throw new ToolError('Missing "content".');
      const content = args.content;
      const p = parseAgentPath(path);
      if (p.kind !== "untitled" && !tabOfAgentPath(path)) {
        if (p.kind === "ssh") {
          const exists = await backend.sshStat(p.connection, p.path).then(
            () => true,
            () => false,
          );
          if (!exists) await backend.sshCreateFile(p.connection, p.path);
        } else {
          const exists = await backend.textOpen(p.path, { maxBytes: 1 }).then(
            () => true,
            () => false,
          );
          if (!exists) await backend.fsCreateFile(p.path);
        }
      }
      const tab = await tabForEditing(path);
      if (tab.doc.readonly) throw new ToolError(`${path} is read-only here.`);
      replaceTabText(tab, content);
      const saved = booleanArg(args, "save", true) ? await saveTab(tab) : false;
      return { path, saved, lines: content.split("\n").length };
    },
  },
  {
    name: "set_selection",
    title: "Move the cursor or select",
    description: "Shows a file and puts the cursor at a line/column, or selects from there to end_line/end_column. The user sees it.",
    inputSchema: schema(
      {
        path: str("File (default: the active tab)."),
        line: int("Line (1-based)."),
        column: int("Column (default 1)."),
        end_line: int("Select to this line."),
        end_column: int("… and this column."),
      },
      ["line"],
    ),
    annotations: ANNOTATIONS.changeIdempotent,
    run: async (args) => {
      const path = optionalString(args, "path");
      let tab: TextTab;
      if (path) tab = await tabForEditing(path, true);
      else {
        const active = activeTab();
        if (!active || active.kind !== "text") throw new ToolError("No text tab is active.");
        tab = active;
      }
      activateTab(tab.id, true);
      await new Promise((r) => setTimeout(r, 60));
      const view = activeEditor() as EditorView | null;
      if (!view || !view.dom.isConnected) throw new ToolError("The editor is not on screen.");
      const doc = view.state.doc;
      const at = (line: number, column: number) => {
        const l = doc.line(clamp(line, 1, doc.lines));
        return clamp(l.from + column - 1, l.from, l.to);
      };
      const anchor = at(integerArg(args, "line", 1), integerArg(args, "column", 1));
      const head = typeof args.end_line === "number" ? at(integerArg(args, "end_line", 1), integerArg(args, "end_column", 1)) : anchor;
      view.dispatch({ selection: { anchor, head }, scrollIntoView: true });
      view.focus();
      return { path: agentTabPath(tab), selected: view.state.sliceDoc(Math.min(anchor, head), Math.max(anchor, head)).slice(0, 2000) };
    },
  },
  {
    name: "arrange_editor",
    title: "Split the editor, move tabs between columns",
    description:
      "Arranges the editor: layout splits it (1, 2, 3, 4 columns, grid 2x2, rows2, rows3; tabs of columns that go away move to the last one left), move puts a file's tab in another column, focus_column makes a column the active one (where the next files open). Returns the new arrangement.",
    inputSchema: schema({
      layout: str("1 | 2 | 3 | 4 | grid | rows2 | rows3", LAYOUTS),
      move: {
        type: "object",
        properties: { path: str("File whose tab moves."), to_column: int("Column it goes to (1-based).") },
        required: ["path", "to_column"],
        additionalProperties: false,
      },
      focus_column: int("Column to make active (1-based)."),
    }),
    annotations: ANNOTATIONS.changeIdempotent,
    run: async (args) => {
      const layout = optionalString(args, "layout");
      if (layout) {
        if (!(LAYOUTS as readonly string[]).includes(layout)) throw new ToolError(`Unknown layout "${layout}".`);
        setLayout(layout);
      }
      const move = args.move && typeof args.move === "object" ? (args.move as Record<string, unknown>) : null;
      if (move) {
        const tab = tabOfAgentPath(requiredString(move, "path"));
        if (!tab) throw new ToolError("That file is not open.");
        const column = integerArg(move, "to_column", 0);
        if (column < 1 || column > workbenchState.groups.length) throw new ToolError(`There is no editor column ${column}.`);
        moveTab(tab.id, column - 1);
        activateTab(tab.id, false);
      }
      const focus = integerArg(args, "focus_column", 0);
      if ("focus_column" in args && args.focus_column !== undefined) {
        if (focus < 1 || focus > workbenchState.groups.length) throw new ToolError(`There is no editor column ${focus}.`);
        workbenchState.activeGroup = focus - 1;
        const id = workbenchState.groups[focus - 1].activeId;
        if (id) activateTab(id, false);
      }
      return arrangement(true);
    },
  },
  {
    name: "save_file",
    title: "Save",
    description:
      "Saves the tab of a file (or all tabs with unsaved changes when all is true). Read-only files and server files of a read-only connection are refused.",
    inputSchema: schema({ path: str("File to save (default: the active tab)."), all: bool("Save every unsaved tab.") }),
    annotations: ANNOTATIONS.change,
    run: async (args) => {
      const tabs: TextTab[] = [];
      if (booleanArg(args, "all")) tabs.push(...allTabs().filter((t): t is TextTab => t.kind === "text" && t.dirty));
      else {
        const path = optionalString(args, "path");
        const tab = path ? tabOfAgentPath(path) : activeTab();
        if (!tab || tab.kind !== "text") throw new ToolError("That file is not open.");
        tabs.push(tab);
      }
      const out: { path: string; saved: boolean }[] = [];
      for (const tab of tabs) out.push({ path: agentTabPath(tab), saved: await saveTab(tab) });
      return out;
    },
  },
  {
    name: "close_tab",
    title: "Close a tab (file, terminal, project folder)",
    description:
      "Closes one tab of anything: path closes the editor tab of that file (refused with unsaved changes unless discard_changes: they are lost); terminal closes that terminal (its shell ends); folder takes that folder (a project or a server folder) out of the file panel of this window (the files on disk stay). Give one of them.",
    inputSchema: schema({
      path: str("File whose editor tab to close."),
      terminal: str("Terminal id to close (list_terminals)."),
      folder: str("Folder of the file panel to take out (get_workspace file_panel)."),
      discard_changes: bool("Close a file tab even with unsaved changes (they are lost)."),
    }),
    annotations: ANNOTATIONS.destructive,
    run: async (args) => {
      const terminal = args.terminal;
      if ((typeof terminal === "number" && Number.isFinite(terminal)) || (typeof terminal === "string" && terminal.trim() !== "")) return closeTerminalTab(terminal);
      const folder = optionalString(args, "folder");
      if (folder) {
        const norm = (f: string) => f.replace(/\\/g, "/").replace(/\/+$/, "").toLowerCase();
        const found = workbenchState.folders.find((f) => norm(f) === norm(folder));
        if (!found) throw new ToolError(`"${folder}" is not a folder of this window's file panel.`);
        workbenchState.folders = workbenchState.folders.filter((f) => f !== found);
        if (treeView.activeRootTab === found) treeView.activeRootTab = null;
        return { closed: found, file_panel: filePanel() };
      }
      const path = requiredString(args, "path");
      const tab = tabOfAgentPath(path);
      if (!tab) throw new ToolError("That file is not open.");
      if (tab.kind === "text" && tab.dirty && !booleanArg(args, "discard_changes"))
        throw new ToolError("The tab has unsaved changes: save_file first, or pass discard_changes: true.");
      const closed = await closeTab(tab.id, { force: true });
      return { closed, editor: arrangement(true) };
    },
  },
];

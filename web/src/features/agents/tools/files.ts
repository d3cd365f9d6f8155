/** The workspace, files and editor tools: they act on the window the way the user does. */
import { backend, type TreeEntry } from "../../../platform/backend";
import { currentSettings } from "../../../platform/settings";
import type { EditorView } from "@codemirror/view";
import {
  activateTab,
  activeEditor,
  activeTab,
  allTabs,
  closeTab,
  groupIndexOf,
  moveTab,
  openPath,
  setLayout,
  remoteConnections,
  remoteTabPath,
  splitRemote,
  tabById,
  tabForPath,
  tabPath,
  workbenchState,
  type Tab,
  type TextTab,
} from "../../../workbench";
import { ensureTabText, replaceTabRanges, replaceTabText, saveTab } from "../../editor";
import { followRename, searchFilters, treeFilters } from "../../project";
import {
  booleanArg,
  clamp,
  directoryLine,
  globMatcher,
  integerArg,
  optionalString,
  agentPathText,
  parseAgentPath,
  parseDiskPath,
  planEdit,
  readRange,
  requiredString,
  tailTruncate,
  ToolError,
  type FileEdit,
} from "../../../base/agentTools";
import { LAYOUTS } from "../../../workbench/state";
import { treeView } from "../../project/state";
import { projectKey, readWindowList } from "../../../workbench";
import { addFolder, loadProjects, openHere, openProject, openProjectInNewWindow } from "../../projects";
import { ANNOTATIONS, bool, int, schema, str, type AgentTool } from "../executor";
import { closeTerminalTab, terminalsSummary } from "./terminals";
import { findMatchesAside } from "./expressions";
import { searchText } from "./search";
import { connectedServers, connectionsStore } from "../../ssh";

const LAYOUT_MEANING: Record<string, string> = {
  "1": "one editor column",
  "2": "2 columns side by side",
  "3": "3 columns side by side",
  "4": "4 columns side by side",
  grid: "2 x 2 grid (columns 1-2 on top, 3-4 below)",
  rows2: "2 rows, one above the other",
  rows3: "3 rows, one above the other",
};

/** The path an agent sees for a tab. */
export function agentTabPath(tab: Tab): string {
  return remoteTabPath(tab) ?? tabPath(tab) ?? `untitled:${tab.id}`;
}

function tabOfAgentPath(path: string): Tab | null {
  const p = parseAgentPath(path);
  if (p.kind === "untitled") return tabById(p.id) ?? null;
  return tabForPath(p.kind === "ssh" ? `ssh://${p.connection}${p.path}` : p.path);
}

export function arrangement(withTabs: boolean) {
  return {
    layout: workbenchState.layout,
    meaning: LAYOUT_MEANING[workbenchState.layout] ?? workbenchState.layout,
    active_column: workbenchState.activeGroup + 1,
    columns: workbenchState.groups.map((g, i) => {
      const visible = g.tabs.find((t) => t.id === g.activeId) ?? null;
      return {
        column: i + 1,
        active: i === workbenchState.activeGroup,
        tab_count: g.tabs.length,
        visible_tab: visible ? agentTabPath(visible) : null,
        ...(withTabs ? { tabs: g.tabs.map((t) => ({ path: agentTabPath(t), visible: t.id === g.activeId, unsaved: t.kind === "text" && t.dirty, kind: t.kind })) } : {}),
      };
    }),
  };
}

/** The project panel as the agent sees it: its folders, where they live and which are shown. */
export function filePanel() {
  const folders = workbenchState.folders;
  const asTabs = currentSettings.value.tree_root_tabs !== false && folders.length > 1;
  const active = treeView.activeRootTab && folders.includes(treeView.activeRootTab) ? treeView.activeRootTab : (folders[0] ?? null);
  const remote = remoteConnections();
  const list = folders.map((path, i) => {
    const server = splitRemote(path);
    const name = server ? remote?.record(server.connection)?.name || server.connection : path.split("/").filter(Boolean).pop() || path;
    return {
      tab: i + 1,
      path,
      name,
      where: server ? "server" : "this computer",
      ...(server ? { server: server.connection, server_connected: remote?.isLive(server.connection) === true } : {}),
      shown: !asTabs || path === active,
    };
  });
  const onServers = list.filter((f) => f.where === "server").length;
  return { visible: workbenchState.leftTool === "project", as_tabs: asTabs, count: list.length, local: list.length - onServers, on_servers: onServers, folders: list };
}

/** The tab a tool edits: taken when open, else opened (not as a preview), with its text loaded. */
async function tabForEditing(path: string, focus = false): Promise<TextTab> {
  const p = parseAgentPath(path);
  let tab = tabOfAgentPath(path);
  if (p.kind === "untitled" && !tab) throw new ToolError(`No tab ${path}: use list_tabs.`);
  if (!tab) tab = await openPath(agentPathText(p), { preview: false, noFocus: !focus });
  if (!tab) throw new ToolError(`Could not open ${path} (not a text file, or it does not exist).`);
  if (tab.kind === "large") throw new ToolError(`${path} is open in the large-file mode; it can't be edited through these tools.`);
  if (tab.kind !== "text") throw new ToolError(`Could not open ${path} (not a text file, or it does not exist).`);
  if (!(await ensureTabText(tab))) throw new ToolError(`Could not open ${path} (not a text file, or it does not exist).`);
  return tab;
}

/** The text of a path: the tab's when open (unsaved changes included), else the file's. */
async function textOf(path: string, notText: (size: number) => string): Promise<{ text: string; unsaved: boolean }> {
  const p = parseAgentPath(path);
  const tab = tabOfAgentPath(path);
  if (p.kind === "untitled" && !tab) throw new ToolError(`No tab ${path}: use list_tabs.`);
  if (tab && tab.kind === "text" && (await ensureTabText(tab))) return { text: tab.doc.text(), unsaved: tab.dirty };
  if (p.kind === "untitled") throw new ToolError(notText(-1));
  const reply = p.kind === "ssh" ? await backend.sshTextOpen(p.connection, p.path) : await backend.textOpen(p.path);
  if (reply.kind !== "text") throw new ToolError(notText(reply.kind === "large" ? (reply.size ?? 0) : -1));
  return { text: reply.text.replace(/\r\n?/g, "\n"), unsaved: false };
}

async function listEntries(path: string, all: boolean): Promise<TreeEntry[]> {
  const p = parseDiskPath(path);
  if (p.kind === "ssh") {
    const list = (await backend.sshList(p.connection, p.path)) as { name: string; path: string; isDir: boolean; size?: number }[];
    return list.map((e) => ({ name: e.name, path: `ssh://${p.connection}${e.path}`, isDir: e.isDir, size: e.size ?? 0, modified: 0, symlink: false }));
  }
  const filters = all ? { showHidden: true, folderExcludes: [], fileExcludes: [], useGitignore: false } : treeFilters();
  return backend.treeList(p.path, filters);
}

function rootsOr(path: string, missing: string): string[] {
  if (path) return [agentPathText(parseDiskPath(path))];
  if (!workbenchState.folders.length) throw new ToolError(missing);
  return [...workbenchState.folders];
}

const NO_FOLDER = 'No folder open in this window: pass "path".';
const PATH_DESC = "Absolute path or ssh://<connection>/<path>.";

export const fileTools: AgentTool[] = [
  {
    name: "get_workspace",
    title: "What this window shows",
    description:
      "The state of this Kiv Zova window: its project and folders; how the editor is split (layout: columns or rows) and, for each column, how many tabs it holds, which one is visible and which column is active (files open in the active column unless open_file gets editor_column); the open side and bottom panels; terminals; connected servers. Start here.",
    inputSchema: schema(),
    annotations: ANNOTATIONS.read,
    run: async () => {
      const active = activeTab();
      const ua = navigator.userAgent;
      return {
        window_title: document.title,
        project: openProject.value?.path ?? null,
        folders: [...workbenchState.folders],
        active_tab: active ? agentTabPath(active) : null,
        open_tabs: allTabs().length,
        file_panel: filePanel(),
        editor: arrangement(false),
        left_panel: workbenchState.leftTool,
        bottom_panel: workbenchState.bottomTool,
        terminals: terminalsSummary(),
        servers: { saved: connectionsStore.list.length, connected: connectionsStore.list.filter((r) => connectedServers.has(r.id)).map((r) => ({ id: r.id, name: r.name })) },
        connected_servers: [...connectedServers],
        tab_size: currentSettings.value.tab_size,
        system: /Windows/.test(ua) ? "windows" : /Android/.test(ua) ? "android" : /Mac OS/.test(ua) ? "macos" : "linux",
      };
    },
  },
  {
    name: "open_project",
    title: "Open a project folder",
    description:
      'Opens a folder (or a .kiv-code-project file) as the project. mode: "replace" (this window shows it instead of its current project; unsaved tabs stay), "add" (one more folder in this window), "new_window" (its own window; then use list_windows/use_window to drive it).',
    inputSchema: schema(
      {
        path: str("Absolute folder path (or ssh://<connection>/<path> for a server folder)."),
        mode: str("replace | add | new_window. Default: replace.", ["replace", "add", "new_window"]),
      },
      ["path"],
    ),
    annotations: ANNOTATIONS.change,
    run: async (args) => {
      const path = agentPathText(parseDiskPath(requiredString(args, "path")));
      const mode = optionalString(args, "mode") || "replace";
      if (mode === "new_window") await openProjectInNewWindow(path);
      else if (mode === "add") await addFolder(path);
      else if (!(await openHere(path))) throw new ToolError(`Could not open ${path}.`);
      if (!workbenchState.leftTool) workbenchState.leftTool = "project";
      return { opened: path, mode, folders: [...workbenchState.folders] };
    },
  },
  {
    name: "list_projects",
    title: "Projects",
    description:
      "The user's projects (the Projects panel): favorites and recent ones, each with its path, name, whether it is a folder or a project file, the window it is open in (window id for use_window) and whether it is this window's. open_project opens one.",
    inputSchema: schema(),
    annotations: ANNOTATIONS.read,
    run: async () => {
      const list = await loadProjects();
      const windows = await readWindowList().catch(() => []);
      const same = (a: string, b: string) => a.replace(/\\/g, "/").toLowerCase() === b.replace(/\\/g, "/").toLowerCase();
      const here = [...workbenchState.folders];
      const project = openProject.value?.path ?? null;
      return {
        this_window: { project, folders: here },
        projects: list.map((p) => {
          const win = windows.find((w) => w.key === projectKey(p.path));
          return {
            path: p.path,
            name: p.label || p.name,
            favorite: p.favorite === true,
            kind: p.kind ?? "folder",
            open_here: here.some((f) => same(f, p.path)) || (project !== null && same(project, p.path)),
            open_in_window: win ? (win.key === "main" ? "main" : `w-${win.key}`) : null,
          };
        }),
      };
    },
  },
  {
    name: "list_directory",
    title: "List a folder",
    description:
      "The tree of a folder (default: the project's folders), indented, folders with a trailing slash and file sizes. depth 1-6 (default 2); stops at max_entries (default 600, up to 5000) and says so. Follows the project filters (hidden files, excluded folders like node_modules or vendor, .gitignore) unless all is true. Works on servers with ssh:// paths.",
    inputSchema: schema({
      path: str("Folder (absolute path or ssh://<connection>/<path>); default: the project folders."),
      depth: int("Levels (1-6, default 2)."),
      max_entries: int("Stop after this many entries (default 600)."),
      all: bool("Include hidden and excluded entries."),
    }),
    annotations: ANNOTATIONS.read,
    run: async (args) => {
      const roots = rootsOr(optionalString(args, "path"), NO_FOLDER);
      const depth = clamp(integerArg(args, "depth", 2), 1, 6);
      const max = clamp(integerArg(args, "max_entries", 600), 10, 5000);
      const all = booleanArg(args, "all");
      const lines: string[] = [];
      let stopped = false;
      const walk = async (folder: string, level: number): Promise<void> => {
        const entries = await listEntries(folder, all);
        for (const e of entries) {
          if (lines.length >= max) {
            stopped = true;
            return;
          }
          lines.push(directoryLine(e.name, e.isDir, e.size, level));
          if (e.isDir && level < depth) {
            await walk(e.path, level + 1);
            if (stopped) return;
          }
        }
      };
      for (const root of roots) {
        if (lines.length >= max) {
          stopped = true;
          break;
        }
        lines.push(root);
        await walk(root, 1);
        if (stopped) break;
      }
      const text = lines.join("\n");
      return stopped ? `${text}\n… stopped at ${max} entries: list a subfolder, or raise max_entries.` : text;
    },
  },
  {
    name: "find_files",
    title: "Find files by name",
    description:
      'Finds files under a folder (path; default: the project folders), on this computer or a server (ssh://). name: part of the file name (any case); glob: a pattern of the path relative to the folder ("**/*.php", "app/Models/*.php", "*.blade.php"); both may be given. fuzzy: true (project folders of this computer only) matches like the "Go to file" box ("usrctrl" finds UserController.php). Skips the excluded folders (node_modules, vendor…) unless all is true.',
    inputSchema: schema({
      path: str("Folder to search from."),
      name: str("Part of the file name."),
      glob: str("Path pattern relative to the folder."),
      fuzzy: bool("Fuzzy match on the project index."),
      limit: int("At most this many (default 100)."),
      all: bool("Include hidden and excluded folders."),
    }),
    annotations: ANNOTATIONS.read,
    run: async (args) => {
      const name = optionalString(args, "name");
      const glob = optionalString(args, "glob");
      const path = optionalString(args, "path");
      const limit = clamp(integerArg(args, "limit", 100), 1, 2000);
      if (!name && !glob) throw new ToolError("Give name, glob, or both.");
      if (booleanArg(args, "fuzzy") && name && !path) {
        const local = workbenchState.folders.filter((f) => !f.startsWith("ssh://"));
        if (!local.length) throw new ToolError("No local folder open in this window.");
        await backend.filesIndex(local, searchFilters());
        const found = (await backend.filesQuery(name, limit)) as ({ path?: string } | string)[] | null;
        return (found ?? []).map((f) => (typeof f === "string" ? f : (f.path ?? "")));
      }
      const all = booleanArg(args, "all");
      const needle = name.toLowerCase();
      const matches = glob ? globMatcher(glob) : () => true;
      const files: string[] = [];
      let visited = 0;
      for (const root of rootsOr(path, NO_FOLDER)) {
        const queue: { path: string; rel: string }[] = [{ path: root, rel: "" }];
        while (queue.length && files.length < limit && visited < 60_000) {
          const folder = queue.shift()!;
          let entries: TreeEntry[];
          try {
            entries = await listEntries(folder.path, all);
          } catch {
            continue;
          }
          for (const e of entries) {
            if (files.length >= limit || visited >= 60_000) break;
            visited++;
            // A long glob over a big folder still lets the page draw and answer between blocks.
            if (visited % 1000 === 0) await new Promise((r) => setTimeout(r, 0));
            const rel = folder.rel ? `${folder.rel}/${e.name}` : e.name;
            if (e.isDir) queue.push({ path: e.path, rel });
            else if ((!name || e.name.toLowerCase().includes(needle)) && matches(rel)) files.push(e.path);
          }
        }
        if (files.length >= limit) break;
      }
      return { found: files.length, limit_reached: files.length >= limit, files };
    },
  },
  {
    name: "search_text",
    title: "Find text in files",
    description:
      'Searches the text of the project files (or of "paths"), like Find in Files: each match as path:line: text. Servers that are connected are searched too when their folders are open or given as ssh:// paths.',
    inputSchema: schema(
      {
        pattern: str("What to look for."),
        regex: bool("pattern is a regular expression."),
        case_sensitive: bool("Match case."),
        whole_word: bool("Whole words only."),
        include: { type: "array", items: { type: "string" }, description: 'File masks: "*.php" to include, "-vendor/" or "!*.min.js" to exclude.' },
        paths: { type: "array", items: { type: "string" }, description: "Folders to search (default: the project folders)." },
        max_results: int("Lines at most (default 200)."),
      },
      ["pattern"],
    ),
    annotations: ANNOTATIONS.read,
    run: async (args, signal) => {
      const pattern = requiredString(args, "pattern");
      const strings = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);
      const paths = strings(args.paths).map((p) => agentPathText(parseDiskPath(p)));
      const roots = paths.length ? paths : [...workbenchState.folders];
      if (!roots.length) throw new ToolError('No folder open in this window. Pass "paths" or open a project first.');
      const request = {
        pattern,
        regex: booleanArg(args, "regex"),
        caseSensitive: booleanArg(args, "case_sensitive"),
        wholeWord: booleanArg(args, "whole_word"),
        masks: strings(args.include),
        roots,
        filters: searchFilters(),
        maxResults: Math.min(2000, integerArg(args, "max_results", 200)),
        maxFileSize: null,
      };
      return searchText(backend, request, undefined, signal);
    },
  },
  {
    name: "read_file",
    title: "Read a file",
    description:
      "Reads a text file with line numbers (number, tab, text). When the file is open in a tab, reads what the tab has, unsaved changes included (unsaved: true). Use start_line/end_line for long files.",
    inputSchema: schema(
      {
        path: str("Absolute path, ssh://<connection>/<path>, or untitled:<id> for a tab not saved yet (list_tabs)."),
        start_line: int("First line (1-based)."),
        end_line: int("Last line."),
        numbered: bool("Line numbers (default true)."),
      },
      ["path"],
    ),
    annotations: ANNOTATIONS.read,
    run: async (args) => {
      const path = requiredString(args, "path");
      const { text, unsaved } = await textOf(path, (size) =>
        size >= 0 ? `${path} is a huge file (${size} bytes): use search_text or run_command with head/tail/grep.` : `${path} is not a text file.`,
      );
      const r = readRange(text, integerArg(args, "start_line", 1), integerArg(args, "end_line", 0), booleanArg(args, "numbered", true));
      return { path, lines: r.lines, from: r.from, to: r.to, unsaved, truncated: r.truncated, text: r.text };
    },
  },
  {
    name: "find_in_file",
    title: "Find text in one file",
    description:
      "Finds a text (or a regular expression) in one file and returns each match with its line, character and the line text. When the file is open in a tab, searches what the tab has, unsaved changes included. show: true also selects the first match in the editor for the user.",
    inputSchema: schema(
      {
        path: str("The file (absolute path, ssh://, or untitled:<id> for a tab not saved yet)."),
        pattern: str("What to look for."),
        regex: bool("pattern is a regular expression."),
        case_sensitive: bool("Match case."),
        max_results: int("At most (default 200)."),
        show: bool("Select the first match in the editor."),
      },
      ["path", "pattern"],
    ),
    annotations: ANNOTATIONS.read,
    run: async (args, signal) => {
      const path = requiredString(args, "path");
      const pattern = requiredString(args, "pattern");
      const { text, unsaved } = await textOf(path, () => `${path} is not a text file this tool can read (use search_text).`);
      const found = await findMatchesAside({
        text,
        pattern,
        regex: booleanArg(args, "regex"),
        caseSensitive: booleanArg(args, "case_sensitive"),
        max: clamp(integerArg(args, "max_results", 200), 1, 5000),
      }, { signal });
      if (booleanArg(args, "show") && found.first) {
        const p = parseAgentPath(path);
        await tabForEditing(path, true);
        if (p.kind !== "untitled") await openPath(agentPathText(p), { line: found.first.line, col: found.first.from + 1 });
      }
      return { path, matches_total: found.total, unsaved_text: unsaved, matches: found.matches };
    },
  },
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
  {
    name: "create_folder",
    title: "Create a folder",
    description: "Creates a folder (local or on a connected server).",
    inputSchema: schema({ path: str(PATH_DESC) }, ["path"]),
    annotations: ANNOTATIONS.change,
    run: async (args) => {
      const path = requiredString(args, "path");
      const p = parseDiskPath(path);
      if (p.kind === "ssh") await backend.sshMkdir(p.connection, p.path);
      else await backend.fsCreateDir(p.path);
      return { created: path };
    },
  },
  {
    name: "rename_path",
    title: "Rename or move",
    description: "Renames or moves a file or folder (both paths on the same computer or the same server). Open tabs follow.",
    inputSchema: schema({ from: str("Current path."), to: str("New path.") }, ["from", "to"]),
    annotations: ANNOTATIONS.destructive,
    run: async (args) => {
      const from = parseDiskPath(requiredString(args, "from"));
      const to = parseDiskPath(requiredString(args, "to"));
      const same = (from.kind === "local" && to.kind === "local") || (from.kind === "ssh" && to.kind === "ssh" && from.connection === to.connection);
      if (!same) throw new ToolError("Both paths must be on the same computer or server.");
      if (from.kind === "ssh" && to.kind === "ssh") await backend.sshRename(from.connection, from.path, to.path);
      else if (from.kind === "local" && to.kind === "local") {
        await backend.fsRename(from.path, to.path);
        followRename(from.path, to.path);
      }
      return { renamed: args.from, to: args.to };
    },
  },
  {
    name: "delete_path",
    title: "Delete",
    description:
      "Deletes a file or folder. Local: to the system's trash (can be restored). On a server: removed for good. Ask the user before deleting anything they did not ask to delete.",
    inputSchema: schema({ path: str(PATH_DESC) }, ["path"]),
    annotations: ANNOTATIONS.destructive,
    run: async (args) => {
      const path = requiredString(args, "path");
      const p = parseDiskPath(path);
      if (p.kind === "ssh") await backend.sshRemove(p.connection, p.path);
      else await backend.fsTrash([p.path]);
      return { deleted: path, to_trash: p.kind !== "ssh" };
    },
  },
];

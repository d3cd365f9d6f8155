/**
 * The workspace tools: what the window shows (its project, folders, editor arrangement and file
 * panel) and opening projects. Knows nothing of editing files or driving terminals.
 */
import { currentSettings } from "../../../platform/settings";
import { activeTab, allTabs, remoteConnections, splitRemote, workbenchState } from "../../../workbench";
import { agentPathText, optionalString, parseDiskPath, requiredString, ToolError } from "../../../base/agentTools";
import { treeView } from "../../project";
import { projectKey, readWindowList } from "../../../workbench";
import { addFolder, loadProjects, openHere, openProject, openProjectInNewWindow } from "../../projects";
import { ANNOTATIONS, schema, str, type AgentTool } from "../executor";
import { terminalsSummary } from "./terminals";
import { connectedServers, connectionsStore } from "../../ssh";
import { agentTabPath } from "./agentTabs";

const LAYOUT_MEANING: Record<string, string> = {
  "1": "one editor column",
  "2": "2 columns side by side",
  "3": "3 columns side by side",
  "4": "4 columns side by side",
  grid: "2 x 2 grid (columns 1-2 on top, 3-4 below)",
  rows2: "2 rows, one above the other",
  rows3: "3 rows, one above the other",
};

/** How the editor is split and what each column shows. */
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

export const workspaceTools: AgentTool[] = [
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
];

/**
 * The folder tools: listing and finding files, and creating, renaming and deleting paths on this
 * computer or a server. Knows nothing of tabs or the editor.
 */
import { backend, type TreeEntry } from "../../../platform/backend";
import { workbenchState } from "../../../workbench";
import { followRename, searchFilters, treeFilters } from "../../project";
import {
  booleanArg,
  clamp,
  directoryLine,
  globMatcher,
  integerArg,
  optionalString,
  agentPathText,
  parseDiskPath,
  requiredString,
  ToolError,
} from "../../../base/agentTools";
import { ANNOTATIONS, bool, int, schema, str, type AgentTool } from "../executor";
import { PATH_DESC } from "./agentTabs";
import { pageTurns } from "./pageTurns";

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

/** The most entries one find_files walk visits. */
const FIND_ENTRIES = 60_000;
/** The most folders an answer names that were not searched or could not be read. */
const NOT_SEARCHED_SHOWN = 20;

/** What find_files says when its walk ended before every folder was read. */
function walkStoppedText(partly: string | null, unread: string[]): string {
  const inPart = partly ? `, in ${partly} (read only in part)` : "";
  const never = unread.length ? `; ${unread.length} folder(s) were not read, the first ${unread[0]}` : "";
  return `The walk stopped at its bound of ${FIND_ENTRIES.toLocaleString("en-US")} entries${inPart}${never}. Files there were not looked at: search one of those folders (path).`;
}

/** Listing and finding files. */
export const folderTools: AgentTool[] = [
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
    run: async (args, signal) => {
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
      const unreadable: string[] = [];
      let visited = 0;
      // Where the walk stopped short of its end: the folder read in part, then those never read.
      let partly: string | null = null;
      const unread: string[] = [];
      // One match of a long glob against a long path takes milliseconds: the page gets its turn
      // by time, and a call nobody waits for any more stops.
      const turn = pageTurns(signal);
      const roots = rootsOr(path, NO_FOLDER);
      for (const [index, root] of roots.entries()) {
        const queue: { path: string; rel: string }[] = [{ path: root, rel: "" }];
        while (queue.length && files.length < limit && visited < FIND_ENTRIES) {
          const folder = queue.shift()!;
          let entries: TreeEntry[];
          await turn();
          try {
            entries = await listEntries(folder.path, all);
          } catch {
            unreadable.push(folder.path);
            continue;
          }
          for (const [i, e] of entries.entries()) {
            if (files.length >= limit) break;
            if (visited >= FIND_ENTRIES) {
              partly = folder.path;
              // Its folders already queued were never read either.
              unread.push(...entries.slice(i).filter((x) => x.isDir).map((x) => x.path));
              break;
            }
            visited++;
            await turn();
            const rel = folder.rel ? `${folder.rel}/${e.name}` : e.name;
            if (e.isDir) queue.push({ path: e.path, rel });
            else if ((!name || e.name.toLowerCase().includes(needle)) && matches(rel)) files.push(e.path);
          }
        }
        if (files.length >= limit) break;
        if (visited >= FIND_ENTRIES && (queue.length || partly || index + 1 < roots.length)) {
          unread.unshift(...queue.map((q) => q.path));
          unread.push(...roots.slice(index + 1));
          break;
        }
      }
      const answer: Record<string, unknown> = { found: files.length, limit_reached: files.length >= limit, files };
      if (partly || unread.length) {
        answer.limit_reached = true;
        answer.stopped = walkStoppedText(partly, unread);
        answer.not_searched = [...(partly ? [partly] : []), ...unread].slice(0, NOT_SEARCHED_SHOWN);
      }
      if (unreadable.length) answer.unreadable = unreadable.slice(0, NOT_SEARCHED_SHOWN);
      return answer;
    },
  },
];

/** Creating, renaming and deleting files and folders. */
export const pathTools: AgentTool[] = [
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

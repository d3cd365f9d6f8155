/**
 * The reading tools: searching the project's files and reading or searching one file, unsaved
 * tab text included. Knows nothing of changing files.
 */
import { backend } from "../../../platform/backend";
import { openPath, workbenchState } from "../../../workbench";
import { searchFilters } from "../../project";
import { booleanArg, clamp, integerArg, agentPathText, parseAgentPath, parseDiskPath, readRange, requiredString, ToolError } from "../../../base/agentTools";
import { ANNOTATIONS, bool, int, schema, str, type AgentTool } from "../executor";
import { findMatchesAside } from "./expressions";
import { searchText } from "./search";
import { tabForEditing, textOf } from "./agentTabs";

export const readingTools: AgentTool[] = [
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
];

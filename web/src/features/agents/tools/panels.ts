/**
 * The problems, analysis, Git, panel, command and chat tools: the Problems panel's
 * diagnostics, Git of a local repository, the side and bottom panels, the menu commands,
 * and the buttons, questions and messages an agent shows the user.
 */
import { backend } from "../../../platform/backend";
import { getCommand, isCommandEnabled, listCommands } from "../../../platform/commands/registry";
import { showToast } from "../../../platform/dialogs/service";
import { showTool, setBottomMaximized, workbenchState } from "../../../workbench";
import { writeAgentAudit } from "../../batches";
import { allDiagnostics } from "../../lsp";
import { logArgs, parseLog, runGit, type GitStatusAnswer } from "../../git";
import { agentPathText, clamp, integerArg, optionalString, parseDiskPath, requiredString, tailTruncate, ToolError } from "../../../base/agentTools";
import {
  actionsArg,
  commandMatches,
  cutNote,
  gitRefusal,
  NO_PANEL_NOTE,
  NOTICE_CHARS,
  NOTICE_LINES,
  noticeText,
  panelTarget,
  problemsReport,
  questionArg,
} from "../../../base/agentTerminal";
import { formatNumber, translate } from "../../../platform/texts";
import { ANNOTATIONS, bool, int, list, schema, str, type AgentTool } from "../executor";

/** The chat operations the talking tools use (the window's chat). */
export interface ChatSide {
  offerActions(actions: { label: string; prompt: string }[]): false | number;
  askUser(q: { question: string; options: { label: string; description?: string }[]; multiple: boolean; other: boolean }): boolean;
}

const REPO_PATH = "A folder in the repository.";

/** The repository of a folder: its top folder, from git_status. */
async function repository(path: string): Promise<{ top: string; status: GitStatusAnswer }> {
  const folder = path ? agentPathText(parseDiskPath(path)) : workbenchState.folders[0] || "";
  if (!folder) throw new ToolError('Pass "path" (a folder inside the repository).');
  if (folder.startsWith("ssh://")) throw new ToolError("Git on servers: use run_command in a terminal of that server.");
  const status = (await backend.gitStatus(folder)) as GitStatusAnswer | null;
  if (!status || typeof status.top !== "string") throw new ToolError(`${folder} is not inside a Git repository.`);
  return { top: status.top, status };
}

// The analysis store is loaded on first use: it pulls in the project, packages and terminals.
const analysisStore = () => import("../../analysis");
type Store = Awaited<ReturnType<typeof analysisStore>>;
const pause = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** What the analysis shows now, for the agent. */
function analysisSummary(a: Store) {
  const st = a.analysis;
  const report = st.report;
  return {
    target: st.target,
    loading: st.loading,
    error: st.error,
    ...(st.candidates.length > 1 ? { candidates: st.candidates.map((c) => ({ ...c, label: a.targetLabel(c), analyzer: a.analyzerName(c.pkg) })) } : {}),
    analyzer: report ? a.loc(report.name) || null : null,
    view: st.view,
    facts: (report?.facts ?? []).map((f) => ({ id: f.id, label: a.loc(f.label), value: f.text ? a.loc(f.text) : f.value })),
    warnings: (report?.warnings ?? []).map((w) => ({ level: w.level, message: a.loc(w.message), count: w.count })),
    sections: (report?.sections ?? []).map((x) => ({ id: x.id, name: a.loc(x.name), group: x.group, items: a.itemsOf(x).length, truncated: !!x.truncated, live: !!x.live?.action, error: x.error ?? null })),
    features: ["console", "data", "queues"].filter((f) => a.hasFeature(f)),
  };
}

async function waitWhile(test: () => boolean): Promise<void> {
  for (let i = 0; i < 600 && test(); i++) await pause(200);
}

export function panelTools(chat: ChatSide): AgentTool[] {
  return [
    {
      name: "get_problems",
      title: "Problems of the code",
      description:
        "The diagnostics of the language servers (the Problems panel): file, line, column, severity, message and source. Filter by path (a file or folder) and severity. show: true opens the panel for the user.",
      inputSchema: schema({
        path: str("A file or folder to filter by."),
        severity: str("error | warning | info | hint (that level and worse).", ["error", "warning", "info", "hint"]),
        limit: int("At most (default 300)."),
        show: bool("Open the Problems panel."),
      }),
      annotations: ANNOTATIONS.read,
      run: async (args) => {
        if (args.show === true) showTool("bottom", "problems");
        return problemsReport(allDiagnostics(), {
          path: optionalString(args, "path"),
          severity: optionalString(args, "severity") || "hint",
          limit: Math.max(0, integerArg(args, "limit", 300)),
        });
      },
    },
    {
      name: "analysis_open",
      title: "Open the project analysis (X-ray)",
      description:
        "Opens the project analysis panel (X-ray) on a folder (default: the project) and returns what it found: the framework, facts, warnings, sections (with how many items each) and what the running project offers (console, data, queues). When the folder holds several projects, candidates lists them: call again with path set to one root.",
      inputSchema: schema({ path: str("Folder to analyze (local or ssh://).") }),
      annotations: ANNOTATIONS.read,
      run: async (args) => {
        const given = optionalString(args, "path");
        const path = given ? agentPathText(parseDiskPath(given)) : workbenchState.folders[0] || "";
        if (!path) throw new ToolError('Pass "path".');
        const a = await analysisStore();
        showTool("bottom", "analysis");
        const started = a.analyzeAt(path);
        await Promise.race([started, pause(120_000)]);
        await waitWhile(() => a.analysis.loading);
        return analysisSummary(a);
      },
    },
    {
      name: "analysis_view",
      title: "Go to a tab of the analysis",
      description:
        "Shows a tab of the analysis panel and returns its data. view: overview (facts and warnings), section (section id from analysis_open: its items with their fields; live: true asks the running project for its own list when the section offers it), item (one item of a section, by name: a model with its fields and relations…), data (the database tables; with table: its first rows), queues (the queues state).",
      inputSchema: schema(
        {
          view: str("overview | section | item | data | queues", ["overview", "section", "item", "data", "queues"]),
          section: str("Section id (for section and item)."),
          item: str("Item name (for item)."),
          table: str("Table name (for data)."),
          live: bool("Ask the running project (section)."),
          limit: int("Items at most (default 200)."),
        },
        ["view"],
      ),
      annotations: ANNOTATIONS.read,
      run: async (args) => {
        const view = requiredString(args, "view");
        const a = await analysisStore();
        const st = a.analysis;
        if (!st.report) throw new ToolError("Open the analysis first (analysis_open).");
        showTool("bottom", "analysis");
        if (view === "overview") {
          a.go({ kind: "overview" });
          return analysisSummary(a);
        }
        if (view === "section" || view === "item") {
          const id = optionalString(args, "section");
          const section = a.sectionById(id);
          if (!section) throw new ToolError(`No section "${id}".`);
          if (view === "item") {
            const name = requiredString(args, "item");
            a.go({ kind: "item", section: id, name });
            const item = a.itemsOf(section).find((i) => i.name === name) ?? null;
            if (item && (id === "models" || section.live?.detail)) await a.loadModel(name, false, item.path ?? null);
            return { section: id, item, detail: a.analysis.model[name]?.data ?? null };
          }
          a.go({ kind: "section", id });
          if (args.live === true && section.live?.action) {
            st.source[id] = "live";
            await a.loadLive(section, true);
          }
          const limit = Math.max(0, integerArg(args, "limit", 200));
          const items = a.itemsOf(section);
          return {
            section: id,
            name: a.loc(section.name),
            source: st.source[id] ?? "static",
            total: items.length,
            items: items.slice(0, limit),
            truncated: items.length > limit || !!section.truncated,
            live_error: st.live[id]?.error ?? null,
          };
        }
        if (view === "data") {
          if (!a.hasFeature("data")) throw new ToolError("This project offers no database view.");
          a.go({ kind: "data" });
          await waitWhile(() => st.data.loading);
          if (!st.data.tables) await a.loadTables();
          const table = optionalString(args, "table");
          if (table) await a.openTable(table, "data");
          return {
            driver: st.data.driver,
            database: st.data.database,
            tables: st.data.tables,
            error: st.data.error,
            ...(table ? { result: st.data.result, query_error: st.data.queryError } : {}),
          };
        }
        if (view === "queues") {
          if (!a.hasFeature("queues")) throw new ToolError("This project offers no queues view.");
          a.go({ kind: "queues" });
          await waitWhile(() => st.queuesLoading);
          if (!st.queues) await a.loadQueues();
          return { queues: st.queues, error: st.queuesError };
        }
        throw new ToolError(`Unknown view "${view}".`);
      },
    },
    {
      name: "analysis_query",
      title: "Query the project database",
      description:
        "Runs SQL on the project's database through the analysis panel (the project's own connection) and returns columns and rows (paged by offset). Use SELECT; anything that changes data needs the user's explicit request.",
      inputSchema: schema({ sql: str("The SQL."), offset: int("Rows to skip (paging).") }, ["sql"]),
      annotations: ANNOTATIONS.destructive,
      run: async (args) => {
        const sql = requiredString(args, "sql");
        const a = await analysisStore();
        if (!a.analysis.report || !a.hasFeature("data")) throw new ToolError("Open the analysis of a project with a database first.");
        showTool("bottom", "analysis");
        if (a.analysis.view.kind !== "data") a.go({ kind: "data" });
        a.analysis.data.table = null;
        await a.query({ sql, offset: Math.max(0, integerArg(args, "offset", 0)) });
        if (a.analysis.data.queryError) throw new ToolError(a.analysis.data.queryError);
        return a.analysis.data.result;
      },
    },
    {
      name: "analysis_console",
      title: "Run the framework's console",
      description:
        "Runs a command of the project's own console (artisan for Laravel, spark for ZovaIgniter…), as the analysis panel does, and returns its output. args are the words after the console's name (e.g. [\"route:list\", \"--json\"]).",
      inputSchema: schema({ args: { type: "array", items: { type: "string" }, minItems: 1, description: "The command and its options." } }, ["args"]),
      annotations: ANNOTATIONS.destructiveOpen,
      run: async (args) => {
        const a = await analysisStore();
        if (!a.analysis.report || !a.hasFeature("console")) throw new ToolError("Open the analysis of a project with a console first.");
        const words = args.args;
        if (!Array.isArray(words) || words.length === 0 || !words.every((w) => typeof w === "string")) throw new ToolError('Missing "args".');
        showTool("bottom", "analysis");
        a.go({ kind: "console" });
        const run = (await a.runConsole(words as string[])) ?? a.analysis.console.runs[0] ?? null;
        if (!run) return null;
        const target = a.analysis.target;
        const where = target ? `${target.connection ? `ssh://${target.connection}` : ""}${target.root}` : "";
        await writeAgentAudit(args, { kind: "console", input: run.label || run.args.join(" "), output: run.error ?? JSON.stringify(run.result, null, 1), where });
        return { command: run.label, error: run.error, result: run.result };
      },
    },
    {
      name: "git_status",
      title: "Git status",
      description:
        "The Git state of a local repository (default: the project): branch, upstream with commits ahead/behind, and changed files with their status codes (as git status --porcelain).",
      inputSchema: schema({ path: str(REPO_PATH) }),
      annotations: ANNOTATIONS.read,
      run: async (args) => {
        const { top } = await repository(optionalString(args, "path"));
        return backend.gitStatus(top);
      },
    },
    {
      name: "git_log",
      title: "Git history",
      description: "The latest commits of a local repository, or of one file (file: path relative to the repository).",
      inputSchema: schema({ path: str(REPO_PATH), file: str("Only commits of this file."), limit: int("How many (default 30).") }),
      annotations: ANNOTATIONS.read,
      run: async (args) => {
        const { top } = await repository(optionalString(args, "path"));
        const limit = clamp(integerArg(args, "limit", 30), 1, 10_000);
        const gitArgs = logArgs({ limit, skip: 0, rel: optionalString(args, "file") || null });
        const refused = gitRefusal(gitArgs);
        if (refused) throw new ToolError(refused);
        try {
          return parseLog((await runGit(top, gitArgs)).stdout);
        } catch (error) {
          // A repository without commits has no history yet.
          const stderr = (error as { run?: { stderr?: string } }).run?.stderr ?? "";
          if (/does not have any commits|bad default revision/i.test(stderr)) return [];
          throw error;
        }
      },
    },
    {
      name: "git_diff",
      title: "Git diff",
      description: "The unified diff of the working tree (or of what is staged), for the whole repository or one file.",
      inputSchema: schema({ path: str(REPO_PATH), file: str("Only this file (relative to the repository)."), staged: bool("What is staged for the commit.") }),
      annotations: ANNOTATIONS.read,
      run: async (args) => {
        const { top } = await repository(optionalString(args, "path"));
        const file = optionalString(args, "file");
        const gitArgs = ["diff", ...(args.staged === true ? ["--cached"] : []), ...(file ? ["--", file] : [])];
        const refused = gitRefusal(gitArgs);
        if (refused) throw new ToolError(refused);
        const run = (await backend.gitRun(top, gitArgs, null)) as {
          status: number | null;
          stdout: string;
          stderr: string;
        };
        if (run.status !== 0) throw new ToolError(run.stderr?.trim() || "git diff failed.");
        return tailTruncate(run.stdout === "" ? "(no changes)" : run.stdout, 120_000).text;
      },
    },
    {
      name: "show_panel",
      title: "Show or hide a panel",
      description:
        "Shows a panel (left: project, structure, projects, connections, batches; bottom: terminal, problems, git, find, analysis), or hides the left or bottom side (panel: none with side).",
      inputSchema: schema(
        {
          panel: str("project | structure | projects | connections | batches | terminal | problems | git | find | analysis | none"),
          side: str("left | bottom (for none).", ["left", "bottom"]),
        },
        ["panel"],
      ),
      annotations: ANNOTATIONS.changeIdempotent,
      run: async (args) => {
        const target = panelTarget(requiredString(args, "panel").trim(), optionalString(args, "side"));
        if (target.tool) showTool(target.side, target.tool);
        else if (target.side === "left") workbenchState.leftTool = null;
        else {
          workbenchState.bottomTool = null;
          setBottomMaximized(false);
        }
        return { left: workbenchState.leftTool, bottom: workbenchState.bottomTool };
      },
    },
    {
      name: "list_commands",
      title: "Menu commands",
      description:
        "Every command of Kiv Zova's menus and command palette (id, title, category, whether it can run now). Filter by words in the id or title. run_editor_command runs one.",
      inputSchema: schema({ filter: str("Words to look for.") }),
      annotations: ANNOTATIONS.read,
      run: async (args) => {
        const filter = optionalString(args, "filter");
        return listCommands()
          .filter((c) => !c.hidden)
          .map((c) => ({ id: c.id, title: c.title(), category: c.category?.() ?? "", enabled: isCommandEnabled(c.id) }))
          .filter((c) => commandMatches(c, filter));
      },
    },
    {
      name: "run_editor_command",
      title: "Run a menu command",
      description:
        "Runs a command of Kiv Zova by id (list_commands), as the menu or the palette would, on the active editor/terminal. Commands that open a dialog wait for the user. Prefer the specific tools when one exists.",
      inputSchema: schema({ id: str("Command id."), args: { description: "Arguments, for the few commands that take them." } }, ["id"]),
      annotations: ANNOTATIONS.destructive,
      run: async (args) => {
        const id = requiredString(args, "id").trim();
        const record = getCommand(id);
        if (!record) throw new ToolError(`No command "${id}".`);
        if (!isCommandEnabled(id)) throw new ToolError(`"${id}" can't run now.`);
        const ran = await record.run(args.args);
        return { ran: ran === undefined ? true : ran };
      },
    },
    {
      name: "offer_actions",
      title: "Offer quick-action buttons",
      description:
        "Shows up to 4 buttons under your answer in Kiv Zova's chat panel; a click sends the button's prompt as the user's next message (one click, then the buttons close; a new message closes them too). Use it when you end by suggesting a next step the user is likely to want (\"check the backup at 03:50\", \"run the tests\", \"open the log\") instead of writing \"when you want, ask 'check the backup'\". Call it once, as the last thing of your turn, after the text that explains the options; the buttons show when your answer ends. label: 2-5 words in the user's language, the action itself (\"Conferir o backup\"); prompt: the whole request as the user would type it, clear on its own (names, paths, servers), since it arrives as a new message. Don't offer what needs information you still have to ask for, and say it in the label when an action changes or deletes something. It never blocks the user, the window or Remote Control. Where there is no chat panel (a CLI in a terminal, Claude's Remote Control) it is not shown: then list the next steps, numbered, in your answer.",
      inputSchema: schema(
        {
          actions: list(
            "The buttons, in the order to show.",
            schema({ label: str("Button text: 2-5 words, the user's language."), prompt: str("The message a click sends (default: the label).") }, ["label"]),
            1,
            4,
          ),
        },
        ["actions"],
      ),
      annotations: ANNOTATIONS.read,
      run: async (args) => {
        const cuts: string[] = [];
        const actions = actionsArg(args.actions, cuts);
        const cut = cutNote(cuts);
        const offered = chat.offerActions(actions);
        if (offered === false) return { shown: false, note: NO_PANEL_NOTE };
        return { shown: true, offered, note: "The buttons show under your answer when this turn ends.", ...(cut ? { cut } : {}) };
      },
    },
    {
      name: "ask_user",
      title: "Ask the user to decide",
      description:
        "Asks the user a question with options to pick, in Kiv Zova's chat panel, under your answer: one click per option (or several, with multiple: true), plus a field for an answer of their own (unless other: false). It does NOT wait: call it as the last thing of your turn and end the turn (one short line, e.g. that you wait for their choice). The answer arrives as the user's next message, like \"<question>\" → <answer>, or as anything else they type instead. Use it for a real decision that is the user's (which approach, which name, where to put it, whether to go on with a risky step), not for what you can decide yourself or what one more read would settle. question: one clear sentence, the user's language. options: 2-6, mutually exclusive unless multiple; label short (1-5 words), description says what it means or implies; put the recommended one first and say \"(recommended)\" in its label. One question per turn (a later call replaces it). It never blocks the user, the window or Remote Control. Where there is no chat panel (a CLI in a terminal, Claude's Remote Control) it is not shown: then write the question with numbered options in your answer.",
      inputSchema: schema(
        {
          question: str("The question: one sentence, the user's language."),
          options: list(
            "The choices, the recommended first.",
            schema({ label: str("Short: 1-5 words."), description: str("What it means or implies (optional).") }, ["label"]),
            2,
            6,
          ),
          multiple: bool("Several can be picked (default false)."),
          other: bool("A field for an answer of their own (default true)."),
        },
        ["question", "options"],
      ),
      annotations: ANNOTATIONS.read,
      run: async (args) => {
        requiredString(args, "question");
        const cuts: string[] = [];
        const q = questionArg(args, cuts);
        const cut = cutNote(cuts);
        if (!chat.askUser(q)) return { shown: false, note: NO_PANEL_NOTE };
        return {
          shown: true,
          note: "Shown under your answer when this turn ends. End your turn now; the choice comes as the user's next message.",
          ...(cut ? { cut } : {}),
        };
      },
    },
    {
      name: "notify_user",
      title: "Show a message in Kiv Zova",
      description: "Shows a short message to the user in a corner of Kiv Zova (when they are at the computer).",
      inputSchema: schema({ message: str("The message."), kind: str("info | success | warning | error", ["info", "success", "warning", "error"]) }, ["message"]),
      annotations: ANNOTATIONS.changeNotIdempotent,
      run: async (args) => {
        const message = requiredString(args, "message");
        const kind = optionalString(args, "kind");
        // A corner message covers the editor: a long one shows its head and says it was cut.
        const shown = noticeText(message);
        const text = shown.cut ? shown.text + translate("agent.notify.cut", { shown: formatNumber(shown.text.length), total: formatNumber(message.length) }) : message;
        showToast(text, kind === "warning" ? "question" : kind === "error" ? "error" : "info", { timeout: 10_000 });
        if (!shown.cut) return { shown: true };
        return {
          shown: true,
          cut: `The message has ${message.length} characters; its first ${shown.text.length} show (a corner message shows at most ${NOTICE_CHARS} characters and ${NOTICE_LINES} lines).`,
        };
      },
    },
  ];
}

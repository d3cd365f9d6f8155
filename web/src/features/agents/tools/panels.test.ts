import { beforeEach, describe, expect, it, vi } from "vitest";

const m = vi.hoisted(() => ({
  workbenchState: { folders: [] as string[], leftTool: null as string | null, bottomTool: null as string | null },
  showTool: vi.fn((side: string, id: string) => {
    if (side === "left") m.workbenchState.leftTool = id;
    else m.workbenchState.bottomTool = id;
  }),
  toasts: [] as [string, string, unknown][],
  diagnostics: [] as unknown[],
  gitStatus: vi.fn(),
  gitRun: vi.fn(),
  runGit: vi.fn(),
  audits: [] as unknown[],
  fake: null as null | import("../../analysis/fakeServices.testing").Fake,
}));

vi.mock("../../../workbench", () => ({ workbenchState: m.workbenchState, showTool: m.showTool, setBottomMaximized: () => {} }));
vi.mock("../../lsp", () => ({ allDiagnostics: () => m.diagnostics }));
vi.mock("../../git", async () => ({ ...(await import("../../git/logic")), runGit: m.runGit }));
vi.mock("../../../platform/backend", () => ({ backend: { gitStatus: m.gitStatus, gitRun: m.gitRun } }));
vi.mock("../../../platform/dialogs/service", () => ({ showToast: (text: string, kind: string, o: unknown) => m.toasts.push([text, kind, o]) }));
vi.mock("../../batches", () => ({ writeAgentAudit: async (_args: unknown, entry: unknown) => void m.audits.push(entry) }));
// The real analysis flows over a scripted backend.
vi.mock("../../analysis", async () => {
  const { createAnalysis } = await import("../../analysis/flows");
  const { fakeServices } = await import("../../analysis/fakeServices.testing");
  const f = fakeServices();
  m.fake = f;
  return createAnalysis(f.services);
});

import { registerCommand, resetCommandsForTests } from "../../../platform/commands/registry";
import { createExecutor } from "../executor";
import { panelTools, type ChatSide } from "./panels";

let busy = false;
const offered: unknown[] = [];
const asked: unknown[] = [];
const chat: ChatSide = {
  offerActions: (a) => (busy ? (offered.push(a), a.length) : false),
  askUser: (q) => (busy ? (asked.push(q), true) : false),
};
const texts = { hasText: () => false, translate: (k: string) => k };
const ex = createExecutor({ tools: panelTools(chat), requestPermission: async () => ({ behavior: "allow" }), ...texts });
const run = (name: string, args: Record<string, unknown> = {}) => ex.executeAgentTool(name, args);

const status = { top: "/repo", branch: "main", files: [["a.txt", " M"]], bare: false, upstream: null, ahead: 0, behind: 0 };

beforeEach(() => {
  busy = false;
  offered.length = asked.length = m.toasts.length = 0;
  m.diagnostics = [];
  Object.assign(m.workbenchState, { folders: ["/repo/sub"], leftTool: "project", bottomTool: null });
  m.gitStatus.mockReset().mockImplementation(async (dir: string) => (dir.startsWith("/repo") ? status : null));
  m.gitRun.mockReset();
  m.runGit.mockReset();
  resetCommandsForTests();
});

describe("argument checks and errors", () => {
  it.each([
    ["show_panel", {}, 'Missing "panel".'],
    ["show_panel", { panel: "none" }, 'Missing "side".'],
    ["show_panel", { panel: "editor" }, 'Unknown panel "editor".'],
    ["run_editor_command", {}, 'Missing "id".'],
    ["run_editor_command", { id: "no.such" }, 'No command "no.such".'],
    ["notify_user", { message: " " }, 'Missing "message".'],
    ["offer_actions", { actions: "run" }, "actions: a list of { label, prompt }."],
    ["ask_user", { options: [{ label: "a" }, { label: "b" }] }, 'Missing "question".'],
    ["ask_user", { question: "Which?", options: [{ label: "a" }] }, "options: at least two."],
    ["git_status", { path: "ssh://c1/srv" }, "Git on servers: use run_command in a terminal of that server."],
    ["git_status", { path: "/elsewhere" }, "/elsewhere is not inside a Git repository."],
    ["analysis_view", { view: "overview" }, "Open the analysis first (analysis_open)."],
    ["analysis_console", { args: ["about"] }, "Open the analysis of a project with a console first."],
    ["analysis_query", {}, 'Missing "sql".'],
  ])("%s %j fails %j", async (name, args, error) => expect(await run(name, args)).toEqual({ error }));

  it("git tools without a folder ask for one; analysis_open without one too", async () => {
    m.workbenchState.folders = [];
    expect(await run("git_log")).toEqual({ error: 'Pass "path" (a folder inside the repository).' });
    expect(await run("analysis_open")).toEqual({ error: 'Pass "path".' });
  });
});

describe("analysis tools", () => {
  it("open, a section, a query and a console run go through the panel's store", async () => {
    await import("../../analysis");
    const f = m.fake!;
    f.answers.detect = () => [{ root: "/repo/app", package: "laravel" }];
    f.answers.run = () => ({
      name: "Laravel",
      runtime: { kind: "php", console: ["artisan"], consoleName: "artisan" },
      sections: [{ id: "routes", name: "Routes", group: "http", items: [{ name: "/a" }, { name: "/b" }] }],
    });
    f.answers.php = () => ({ binaries: [{ path: "/usr/bin/php", version: "8.2" }], hints: {}, choice: { path: "/usr/bin/php" }, user: null, owner: null });
    f.answers.bridge = (_j: unknown, _c: unknown, _r: unknown, _p: unknown, _s: unknown, action: string, params: { sql?: string }) =>
      action === "query" ? (params.sql === "bad" ? { error: "readOnly" } : { columns: [{ name: "n" }], rows: [[1]], sql: params.sql, offset: 0, more: false }) : {};
    f.answers.exec = () => ({ status: 0, stdout: "Laravel 11", stderr: "", ms: 3 });
    const opened = (await run("analysis_open", { path: "/repo/app" })) as { ok: Record<string, unknown> };
    expect(opened.ok).toMatchObject({ target: { root: "/repo/app", pkg: "laravel" }, analyzer: "Laravel", features: ["console", "data", "queues"] });
    expect(opened.ok.sections).toEqual([{ id: "routes", name: "Routes", group: "http", items: 2, truncated: false, live: false, error: null }]);
    expect(m.workbenchState.bottomTool).toBe("analysis");
    expect(await run("analysis_view", { view: "section", section: "routes", limit: 1 })).toEqual({
      ok: { section: "routes", name: "Routes", source: "static", total: 2, items: [{ name: "/a" }], truncated: true, live_error: null },
    });
    expect(await run("analysis_view", { view: "section", section: "nope" })).toEqual({ error: 'No section "nope".' });
    expect(await run("analysis_view", { view: "tabs" })).toEqual({ error: 'Unknown view "tabs".' });
    expect(await run("analysis_query", { sql: "select 1" })).toMatchObject({ ok: { rows: [[1]] } });
    expect(await run("analysis_query", { sql: "bad" })).toEqual({ error: 'an.bridge.readOnly{"name":"Laravel"}' });
    expect(await run("analysis_console", { args: "about" })).toEqual({ error: 'Missing "args".' });
    expect(await run("analysis_console", { args: ["about"] })).toEqual({ ok: { command: "artisan about", error: null, result: { status: 0, stdout: "Laravel 11", stderr: "", ms: 3 } } });
    expect(m.audits).toEqual([{ kind: "console", input: "artisan about", output: JSON.stringify({ status: 0, stdout: "Laravel 11", stderr: "", ms: 3 }, null, 1), where: "/repo/app" }]);
  });
});

describe("answers", () => {
  it("git_status reads the repository of the window's first folder; git_diff answers (no changes) and fails with git's error", async () => {
    expect(await run("git_status")).toEqual({ ok: status });
    expect(m.gitStatus).toHaveBeenLastCalledWith("/repo");
    m.gitRun.mockResolvedValueOnce({ status: 0, stdout: "", stderr: "" });
    expect(await run("git_diff", { staged: true, file: "a.txt" })).toEqual({ ok: "(no changes)" });
    expect(m.gitRun).toHaveBeenLastCalledWith("/repo", ["diff", "--cached", "--", "a.txt"], null);
    m.gitRun.mockResolvedValueOnce({ status: 128, stdout: "", stderr: "fatal: bad path\n" });
    expect(await run("git_diff")).toEqual({ error: "fatal: bad path" });
    m.gitRun.mockResolvedValueOnce({ status: 1, stdout: "", stderr: "" });
    expect(await run("git_diff")).toEqual({ error: "git diff failed." });
  });

  it("the git tools say which argument git would not be given, and why, without running it", async () => {
    const output = 'The argument "--output=/tmp/x" is refused: an argument that begins with "--output" makes git write a file, so Kiv Zova never passes one to git.';
    expect(await run("git_diff", { file: "--output=/tmp/x" })).toEqual({ error: output });
    expect(await run("git_log", { file: "--output=/tmp/x" })).toEqual({ error: output });
    expect(m.gitRun).not.toHaveBeenCalled();
    expect(m.runGit).not.toHaveBeenCalled();
  });

  it.each([
    ["git_status", { path: "repo" }],
    ["git_diff", { path: "../repo" }],
    ["analysis_open", { path: "app" }],
  ])("%s refuses the relative path %j", async (tool, args) => {
    expect(await run(tool, args)).toEqual({ error: expect.stringMatching(/^".*" is not a path Kiv Zova takes: give an absolute path/) });
    expect(m.gitStatus).not.toHaveBeenCalled();
  });

  it("git_log asks for the limit and the file, and a repository without commits has none", async () => {
    m.runGit.mockResolvedValueOnce({ status: 0, stdout: "h\x1fs\x1f\x1fA\x1fa@x\x1f1\x1f\x1ffirst\x1e", stderr: "" });
    const r = (await run("git_log", { limit: 2, file: "a.txt" })) as { ok: { subject: string }[] };
    expect(r.ok.map((c) => c.subject)).toEqual(["first"]);
    expect(m.runGit.mock.calls[0][1]).toEqual(expect.arrayContaining(["-n", "2", "--follow", "--", "a.txt"]));
    m.runGit.mockRejectedValueOnce(Object.assign(new Error("git failed"), { run: { stderr: "fatal: your current branch 'main' does not have any commits yet" } }));
    expect(await run("git_log")).toEqual({ ok: [] });
  });

  it("show_panel shows and hides the sides", async () => {
    expect(await run("show_panel", { panel: "git" })).toEqual({ ok: { left: "project", bottom: "git" } });
    expect(await run("show_panel", { panel: "connections" })).toEqual({ ok: { left: "connections", bottom: "git" } });
    expect(await run("show_panel", { panel: "none", side: "bottom" })).toEqual({ ok: { left: "connections", bottom: null } });
    expect(await run("show_panel", { panel: "none", side: "left" })).toEqual({ ok: { left: null, bottom: null } });
  });

  it("lists the visible commands with a filter and runs one by id unless it can't run now", async () => {
    let can = false;
    const ran: unknown[] = [];
    registerCommand({ id: "file.saveAll", title: () => "Save All", category: () => "File", run: (a) => (ran.push(a), undefined) });
    registerCommand({ id: "terminal.unsplit", title: () => "Unsplit", category: () => "Terminal", enabled: () => can, run: () => "unsplit" });
    registerCommand({ id: "hidden.one", title: () => "Save hidden", hidden: true, run: () => {} });
    expect(await run("list_commands", { filter: "save" })).toEqual({ ok: [{ id: "file.saveAll", title: "Save All", category: "File", enabled: true }] });
    expect(((await run("list_commands")) as { ok: unknown[] }).ok).toHaveLength(2);
    expect(await run("run_editor_command", { id: "terminal.unsplit" })).toEqual({ error: '"terminal.unsplit" can\'t run now.' });
    can = true;
    expect(await run("run_editor_command", { id: "terminal.unsplit" })).toEqual({ ok: { ran: "unsplit" } });
    expect(await run("run_editor_command", { id: "file.saveAll", args: { all: true } })).toEqual({ ok: { ran: true } });
    expect(ran).toEqual([{ all: true }]);
  });

  it("get_problems filters, counts and opens the panel when asked", async () => {
    const d = (path: string, severity: number) => ({ path, line: 1, col: 2, severity, message: "x", source: "" });
    m.diagnostics = [d("/repo/src/a.php", 1), d("/repo/src/b.php", 2), d("/repo/c.php", 4)];
    expect(await run("get_problems", { path: "/REPO/src", severity: "warning", show: true })).toEqual({
      ok: { total: 2, errors: 1, warnings: 1, problems: ["/repo/src/a.php:1:2 error x", "/repo/src/b.php:1:2 warning x"] },
    });
    expect(m.workbenchState.bottomTool).toBe("problems");
    expect(((await run("get_problems", { limit: 1 })) as { ok: { total: number; problems: string[] } }).ok).toMatchObject({ total: 3, problems: ["/repo/src/a.php:1:2 error x"] });
  });

  it("buttons and questions show only while a chat turn runs; notify_user shows a toast of its kind for 10 s", async () => {
    const outside = (await run("offer_actions", { actions: [{ label: "Run the tests" }] })) as { ok: { shown: boolean; note: string } };
    expect(outside.ok.shown).toBe(false);
    expect(outside.ok.note).toMatch(/^Not shown: there is no Kiv Zova chat panel/);
    expect(((await run("ask_user", { question: "Which?", options: [{ label: "A" }, { label: "B" }] })) as { ok: { shown: boolean } }).ok.shown).toBe(false);
    busy = true;
    expect(await run("offer_actions", { actions: [{ label: "Run the tests", prompt: "run npm test" }] })).toEqual({
      ok: { shown: true, offered: 1, note: "The buttons show under your answer when this turn ends." },
    });
    expect(offered).toEqual([[{ label: "Run the tests", prompt: "run npm test" }]]);
    expect(((await run("ask_user", { question: "Which?", options: [{ label: "A" }, { label: "B" }], other: false })) as { ok: { shown: boolean } }).ok.shown).toBe(true);
    expect(asked).toEqual([{ question: "Which?", options: [{ label: "A" }, { label: "B" }], multiple: false, other: false }]);
    for (const [kind, shown] of [["warning", "question"], ["error", "error"], ["success", "info"], [undefined, "info"]]) {
      expect(await run("notify_user", { message: "Built", kind })).toEqual({ ok: { shown: true } });
      expect(m.toasts.at(-1)).toEqual(["Built", shown, { timeout: 10_000 }]);
    }
  });

  it("a long corner message shows its head and says so; cut buttons and questions are told to the agent", async () => {
    expect(await run("notify_user", { message: "x".repeat(200_000) })).toEqual({
      ok: { shown: true, cut: "The message has 200000 characters; its first 500 show (a corner message shows at most 500 characters and 12 lines)." },
    });
    expect(m.toasts.at(-1)![0]).toBe(`${"x".repeat(500)}… (cut: 500 of its 200,000 characters shown)`);
    busy = true;
    const six = Array.from({ length: 6 }, (_, i) => ({ label: `Do ${i}` }));
    expect(await run("offer_actions", { actions: six })).toEqual({
      ok: { shown: true, offered: 4, note: "The buttons show under your answer when this turn ends.", cut: "Cut to fit the chat panel: 6 actions given, the first 4 kept." },
    });
    const asked = (await run("ask_user", { question: "q".repeat(600), options: [{ label: "A" }, { label: "B" }] })) as { ok: { cut: string } };
    expect(asked.ok.cut).toBe("Cut to fit the chat panel: question has 600 characters, cut to 500.");
  });
});

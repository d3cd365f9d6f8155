/**
 * The Git panel's operations over `runGit`: stage, unstage, discard, commit, branches,
 * comparing a change with HEAD, the history reads, and fetch, pull and push typed into a
 * terminal so that git can ask for passwords there.
 */
import { reactive } from "vue";
import { backend } from "../../platform/backend";
import { showDialog, showToast } from "../../platform/dialogs/service";
import { errorText } from "../../platform/errors";
import { translate } from "../../platform/texts";
import { activeTab, openPath, showTool, tabPath, workbenchState } from "../../workbench";
import { openTextCompare, sideFromPath, sideFromText } from "../compare";
import { typeInNewTerminal } from "../terminal";
import { commitHash, fileNames, gitPaths, hexOfText, pathsInput, parseBranches, parseLog, parseNameStatus, pushLine, relativeToRepo, FOR_EACH_REF_FORMAT, logArgs } from "./logic";
import type { Branch, Change, Commit, CommitFile, GitPath, GitRepo } from "./logic";
import { currentGitPath, gitState, headText as storeHeadText, repoOf, runGit, scheduleGitRefresh, topFor } from "./store";
import { splitServerPath } from "./remote";

export const panelState = reactive({
  tab: "changes" as "changes" | "history",
  branchesOf: null as string | null,
  commitFor: null as string | null,
  history: { top: null as string | null, rel: null as string | null, version: 0 },
  /** The top whose action started last, while it runs. */
  busy: null as string | null,
});

const FAIL_MS = 12000;
const sep = (top: string) => (top.includes("\\") && !top.includes("/") ? "\\" : "/");
export const fullPath = (top: string, rel: string) => top + sep(top) + (sep(top) === "/" ? rel : rel.replaceAll("/", "\\"));
const nameOf = (rel: string) => rel.split("/").pop() ?? rel;

function failed(error: unknown): void {
  showToast(error instanceof Error ? error.message : errorText(error), "error", { timeout: FAIL_MS });
}

/** The action of each repository asked for last, running or waiting. */
const lastActions = new Map<string, Promise<void>>();

/**
 * Runs an action of one repository once those asked for before it have ended (git would
 * refuse two at once on its index lock), then a refresh. One asked for meanwhile (a branch
 * deleted while a merge ends) waits its turn instead of being dropped.
 */
function act(top: string, run: () => Promise<void>, refresh = true): Promise<void> {
  const action: Promise<void> = (lastActions.get(top) ?? Promise.resolve()).then(async () => {
    panelState.busy = top;
    try {
      await run();
    } catch (error) {
      failed(error);
    } finally {
      if (lastActions.get(top) === action) {
        lastActions.delete(top);
        if (panelState.busy === top) panelState.busy = null;
      }
      if (refresh) scheduleGitRefresh(0);
    }
  });
  lastActions.set(top, action);
  return action;
}

/**
 * Runs git on any number of paths: they go NUL-separated through git's standard input, never
 * on the command line, which the system (about 2 MB) or a server's shell (128 KiB) would
 * refuse; a name that is no text goes as git's own bytes. No paths runs nothing: git would
 * take an empty list as every path.
 */
export async function runGitOnPaths(top: string, args: string[], paths: readonly (string | GitPath)[]): Promise<void> {
  if (paths.length === 0) return;
  const input = pathsInput(paths.map((p) => (typeof p === "string" ? { rel: p } : p)));
  await runGit(top, [...args, "--pathspec-from-file=-", "--pathspec-file-nul"], "input" in input ? input.input : input);
}

// Every action names the paths the panel listed, never "." or a folder: a file written after
// the last refresh (a tool's .env) is not in the list and stays as it is. The runner takes each
// path as a name (--literal-pathspecs), so "r[1].txt" is that file alone.
export const stage = (top: string, changes: readonly Change[]) => act(top, () => runGitOnPaths(top, ["add", "-A"], gitPaths(changes)));

/** Unstages changes; a staged rename takes its old path with it, as git's own restore of both names would. */
export function unstage(top: string, changes: readonly Change[]): Promise<void> {
  const paths = gitPaths(changes, true);
  return act(top, async () => {
    try {
      await runGitOnPaths(top, ["restore", "--staged"], paths);
    } catch (error) {
      const stderr = (error as { run?: { stderr?: string } }).run?.stderr ?? "";
      // A repository without commits has no HEAD to restore from.
      if (!/could not resolve|bad revision|HEAD/i.test(stderr)) throw error;
      await runGitOnPaths(top, ["rm", "--cached", "-r", "-q"], paths);
    }
  });
}

/** The reason of a failure, without the words a toast of its own already says. */
const reasonOf = (error: unknown) => {
  const detail = typeof error === "object" && error !== null ? (error as { detail?: unknown }).detail : undefined;
  return (typeof detail === "string" && detail.trim() !== "" ? detail.trim() : errorText(error)).replace(/^An error occurred during a trash operation: /, "");
};

export async function discard(top: string, changes: Change[]): Promise<void> {
  if (changes.length === 0) return;
  const untracked = changes.filter((c) => c.code === "??");
  const tracked = changes.filter((c) => c.code !== "??");
  const names = fileNames(changes.map((c) => c.rel));
  const answer = await showDialog(
    translate("git.discardTitle"),
    translate(untracked.length > 0 ? "git.discardMessageNew" : "git.discardMessage", { n: changes.length, names }),
    [
      { id: "cancel", label: translate("dialog.cancel"), focus: true },
      { id: "discard", label: translate("git.discard"), danger: true },
    ],
    "cancel",
  );
  if (answer !== "discard") return;
  const place = splitServerPath(top);
  await act(top, async () => {
    // New files leave first: restoring a file where a new folder stands, or a folder's files
    // where a new file stands, removes what is there. When they cannot leave, nothing is restored.
    if (untracked.length > 0) {
      try {
        // A server has no trash: each new file is removed there, by its bytes when its name is no text.
        if (place) {
          const folder = `${place.path.replace(/\/+$/, "")}/`;
          for (const c of untracked) {
            await backend.sshRemove(place.id, folder + c.rel, c.bytes ? hexOfText(folder) + c.bytes : null);
          }
        } else {
          const named = untracked.filter((c) => !c.bytes).map((c) => fullPath(top, c.rel));
          const bytes = untracked.filter((c) => c.bytes).map((c) => hexOfText(`${top}/`) + c.bytes);
          await backend.fsTrash(named, bytes.length > 0 ? bytes : null);
        }
      } catch (error) {
        throw new Error(translate(place ? "git.discardRemoveFailed" : "git.discardTrashFailed", { detail: reasonOf(error) }));
      }
    }
    await runGitOnPaths(top, ["restore", "--worktree"], gitPaths(tracked));
  });
}

export async function lastMessage(top: string): Promise<string> {
  const run = await runGit(top, ["log", "-1", "--format=%B"]);
  return run.stdout.replace(/\s+$/, "");
}

/** Commits; resolves true when a commit was made. */
export async function commit(repo: GitRepo, message: string, amend: boolean, push: boolean): Promise<boolean> {
  const text = message.trim();
  if (text === "") {
    showToast(translate("git.needMessage"), "info", { timeout: 6000 });
    return false;
  }
  const staged = repo.changes.filter((c) => c.code !== "??" && c.code[0] !== " " && c.code[0] !== "?");
  const unstaged = repo.changes.filter((c) => c.code === "??" || (c.code.length > 1 && c.code[1] !== " "));
  let stageAll = false;
  if (staged.length === 0 && !amend) {
    if (unstaged.length === 0) {
      showToast(translate("git.err.nothing"), "info", { timeout: 6000 });
      return false;
    }
    const answer = await showDialog(
      translate("git.stageAllTitle"),
      translate("git.stageAllMessage", { n: unstaged.length }),
      [
        { id: "cancel", label: translate("dialog.cancel") },
        { id: "stage", label: translate("git.stageAllCommit"), primary: true, focus: true },
      ],
      "cancel",
    );
    if (answer !== "stage") return false;
    stageAll = true;
  }
  let made = false;
  await act(repo.top, async () => {
    if (stageAll) await runGitOnPaths(repo.top, ["add", "-A"], gitPaths(unstaged));
    const run = await runGit(repo.top, ["commit", "-F", "-", ...(amend ? ["--amend"] : [])], message);
    made = true;
    showToast(translate("git.committed", { hash: commitHash(run.stdout), branch: repo.branch ?? "?" }), "info", { timeout: 6000 });
  });
  if (made && push) await pushRepo(repo.top);
  return made;
}

// Branches.

export async function readBranches(top: string): Promise<Branch[]> {
  const run = await runGit(top, ["for-each-ref", "--sort=-committerdate", FOR_EACH_REF_FORMAT, "refs/heads", "refs/remotes"]);
  return parseBranches(run.stdout);
}

export function switchBranch(top: string, b: Branch): Promise<void> {
  const name = b.remote ? b.name.slice(b.name.indexOf("/") + 1) : b.name;
  return act(top, async () => {
    await runGit(top, ["switch", "--end-of-options", name]);
    showToast(translate("git.switched", { name }), "info", { timeout: 6000 });
  });
}

export async function createBranch(top: string, from: string): Promise<void> {
  const name = await showPrompt(translate("git.newBranchTitle"), translate("git.newBranchMessage", { from }), translate("git.newBranchOk"));
  if (!name) return;
  await act(top, async () => {
    await runGit(top, ["switch", `--create=${name}`]);
    showToast(translate("git.created", { name }), "info", { timeout: 6000 });
  });
}

async function showPrompt(title: string, message: string, ok: string): Promise<string | null> {
  const { promptText } = await import("../../platform/dialogs/service");
  const value = await promptText(title, message, "", ok, translate("dialog.cancel"));
  return value === null ? null : value.trim() || null;
}

export async function mergeBranch(top: string, name: string, into: string): Promise<void> {
  const answer = await showDialog(
    translate("git.mergeTitle"),
    translate("git.mergeMessage", { name, into }),
    [
      { id: "cancel", label: translate("dialog.cancel") },
      { id: "merge", label: translate("git.merge"), primary: true, focus: true },
    ],
    "cancel",
  );
  if (answer !== "merge") return;
  await act(top, async () => {
    await runGit(top, ["merge", "--no-edit", "--end-of-options", name]);
    showToast(translate("git.merged", { name, into }), "info", { timeout: 6000 });
  });
}

export async function deleteBranch(top: string, name: string): Promise<void> {
  const answer = await showDialog(
    translate("git.deleteTitle"),
    translate("git.deleteMessage", { name }),
    [
      { id: "cancel", label: translate("dialog.cancel"), focus: true },
      { id: "delete", label: translate("git.deleteBranch"), danger: true },
    ],
    "cancel",
  );
  if (answer !== "delete") return;
  let unmerged = false;
  await act(top, async () => {
    try {
      await runGit(top, ["branch", "-d", "--end-of-options", name]);
      showToast(translate("git.deleted", { name }), "info", { timeout: 6000 });
    } catch (error) {
      const run = (error as { run?: { stderr?: string; stdout?: string } }).run;
      if (!/not fully merged/i.test(`${run?.stderr ?? ""}\n${run?.stdout ?? ""}`)) throw error;
      unmerged = true;
    }
  });
  if (!unmerged) return;
  const again = await showDialog(
    translate("git.deleteTitle"),
    translate("git.deleteUnmerged", { name }),
    [
      { id: "cancel", label: translate("dialog.cancel"), focus: true },
      { id: "force", label: translate("git.deleteForce"), danger: true },
    ],
    "cancel",
  );
  if (again !== "force") return;
  await act(top, async () => {
    await runGit(top, ["branch", "-D", "--end-of-options", name]);
    showToast(translate("git.deleted", { name }), "info", { timeout: 6000 });
  });
}

// Comparing.

const headText = (path: string) => storeHeadText(path).catch(() => null);

/** Clicking a change: new files open; deleted ones compare HEAD with nothing; others their tab with HEAD. */
export async function openChange(top: string, change: Change): Promise<void> {
  const path = fullPath(top, change.rel);
  const name = nameOf(change.rel);
  if (change.code === "??" || change.code.includes("A")) {
    await openPath(path);
    return;
  }
  if (change.code.includes("D")) {
    const head = (await headText(path)) ?? "";
    openTextCompare(sideFromText(head, "HEAD", name), sideFromText("", translate("git.zova.deleted"), name), ["HEAD", translate("git.zova.deleted")]);
    return;
  }
  const head = await headText(path);
  if (head === null) {
    showToast(translate("compare.noHead", { name }), "info", { timeout: 6000 });
    return;
  }
  const current = await sideFromPath(path);
  if (!current || current === "large") return;
  openTextCompare(sideFromText(head, "HEAD", name), current, ["HEAD", translate("compare.side.current")]);
}

// History.

export async function readLog(top: string, o: { skip: number; rel: string | null }): Promise<Commit[]> {
  try {
    return parseLog((await runGit(top, logArgs({ limit: 100, skip: o.skip, rel: o.rel }))).stdout);
  } catch (error) {
    const stderr = (error as { run?: { stderr?: string } }).run?.stderr ?? "";
    if (/does not have any commits|bad default revision/i.test(stderr)) return [];
    throw error;
  }
}

export async function readCommit(top: string, hash: string): Promise<{ message: string; files: CommitFile[] }> {
  const [files, message] = await Promise.all([
    runGit(top, ["show", "-m", "--first-parent", "--name-status", "--format=", "-M", "--end-of-options", hash]),
    runGit(top, ["log", "-1", "--format=%B", "--end-of-options", hash]),
  ]);
  return { message: message.stdout.replace(/\s+$/, ""), files: parseNameStatus(files.stdout) };
}

async function fileAt(top: string, hash: string, rel: string): Promise<string> {
  try {
    return (await runGit(top, ["show", "--end-of-options", `${hash}:${rel}`])).stdout;
  } catch {
    return "";
  }
}

/** A file of a commit against its first parent. */
export async function compareCommitFile(top: string, c: Commit, f: CommitFile): Promise<void> {
  const parent = c.parents[0] ?? null;
  const name = nameOf(f.rel);
  const leftTitle = parent ? parent.slice(0, 7) : translate("git.noParent");
  const left = parent && f.status !== "A" ? await fileAt(top, parent, f.from ?? f.rel) : "";
  const right = f.status === "D" ? "" : await fileAt(top, c.hash, f.rel);
  openTextCompare(sideFromText(left, leftTitle, name), sideFromText(right, c.short, name), [leftTitle, c.short]);
}

/** A file of a commit against the file as it is now. */
export async function compareWithCurrent(top: string, c: Commit, f: CommitFile): Promise<void> {
  const name = nameOf(f.rel);
  const then = await fileAt(top, c.hash, f.rel);
  const current = await sideFromPath(fullPath(top, f.rel));
  if (!current || current === "large") return;
  openTextCompare(sideFromText(then, c.short, name), current, [c.short, translate("compare.side.current")]);
}

function showHistory(top: string, rel: string | null): void {
  panelState.history = { top, rel, version: panelState.history.version + 1 };
  panelState.tab = "history";
  workbenchState.focusMode = false;
  showTool("bottom", "git");
}

/** The history of a file or folder; false when it lies in no repository. */
export function openGitHistory(path: string): boolean {
  const repo = repoOf(path);
  if (!repo) return false;
  showHistory(repo.top, relativeToRepo(repo.top, path) || null);
  return true;
}

/** The repository the Git commands act on: that of the active file, else the only one; a toast when none. */
export function chosenRepo(): GitRepo | null {
  const tab = activeTab();
  const path = currentGitPath(tab?.id ?? null, tab ? tabPath(tab) : null);
  const top = topFor(path);
  const repo = top ? gitState.repos.find((r) => r.top === top) ?? null : null;
  if (!repo) showToast(translate(gitState.repos.length > 0 ? "git.chooseRepo" : "git.noRepo"), "info", { timeout: 6000 });
  return repo;
}

export function historyOfRepo(): void {
  const repo = chosenRepo();
  if (repo) showHistory(repo.top, null);
}

// Fetch, pull and push run in a terminal of the repository.

async function typeInTerminal(top: string, line: string): Promise<void> {
  const place = splitServerPath(top);
  await typeInNewTerminal(place ? { remote: place.id, cwd: place.path } : { remote: null, cwd: top }, line);
  for (const ms of [4000, 12000, 30000]) setTimeout(() => scheduleGitRefresh(0), ms);
}

function terminalFailed(error: unknown): void {
  showToast(error instanceof Error ? error.message : errorText(error), "error");
}

export const fetchRepo = (top: string) => typeInTerminal(top, "git fetch --all --prune").catch(terminalFailed);
export const pullRepo = (top: string) => typeInTerminal(top, "git pull").catch(terminalFailed);

export async function pushRepo(top: string): Promise<void> {
  try {
    const repo = gitState.repos.find((r) => r.top === top);
    if (!repo || repo.upstream || !repo.branch) {
      await typeInTerminal(top, "git push");
      return;
    }
    let remotes: string[] = [];
    try {
      remotes = (await runGit(top, ["remote"])).stdout.split("\n").map((l) => l.trim()).filter((l) => l !== "");
    } catch {
      remotes = [];
    }
    const remote = remotes.includes("origin") ? "origin" : remotes[0];
    if (!remote) throw new Error(translate("git.err.noRemote"));
    const line = pushLine(remote, repo.branch);
    if (line === null) throw new Error(translate("git.err.failed"));
    await typeInTerminal(top, line);
  } catch (error) {
    terminalFailed(error);
  }
}

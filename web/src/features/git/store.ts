/**
 * `GitStatusStore`: the Git repositories of the window's local folders and their status,
 * read again on a coalesced schedule; the tree's marks and the status bar read it. Remote
 * roots are not read here.
 */
import { shallowReactive, watch } from "vue";
import { backend } from "../../platform/backend";
import { currentSettings } from "../../platform/settings";
import { translate } from "../../platform/texts";
import { workbenchState } from "../../workbench";
import { GitError, createRefreshScheduler, gitErrorMessage, historyTopFor, repoFromStatus, repoOfPath } from "./logic";
import type { GitRepo, GitStatusAnswer } from "./logic";

export const gitState = shallowReactive({
  repos: [] as GitRepo[],
  version: 0,
  /** The path a tree click chose for the status bar, and the active tab it was chosen under. */
  currentPath: null as string | null,
  currentPathTab: null as string | null,
});

/** The path whose repository the status bar and the Git commands use: a tree click's, until the active tab changes. */
export function currentGitPath(activeId: string | null, activePath: string | null): string | null {
  return gitState.currentPath !== null && gitState.currentPathTab === activeId ? gitState.currentPath : activePath;
}

const DISCOVERY_MS = 60_000;
const discovery = new Map<string, { at: number; tops: string[] }>();

async function topsOf(root: string): Promise<string[]> {
  const cached = discovery.get(root);
  if (cached && Date.now() - cached.at < DISCOVERY_MS) return cached.tops;
  let tops: string[] = [];
  try {
    const answer = await backend.gitRepositories(root);
    tops = Array.isArray(answer) ? (answer as string[]) : [];
  } catch {
    tops = [];
  }
  discovery.set(root, { at: Date.now(), tops });
  return tops;
}

async function refresh(): Promise<void> {
  if (currentSettings.value.git_status === false) {
    gitState.repos = [];
    gitState.version++;
    return;
  }
  const roots = workbenchState.folders.filter((f) => !f.startsWith("ssh://"));
  const tops = [...new Set((await Promise.all(roots.map(topsOf))).flat())];
  const answers = await Promise.all(
    tops.map(async (top) => {
      try {
        return (await backend.gitStatus(top)) as GitStatusAnswer | null;
      } catch {
        return null;
      }
    }),
  );
  const seen = new Set<string>();
  const repos: GitRepo[] = [];
  for (const a of answers) {
    if (!a) continue;
    const repo = repoFromStatus(a);
    if (seen.has(repo.top)) continue;
    seen.add(repo.top);
    repos.push(repo);
  }
  gitState.repos = repos;
  gitState.version++;
}

const scheduler = createRefreshScheduler(refresh, {
  now: () => Date.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
});

/** Asks for a refresh after `delay` ms (600 by default), coalesced with others. */
export const scheduleGitRefresh = (delay?: number) => scheduler.schedule(delay);

/** Forgets the discovered repositories and reads again at once. */
export function clearGitDiscovery(): void {
  discovery.clear();
  scheduler.schedule(0);
}

export const repoOf = (path: string) => repoOfPath(gitState.repos, path);
export const topFor = (path: string | null) => historyTopFor(gitState.repos, path);

/** Runs git in a repository; a non-zero status fails with a `GitError`. */
export async function runGit(top: string, args: string[], input: string | null = null): Promise<{ status: number | null; stdout: string; stderr: string }> {
  const run = (await backend.gitRun(top, args, input)) as { status: number | null; stdout: string; stderr: string };
  if (run.status !== 0) throw new GitError(gitErrorMessage(run, translate), run);
  return run;
}

let started = false;
/** Starts the triggers: the window's mount, focus, changes on disk and of the folders. */
export function startGitStore(): void {
  if (started) return;
  started = true;
  setTimeout(() => scheduler.schedule(0), 1500);
  window.addEventListener("focus", () => scheduler.schedule(200));
  void backend.onTreeChanged(() => scheduler.schedule()).catch(() => {});
  watch(
    () => workbenchState.folders.join("\n"),
    () => scheduler.schedule(0),
  );
  watch(
    () => currentSettings.value.git_status,
    () => scheduler.schedule(0),
  );
}


/**
 * `GitStatusStore`: the Git repositories of the window's local folders and their status,
 * read again on a coalesced schedule; the tree's marks and the status bar read it. Server
 * roots are read in the background, each on its own (`./remote`).
 */
import { shallowReactive, watch } from "vue";
import { backend } from "../../platform/backend";
import { currentSettings } from "../../platform/settings";
import { errorText } from "../../platform/errors";
import { translate } from "../../platform/texts";
import { remoteConnections, workbenchState } from "../../workbench";
import { RemoteSlow, createRemoteGit, splitServerPath } from "./remote";
import { GitError, createRefreshScheduler, gitErrorMessage, historyTopFor, repoFromStatusSliced, repoOfPath, statusTop } from "./logic";
import type { GitRepo, GitStatusAnswer } from "./logic";

export const gitState = shallowReactive({
  repos: [] as GitRepo[],
  /** Counts the publications that changed something. */
  version: 0,
  /** Counts every publication, also those that found all as it was (the branch list reads again on it). */
  refreshed: 0,
  /** Names of servers whose project folders hold repositories but which have no git. */
  noGit: [] as string[],
  /** Names of servers being searched. */
  searching: [] as string[],
  failed: [] as { name: string; error: string }[],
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

const serverName = (id: string) => {
  const r = remoteConnections()?.record(id);
  return r?.name || r?.host || id;
};

const remote = createRemoteGit({
  backend,
  isLive: (id) => remoteConnections()?.isLive(id) ?? false,
  serverName,
  errorText,
  slowText: () => translate("git.serverSlow"),
  noStatusText: () => translate("git.noStatus"),
  publish: () => publish(),
  now: () => Date.now(),
  timeout: (ms) => new Promise<never>((_, reject) => setTimeout(() => reject(new RemoteSlow()), ms)),
});

let localRepos: GitRepo[] = [];
const serverRoots = () => workbenchState.folders.filter((f) => f.startsWith("ssh://"));

const sameList = <T>(a: readonly T[], b: readonly T[], same: (x: T, y: T) => boolean = (x, y) => x === y) =>
  a.length === b.length && a.every((x, i) => same(x, b[i]));

/** Publishes what the store holds now; a refresh that changed nothing publishes nothing, so nothing is drawn again. */
function publish(): void {
  const enabled = currentSettings.value.git_status !== false;
  const roots = enabled ? serverRoots() : [];
  const seen = new Set<string>();
  const repos: GitRepo[] = [];
  for (const repo of enabled ? [...localRepos, ...remote.repos(roots)] : []) {
    if (seen.has(repo.top)) continue;
    seen.add(repo.top);
    repos.push(repo);
  }
  const notes = remote.notes(roots);
  gitState.refreshed++;
  if (
    sameList(repos, gitState.repos) &&
    sameList(notes.noGit, gitState.noGit) &&
    sameList(notes.searching, gitState.searching) &&
    sameList(notes.failed, gitState.failed, (x, y) => x.name === y.name && x.error === y.error)
  )
    return;
  gitState.repos = repos;
  gitState.noGit = notes.noGit;
  gitState.searching = notes.searching;
  gitState.failed = notes.failed;
  gitState.version++;
}

async function refresh(): Promise<void> {
  if (currentSettings.value.git_status === false) {
    localRepos = [];
    publish();
    return;
  }
  localRepos = await localPart();
  publish();
  void Promise.all(remote.refresh(serverRoots())).catch(() => {});
}

/** Lets the page draw and take input between slices of a long status answer. */
const pause = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

async function localPart(): Promise<GitRepo[]> {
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
  const before = new Map(localRepos.map((r) => [r.top, r]));
  const seen = new Set<string>();
  const repos: GitRepo[] = [];
  for (const a of answers) {
    if (!a) continue;
    const top = statusTop(a);
    if (seen.has(top)) continue;
    seen.add(top);
    repos.push(await repoFromStatusSliced(a, false, before.get(top) ?? null, pause));
  }
  return repos;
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
  remote.forget();
  scheduler.schedule(0);
}

export const repoOf = (path: string) => repoOfPath(gitState.repos, path);
export const topFor = (path: string | null) => historyTopFor(gitState.repos, path);

/** Runs git in a repository (on its server for an "ssh://" top); a non-zero status fails with a `GitError`. */
export async function runGit(
  top: string,
  args: string[],
  input: string | null | { inputHex: string } = null,
): Promise<{ status: number | null; stdout: string; stderr: string }> {
  const place = splitServerPath(top);
  // Names that are no text go as git's bytes, in hex.
  const [text, hex] = typeof input === "object" && input !== null ? [null, input.inputHex] : [input, null];
  const run = (
    place ? await backend.sshGitRun(place.id, place.path, args, text, hex) : await backend.gitRun(top, args, text, hex)
  ) as { status: number | null; stdout: string; stderr: string };
  if (run.status !== 0) throw new GitError(gitErrorMessage(run, translate), run);
  return run;
}

/** Declares a server repository owned by another user safe for git there, then reads again. */
export async function trustRepository(top: string): Promise<void> {
  const place = splitServerPath(top);
  if (!place) return;
  await backend.sshGitTrust(place.id, place.path);
  scheduler.schedule(0);
}

/** The committed text of a file, local or on a server; null when git has none. */
export async function headText(path: string): Promise<string | null> {
  const place = splitServerPath(path);
  const text = place ? await backend.sshGitHeadText(place.id, place.path) : await backend.gitHeadText(path);
  return typeof text === "string" ? text : null;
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
  // Newly connected servers are searched anew; dropped ones leave the store.
  let live = new Set<string>();
  const liveNow = () => new Set(serverRoots().map((r) => splitServerPath(r)?.id ?? "").filter((id) => remoteConnections()?.isLive(id)));
  const onLive = () => {
    const now = liveNow();
    remote.forget([...now].filter((id) => !live.has(id)));
    live = now;
    scheduler.schedule(0);
  };
  // The SSH part may register its connections after this store starts.
  let subscribed = false;
  const subscribe = () => {
    const c = remoteConnections();
    if (subscribed || !c?.onLiveChange) return;
    subscribed = true;
    live = liveNow();
    c.onLiveChange(onLive);
  };
  subscribe();
  watch(
    () => workbenchState.folders.length,
    subscribe,
  );
  setTimeout(subscribe, 1000);
  watch(
    () => currentSettings.value.git_status,
    () => scheduler.schedule(0),
  );
}


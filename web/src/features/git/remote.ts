/**
 * The repositories of the window's server roots: each root is searched and read on its own
 * in the background, over the server's git, and publishes when it finishes. Knows the
 * backend and the connections only through what it is given, so tests drive it directly.
 */
import { repoFromStatus } from "./logic";
import type { GitRepo, GitStatusAnswer } from "./logic";

export const REMOTE_DISCOVERY_MS = 600_000;
export const FAILED_DISCOVERY_MS = 60_000;
export const REMOTE_CALL_MS = 30_000;
/**
 * Status calls open at once on one server. Each is a channel of the connection, and OpenSSH
 * refuses past `MaxSessions` (10 by default) channels, counting the terminals and file
 * transfers the user has open on it too.
 */
export const STATUS_CHANNELS = 4;

const PREFIX = "ssh://";

/** The connection and server path of an "ssh://" path ("/" when nothing follows the id). */
export function splitServerPath(path: string): { id: string; path: string } | null {
  if (!path.startsWith(PREFIX)) return null;
  const rest = path.slice(PREFIX.length);
  const slash = rest.indexOf("/");
  if (rest === "" || slash === 0) return null;
  return slash < 0 ? { id: rest, path: "/" } : { id: rest.slice(0, slash), path: rest.slice(slash) };
}

/** The window's form of a server path, without trailing slashes. */
export function remoteTop(id: string, serverPath: string): string {
  const clean = serverPath.replace(/\/+$/, "");
  return clean === "" ? `${PREFIX}${id}` : `${PREFIX}${id}${clean.startsWith("/") ? "" : "/"}${clean}`;
}

export interface RemoteGitBackend {
  sshGitRepositories(id: string, dir: string): Promise<unknown>;
  sshGitStatus(id: string, top: string, bare?: boolean): Promise<unknown>;
}

export interface RemoteGitDeps {
  backend: RemoteGitBackend;
  isLive(id: string): boolean;
  /** The connection's name, else its host, else its id. */
  serverName(id: string): string;
  /** The text of a failure (`errorText`). */
  errorText(error: unknown): string;
  /** The text of a call that got no answer in time. */
  slowText(): string;
  /** The text of a repository whose server's git gave no status. */
  noStatusText(): string;
  publish(): void;
  now(): number;
  /** Rejects after `ms`; the real one is a timer, tests give their own. */
  timeout(ms: number): Promise<never>;
}

interface Discovery {
  at: number;
  tops: string[];
  noGit: string | null;
  error: string | null;
}

export interface RemoteNotes {
  searching: string[];
  failed: { name: string; error: string }[];
  noGit: string[];
}

export class RemoteSlow extends Error {}

const errorCode = (e: unknown) => (typeof e === "object" && e !== null ? (e as { zova?: unknown }).zova : undefined);

/** Runs calls with at most `n` at once per key, the others in the order they came. */
export function createSlots(n: number) {
  const active = new Map<string, number>();
  const waiting = new Map<string, (() => void)[]>();
  return async function inSlot<T>(key: string, call: () => Promise<T>): Promise<T> {
    if ((active.get(key) ?? 0) < n) active.set(key, (active.get(key) ?? 0) + 1);
    // A slot that frees is handed over as it is, so no newcomer slips in between.
    else await new Promise<void>((resolve) => waiting.set(key, [...(waiting.get(key) ?? []), resolve]));
    try {
      return await call();
    } finally {
      const queue = waiting.get(key) ?? [];
      const next = queue.shift();
      if (queue.length === 0) waiting.delete(key);
      if (next) next();
      else if ((active.get(key) ?? 1) <= 1) active.delete(key);
      else active.set(key, active.get(key)! - 1);
    }
  };
}

const emptyStatus = (top: string): GitStatusAnswer => ({ top, branch: null, files: [], bare: false, upstream: null, ahead: 0, behind: 0 });

export function createRemoteGit(deps: RemoteGitDeps) {
  const discovery = new Map<string, Discovery>();
  const bareTops = new Set<string>();
  const searching = new Set<string>();
  const running = new Set<string>();
  const results = new Map<string, GitRepo[]>();

  const limited = <T>(call: Promise<T>): Promise<T> => Promise.race([call, deps.timeout(REMOTE_CALL_MS)]);
  const inSlot = createSlots(STATUS_CHANNELS);

  async function discover(root: string, id: string, dir: string): Promise<Discovery> {
    const cached = discovery.get(root);
    if (cached && deps.now() - cached.at < (cached.error !== null ? FAILED_DISCOVERY_MS : REMOTE_DISCOVERY_MS)) return cached;
    searching.add(root);
    deps.publish();
    let entry: Discovery;
    try {
      const answer = (await limited(deps.backend.sshGitRepositories(id, dir))) as { git?: boolean; repos?: string[]; bare?: string[] } | null;
      const repos = Array.isArray(answer?.repos) ? answer.repos : [];
      if (answer?.git) {
        for (const b of answer.bare ?? []) bareTops.add(remoteTop(id, b));
        entry = { at: deps.now(), tops: repos.map((r) => remoteTop(id, r)), noGit: null, error: null };
      } else {
        entry = { at: deps.now(), tops: [], noGit: repos.length > 0 ? deps.serverName(id) : null, error: null };
      }
    } catch (e) {
      entry = { at: deps.now(), tops: [], noGit: null, error: e instanceof RemoteSlow ? deps.slowText() : deps.errorText(e) };
    } finally {
      searching.delete(root);
    }
    discovery.set(root, entry);
    return entry;
  }

  /** A repository listed with why its status could not be read. */
  function unread(top: string, error: string, prev: GitRepo | null): GitRepo {
    if (prev?.error === error && prev.top === top) return prev;
    const repo = repoFromStatus(emptyStatus(top), true);
    repo.error = error;
    return repo;
  }

  /**
   * `prev`: the repository held for that top, given back itself when its status did not change.
   * A failure that is no answer of git's (a channel the server refused) gives null, to be asked again.
   */
  async function statusOf(id: string, top: string, prev: GitRepo | null, last: boolean): Promise<GitRepo | null> {
    const serverTop = splitServerPath(top)?.path ?? "/";
    try {
      const answer = (await inSlot(id, () => limited(deps.backend.sshGitStatus(id, serverTop, bareTops.has(top))))) as GitStatusAnswer | null;
      if (!answer) return unread(top, deps.noStatusText(), prev);
      return repoFromStatus({ ...answer, top: remoteTop(id, answer.top) }, true, prev);
    } catch (e) {
      if (errorCode(e) === "ssh.gitUnsafe") {
        if (prev?.unsafe && prev.top === top) return prev;
        const repo = repoFromStatus(emptyStatus(top), true);
        repo.unsafe = true;
        return repo;
      }
      if (!last) return null;
      return unread(top, e instanceof RemoteSlow ? deps.slowText() : deps.errorText(e), prev);
    }
  }
  async function refreshRoot(root: string): Promise<void> {
    const place = splitServerPath(root);
    if (!place || running.has(root)) return;
    running.add(root);
    try {
      const found = await discover(root, place.id, place.path);
      const before = new Map((results.get(root) ?? []).map((r) => [r.top, r]));
      const repos = await Promise.all(found.tops.map((top) => statusOf(place.id, top, before.get(top) ?? null, false)));
      // What failed is asked again one at a time, once the others have freed their channels;
      // what fails then is listed with its reason.
      for (let i = 0; i < repos.length; i++)
        if (repos[i] === null) repos[i] = await statusOf(place.id, found.tops[i], before.get(found.tops[i]) ?? null, true);
      results.set(root, repos.filter((r): r is GitRepo => r !== null));
    } finally {
      running.delete(root);
      deps.publish();
    }
  }

  const watchedLive = (roots: readonly string[]) =>
    roots.filter((r) => {
      const place = splitServerPath(r);
      return place !== null && deps.isLive(place.id);
    });

  return {
    /** Starts the refresh of every watched root whose server is connected; each publishes when done. */
    refresh(roots: readonly string[]): Promise<void>[] {
      return watchedLive(roots).map((r) => refreshRoot(r));
    },
    /** The repositories of watched, connected roots, in root order. */
    repos(roots: readonly string[]): GitRepo[] {
      const live = new Set(watchedLive(roots));
      for (const r of [...results.keys()]) if (!live.has(r)) results.delete(r);
      return [...live].flatMap((r) => results.get(r) ?? []);
    },
    notes(roots: readonly string[]): RemoteNotes {
      const live = watchedLive(roots);
      const name = (root: string) => deps.serverName(splitServerPath(root)!.id);
      const noGit = new Set<string>();
      const failed: { name: string; error: string }[] = [];
      for (const r of roots) {
        const entry = discovery.get(r);
        if (!entry || !splitServerPath(r)) continue;
        if (entry.noGit !== null && live.includes(r)) noGit.add(entry.noGit);
        if (entry.error !== null) failed.push({ name: name(r), error: entry.error });
      }
      return { searching: [...new Set(live.filter((r) => searching.has(r)).map(name))], failed, noGit: [...noGit] };
    },
    /** Forgets the discovery of every root, or of the roots of the given connections. */
    forget(ids?: readonly string[]): void {
      for (const root of [...discovery.keys()]) {
        const id = splitServerPath(root)?.id;
        if (!ids || (id !== undefined && ids.includes(id))) discovery.delete(root);
      }
    },
  };
}

export type RemoteGit = ReturnType<typeof createRemoteGit>;

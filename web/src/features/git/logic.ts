/**
 * Git's pure side: the messages of failed runs, the parsers of for-each-ref, log and
 * name-status output, the repositories built from status answers and what the tree and
 * the panel read of them, the refresh scheduling, and the push line. No DOM, no backend.
 */
import { quoteWord } from "../../base/shellQuote";

export type Lookup = (key: string, values?: Record<string, unknown>) => string;

/** The files git names in an "overwritten" refusal: lines of a tab and a non-space. */
function overwrittenFiles(text: string): string {
  const files = text
    .split("\n")
    .filter((l) => /^\t\S/.test(l))
    .map((l) => l.trim());
  return files.slice(0, 6).join(", ") + (files.length > 6 ? ", …" : "");
}

const lastLines = (text: string) => text.trim().split("\n").slice(-6).join("\n").trim();

/** The message shown for a failed git run, first match wins. */
export function gitErrorMessage(run: { stdout: string; stderr: string }, t: Lookup): string {
  const text = `${run.stderr}\n${run.stdout}`;
  const has = (re: RegExp) => re.test(text);
  if (has(/tell me who you are|unable to auto-detect email|empty ident/i)) return t("git.err.identity");
  if (has(/would be overwritten by (checkout|merge|switch)/i)) return t("git.err.overwritten", { files: overwrittenFiles(text) });
  if (has(/not fully merged/i)) return t("git.err.notMerged");
  if (has(/CONFLICT|Automatic merge failed|fix conflicts/i)) return t("git.err.conflict");
  if (has(/nothing to commit|no changes added to commit|nothing added to commit/i)) return t("git.err.nothing");
  if (has(/already exists/i)) return t("git.err.exists");
  if (has(/is not a valid branch name|not a valid ref/i)) return t("git.err.badName");
  if (has(/Cannot delete branch .* checked out/i)) return t("git.err.deleteCurrent");
  return lastLines(run.stderr) || lastLines(run.stdout) || t("git.err.failed");
}

/** A failed git run. */
export class GitError extends Error {
  constructor(
    message: string,
    readonly run: { status: number | null; stdout: string; stderr: string },
  ) {
    super(message);
    this.name = "GitError";
  }
}

/** The short hash of a commit's output: "[main (root-commit) 1a2b3c4] …". */
export function commitHash(stdout: string): string {
  const m = /\[[^\]\s]+(?: \(root-commit\))? ([0-9a-f]{7,})\]/.exec(stdout);
  return m ? m[1] : "";
}

export interface Branch {
  name: string;
  remote: boolean;
  current: boolean;
  upstream: string;
  track: string;
  when: number;
}

export const FOR_EACH_REF_FORMAT =
  "--format=%(refname)%09%(refname:short)%09%(HEAD)%09%(upstream:short)%09%(upstream:track)%09%(committerdate:unix)";

export function parseBranches(stdout: string): Branch[] {
  const out: Branch[] = [];
  for (const line of stdout.split("\n")) {
    if (line.trim() === "") continue;
    const [ref = "", name = "", head = "", upstream = "", track = "", when = ""] = line.split("\t");
    const remote = ref.startsWith("refs/remotes/");
    if (remote && ref.endsWith("/HEAD")) continue;
    const seconds = Number.parseInt(when, 10);
    out.push({ name, remote, current: head === "*", upstream, track, when: Number.isFinite(seconds) ? seconds : 0 });
  }
  return out;
}

export interface Commit {
  hash: string;
  short: string;
  parents: string[];
  author: string;
  email: string;
  when: number;
  refs: string;
  subject: string;
}

export const LOG_FORMAT = "--format=%H%x1f%h%x1f%P%x1f%an%x1f%ae%x1f%at%x1f%D%x1f%s%x1e";

export function parseLog(stdout: string): Commit[] {
  const out: Commit[] = [];
  for (let record of stdout.split("\x1e")) {
    record = record.replace(/^\r?\n/, "");
    if (record === "") continue;
    const [hash = "", short = "", parents = "", author = "", email = "", at = "", refs = "", subject = ""] = record.split("\x1f");
    out.push({ hash, short, parents: parents.split(" ").filter((p) => p !== ""), author, email, when: Number(at) || 0, refs, subject });
  }
  return out;
}

/** The arguments of a page of log, of the repository or of one path (followed across renames). */
export function logArgs(o: { limit?: number; skip?: number; branch?: string | null; rel?: string | null }): string[] {
  const args = ["log", LOG_FORMAT, "-n", String(o.limit ?? 100), "--skip", String(o.skip ?? 0)];
  if (o.branch) args.push(o.branch);
  if (o.rel) args.push("--follow", "--", o.rel);
  return args;
}

export interface CommitFile {
  status: string;
  rel: string;
  from: string | null;
}

export function parseNameStatus(stdout: string): CommitFile[] {
  const out: CommitFile[] = [];
  for (const line of stdout.split("\n")) {
    if (line.trim() === "") continue;
    const f = line.split("\t");
    if (f.length >= 3) out.push({ status: f[0].charAt(0), rel: f[2], from: f[1] });
    else if (f.length === 2) out.push({ status: f[0].charAt(0), rel: f[1], from: null });
  }
  return out;
}

/** The ref labels of a commit: "HEAD -> " dropped, "HEAD" left out, tags without "tag: ". */
export function refLabels(refs: string): { label: string; tag: boolean }[] {
  return refs
    .split(", ")
    .map((r) => r.replace(/^HEAD -> /, "").trim())
    .filter((r) => r !== "" && r !== "HEAD")
    .map((r) => (r.startsWith("tag: ") ? { label: r.slice(5), tag: true } : { label: r, tag: false }));
}

/** A commit time relative to now, in the interface language; a month or more away, the local date. */
export function relativeTime(when: number, now: number, language: string): string {
  const d = when - now;
  const abs = Math.abs(d);
  const rtf = new Intl.RelativeTimeFormat(language, { numeric: "auto" });
  if (abs < 60) return rtf.format(Math.round(d), "second");
  if (abs < 3600) return rtf.format(Math.round(d / 60), "minute");
  if (abs < 86400) return rtf.format(Math.round(d / 3600), "hour");
  if (abs < 2592000) return rtf.format(Math.round(d / 86400), "day");
  return new Date(when * 1000).toLocaleDateString(language);
}

// Repositories.

export interface GitStatusAnswer {
  top: string;
  branch: string | null;
  /** [path, code] and, when there is more to say, the old path of a rename and git's bytes of names that are not UTF-8. */
  files: ([string, string] | [string, string, FileMore])[];
  bare: boolean;
  upstream: string | null;
  ahead: number;
  behind: number;
}

/** What a status entry says beyond its path and code: names as hex of git's bytes where they are not UTF-8. */
export interface FileMore {
  bytes?: string;
  from?: string;
  fromBytes?: string;
}

export interface Change extends FileMore {
  rel: string;
  code: string;
}

/** A path as git takes it: its text, and its bytes (hex) where the text is not the name. */
export interface GitPath {
  rel: string;
  bytes?: string;
}

/** The paths an action on changes names: a rename's old path goes with it. */
export function gitPaths(changes: readonly Change[], withSources = false): GitPath[] {
  const out: GitPath[] = [];
  for (const c of changes) {
    out.push(c.bytes ? { rel: c.rel, bytes: c.bytes } : { rel: c.rel });
    if (withSources && c.from !== undefined) out.push(c.fromBytes ? { rel: c.from, bytes: c.fromBytes } : { rel: c.from });
  }
  return out;
}

/** The hex of a text's UTF-8 bytes. */
export const hexOfText = (text: string) => Array.from(new TextEncoder().encode(text), (b) => b.toString(16).padStart(2, "0")).join("");

/** The standard input of a path action: NUL-separated names, as text or, when a name is no text, as hex of every byte. */
export function pathsInput(paths: readonly GitPath[]): { input: string } | { inputHex: string } {
  if (!paths.some((p) => p.bytes)) return { input: paths.map((p) => `${p.rel}\0`).join("") };
  return { inputHex: paths.map((p) => `${p.bytes ?? hexOfText(p.rel)}00`).join("") };
}

export interface GitRepo {
  top: string;
  branch: string | null;
  upstream: string | null;
  ahead: number;
  behind: number;
  bare: boolean;
  unsafe: boolean;
  /** Why its status could not be read, when it could not (the repository is still listed). */
  error?: string;
  /** Full path → two-letter code. */
  files: Map<string, string>;
  changes: Change[];
  ignored: string[];
  dirs: Set<string>;
}

const sepOf = (top: string) => (top.includes("\\") && !top.includes("/") ? "\\" : "/");

/** The top of a status answer as the store keys it: without its trailing separators. */
export const statusTop = (s: GitStatusAnswer, remote = false) => (remote ? s.top.replace(/\/+$/, "") || "/" : s.top.replace(/[\\/]+$/, "") || s.top);

/** Files of a status answer read between two pauses of `repoFromStatusSliced`. */
export const STATUS_SLICE = 2000;

const sameMore = (c: Change, more: FileMore | undefined) =>
  c.bytes === more?.bytes && c.from === more?.from && c.fromBytes === more?.fromBytes;

/** Whether an answer says what `prev` already holds, entry for entry (read in slices). */
function* sameAsBefore(s: GitStatusAnswer, top: string, prev: GitRepo): Generator<void, boolean> {
  if (prev.top !== top || prev.unsafe || prev.branch !== s.branch || prev.upstream !== s.upstream) return false;
  if (prev.ahead !== (s.ahead ?? 0) || prev.behind !== (s.behind ?? 0) || prev.bare !== (s.bare === true)) return false;
  if (s.files.length !== prev.changes.length + prev.ignored.length) return false;
  const sep = sepOf(top);
  let c = 0;
  let g = 0;
  for (let i = 0; i < s.files.length; i++) {
    if (i > 0 && i % STATUS_SLICE === 0) yield;
    const [rel, code] = s.files[i];
    const clean = rel.replace(/\/+$/, "");
    if (code === "!!") {
      if (prev.ignored[g++] !== top + sep + (sep === "/" ? clean : clean.replaceAll("/", "\\"))) return false;
    } else {
      const was = prev.changes[c++];
      if (!was || was.rel !== clean || was.code !== code || !sameMore(was, s.files[i][2])) return false;
    }
  }
  return true;
}

/**
 * Builds the repository of a status answer, yielding between slices of files. With the
 * previous repository of the same top it answers that one itself when nothing changed (so
 * nothing that shows it is drawn again), and keeps the `Change` of every file whose code
 * stayed, so a list keyed by them redraws only the rows that changed.
 */
function* buildRepo(s: GitStatusAnswer, remote: boolean, prev: GitRepo | null): Generator<void, GitRepo> {
  const top = statusTop(s, remote);
  if (prev && (yield* sameAsBefore(s, top, prev))) return prev;
  const sep = sepOf(top);
  const kept = new Map<string, Change>();
  if (prev && prev.top === top) for (const c of prev.changes) kept.set(c.rel, c);
  const repo: GitRepo = {
    top,
    branch: s.branch,
    upstream: s.upstream,
    ahead: s.ahead ?? 0,
    behind: s.behind ?? 0,
    bare: s.bare === true,
    unsafe: false,
    files: new Map(),
    changes: [],
    ignored: [],
    dirs: new Set(),
  };
  for (let i = 0; i < s.files.length; i++) {
    if (i > 0 && i % STATUS_SLICE === 0) yield;
    const [rel, code, more] = s.files[i];
    const clean = rel.replace(/\/+$/, "");
    const full = top + sep + (sep === "/" ? clean : clean.replaceAll("/", "\\"));
    if (code === "!!") {
      repo.ignored.push(full);
      continue;
    }
    const was = kept.get(clean);
    repo.changes.push(was && was.code === code && sameMore(was, more) ? was : { rel: clean, code, ...more });
    if (more?.bytes) {
      // A name that is no text is keyed by its bytes, as the tree gives them, never by its look-alike.
      const bytes = more.bytes.replace(/(2f)+$/, "");
      repo.files.set(markKey(full, topHex(top) + bytes), code);
      for (let cut = bytes.indexOf("2f"); cut !== -1; cut = bytes.indexOf("2f", cut + 1)) {
        if (cut % 2 === 0) repo.dirs.add(dirKey(top, sep, bytes.slice(0, cut)));
      }
      continue;
    }
    repo.files.set(full, code);
    let cut = clean.indexOf("/");
    while (cut !== -1) {
      repo.dirs.add(top + sep + (sep === "/" ? clean.slice(0, cut) : clean.slice(0, cut).replaceAll("/", "\\")));
      cut = clean.indexOf("/", cut + 1);
    }
  }
  if (repo.changes.length > 0) repo.dirs.add(top);
  return repo;
}

/** The repository of a status answer, at once; `prev` as in `repoFromStatusSliced`. */
export function repoFromStatus(s: GitStatusAnswer, remote = false, prev: GitRepo | null = null): GitRepo {
  const run = buildRepo(s, remote, prev);
  for (;;) {
    const step = run.next();
    if (step.done) return step.value;
  }
}

/**
 * The repository of a status answer, awaiting `pause` after every `STATUS_SLICE` files so that
 * an answer of tens of thousands of files never holds the page in one task. With `prev` (the
 * repository the store held for that top) an unchanged answer gives `prev` itself back.
 */
export async function repoFromStatusSliced(s: GitStatusAnswer, remote: boolean, prev: GitRepo | null, pause: () => Promise<void>): Promise<GitRepo> {
  const run = buildRepo(s, remote, prev);
  for (;;) {
    const step = run.next();
    if (step.done) return step.value;
    await pause();
  }
}

const under = (path: string, top: string) => path === top || path.startsWith(`${top}/`) || path.startsWith(`${top}\\`);

/** The repository whose top holds the path; the longest top wins. */
export function repoOfPath(repos: readonly GitRepo[], path: string): GitRepo | null {
  let best: GitRepo | null = null;
  for (const r of repos) if (under(path, r.top) && (!best || r.top.length > best.top.length)) best = r;
  return best;
}

const SERVER = /^ssh:\/\/[^/]+/;

/**
 * The key of a path among a repository's marks: its text, or where the tree gave its bytes
 * (a name that is no text) the server part of the text, a NUL and those bytes in hex.
 */
export function markKey(path: string, pathHex?: string): string {
  return pathHex ? `${SERVER.exec(path)?.[0] ?? ""}\0${pathHex}` : path;
}

/** The hex of a top's bytes with its separator, as the tree's bytes of a path inside it begin. */
const topHex = (top: string) => hexOfText(`${top.replace(SERVER, "").replace(/\/+$/, "")}/`);

const utf8 = new TextDecoder("utf-8", { fatal: true });

/** The mark key of a folder of a name that is no text: by text while its own bytes are text. */
function dirKey(top: string, sep: string, relHex: string): string {
  const bytes = new Uint8Array(relHex.match(/../g)!.map((h) => parseInt(h, 16)));
  try {
    return top + sep + utf8.decode(bytes);
  } catch {
    return markKey(top, topHex(top) + relHex);
  }
}

/** The tree's mark of a path, or null; `pathHex` as in `markKey`. */
export function gitRowClass(repos: readonly GitRepo[], path: string, isDir: boolean, pathHex?: string): string | null {
  const repo = repoOfPath(repos, path);
  if (!repo) return null;
  if (repo.ignored.some((i) => under(path, i))) return "git--ignored";
  const key = markKey(path, pathHex);
  if (isDir) return repo.dirs.has(key) ? "git--dir" : null;
  const code = repo.files.get(key);
  if (!code) return null;
  if (code === "??") return "git--untracked";
  if (code.includes("U") || code === "AA" || code === "DD") return "git--conflict";
  if (code.startsWith("A")) return "git--added";
  if (code.includes("M") || code.startsWith("R")) return "git--modified";
  return null;
}

/** The repository to act on for a path: its own, else the only usable one. */
export function historyTopFor(repos: readonly GitRepo[], path: string | null): string | null {
  const own = path ? repoOfPath(repos, path) : null;
  if (own) return own.top;
  const usable = repos.filter((r) => !r.bare && !r.unsafe && !r.error);
  return usable.length === 1 ? usable[0].top : null;
}

export function relativeToRepo(top: string, path: string): string {
  return path.slice(top.length).replace(/^[\\/]+/, "").replaceAll("\\", "/");
}

export const isStaged = (c: Change) => c.code !== "??" && c.code[0] !== " " && c.code[0] !== "?";
export const isUnstaged = (c: Change) => c.code === "??" || (c.code.length > 1 && c.code[1] !== " ");

// The two lists of a repository, read once per status: the store gives an unchanged repository back itself.
const lists = new WeakMap<GitRepo, { staged: Change[]; unstaged: Change[] }>();

/** The staged and the unstaged changes of a repository (a change can be in both). */
export function changeLists(r: GitRepo): { staged: Change[]; unstaged: Change[] } {
  let l = lists.get(r);
  if (!l) {
    l = { staged: r.changes.filter(isStaged), unstaged: r.changes.filter(isUnstaged) };
    lists.set(r, l);
  }
  return l;
}

/** The kind text key of a code ("M ", " M", "??"). */
export function kindKey(code: string): string {
  if (code === "??") return "git.zova.untracked";
  if (code.includes("U") || code.includes("AA") || code.includes("DD")) return "git.zova.conflict";
  if (code.includes("D")) return "git.zova.deleted";
  if (code.includes("A")) return "git.zova.added";
  if (code.includes("R")) return "git.zova.renamed";
  return "git.zova.modified";
}

export function rowKind(code: string): string {
  if (code === "??" || code.includes("A")) return "added";
  if (code.includes("D")) return "deleted";
  if (code.includes("U")) return "conflict";
  return "modified";
}

/** The names of a discard question: the first 5, then "…". */
export function fileNames(rels: readonly string[]): string {
  const names = rels.map((r) => r.split("/").pop() ?? r);
  return names.slice(0, 5).join(", ") + (names.length > 5 ? ", …" : "");
}

/** The push line typed into a terminal; null when a word cannot be typed safely. */
export function pushLine(remote: string, branch: string): string | null {
  const r = quoteWord(remote, "posix");
  const b = quoteWord(branch, "posix");
  if (r === null || b === null) return null;
  return `git push -u -- ${r} ${b}`;
}

// Refresh scheduling: bursts coalesce, yet a refresh comes at least 3 s after the burst began.

export interface Clock {
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const REFRESH_DELAY = 600;
export const REFRESH_HOLD_MAX = 3000;

export function createRefreshScheduler(refresh: () => Promise<void>, clock: Clock) {
  let timer: unknown = null;
  let burstStart: number | null = null;
  let running = false;
  let again = false;

  async function fire(): Promise<void> {
    timer = null;
    burstStart = null;
    if (running) {
      again = true;
      return;
    }
    running = true;
    try {
      await refresh();
    } catch {
      // A failed refresh leaves the last published state.
    } finally {
      running = false;
      if (again) {
        again = false;
        schedule(0);
      }
    }
  }

  function schedule(delay = REFRESH_DELAY): void {
    const now = clock.now();
    if (burstStart === null) burstStart = now;
    if (timer !== null) clock.clearTimeout(timer);
    const wait = Math.max(0, Math.min(delay, burstStart + REFRESH_HOLD_MAX - now));
    timer = clock.setTimeout(() => void fire(), wait);
  }

  return { schedule, isRunning: () => running };
}

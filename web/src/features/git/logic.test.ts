import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { en, fill } from "../../platform/texts";
import {
  commitHash,
  createRefreshScheduler,
  gitErrorMessage,
  gitPaths,
  gitRowClass,
  pathsInput,
  historyTopFor,
  isStaged,
  isUnstaged,
  kindKey,
  logArgs,
  parseBranches,
  parseLog,
  parseNameStatus,
  pushLine,
  refLabels,
  repoFromStatus,
  repoOfPath,
  rowKind,
  FOR_EACH_REF_FORMAT,
} from "./logic";
import type { GitRepo, GitStatusAnswer } from "./logic";

// Each case starts real programs; a loaded machine can take seconds for a few of them.
const REAL_PROCESSES = { timeout: 60_000 };

const t = (key: string, values?: Record<string, unknown>) => fill(en[key] ?? key, values);

const ENV = {
  ...process.env,
  LC_ALL: "C",
  GIT_CONFIG_NOSYSTEM: "1",
  GIT_CONFIG_GLOBAL: "/dev/null",
  GIT_AUTHOR_NAME: "t",
  GIT_AUTHOR_EMAIL: "t@example.com",
  GIT_COMMITTER_NAME: "t",
  GIT_COMMITTER_EMAIL: "t@example.com",
};

let dir: string;
const git = (cwd: string, ...args: string[]) => execFileSync("git", ["-C", cwd, ...args], { env: ENV, encoding: "utf8" });
const fails = (cwd: string, args: string[], env: NodeJS.ProcessEnv = ENV) => {
  const r = spawnSync("git", ["-C", cwd, ...args], { env, encoding: "utf8" });
  expect(r.status).not.toBe(0);
  return { stdout: r.stdout, stderr: r.stderr };
};

beforeAll(() => {
  dir = mkdtempSync(join(tmpdir(), "kiv-git-logic-"));
});
afterAll(() => rmSync(dir, { recursive: true, force: true }));

describe("messages of failed git runs, from git's own output", REAL_PROCESSES, () => {
  it("reads each refusal", () => {
    const repo = join(dir, "r");
    execFileSync("git", ["init", "-q", "-b", "main", repo], { env: ENV });
    writeFileSync(join(repo, "f.txt"), "one\n");
    git(repo, "add", "f.txt");
    git(repo, "commit", "-q", "-m", "first");
    git(repo, "branch", "side");
    git(repo, "switch", "-q", "side");
    writeFileSync(join(repo, "f.txt"), "side\n");
    git(repo, "commit", "-q", "-am", "side");
    git(repo, "switch", "-q", "main");
    writeFileSync(join(repo, "f.txt"), "main\n");
    git(repo, "commit", "-q", "-am", "main");

    const noIdentity = { ...ENV, GIT_AUTHOR_NAME: "", GIT_AUTHOR_EMAIL: "", GIT_COMMITTER_NAME: "", GIT_COMMITTER_EMAIL: "", EMAIL: "", HOME: dir };
    writeFileSync(join(repo, "g.txt"), "g\n");
    git(repo, "add", "g.txt");
    const cases: [string, { stdout: string; stderr: string }][] = [
      ["git.err.identity", fails(repo, ["-c", "user.useConfigOnly=true", "commit", "-m", "x"], noIdentity)],
      ["git.err.exists", fails(repo, ["branch", "side"])],
      ["git.err.badName", fails(repo, ["switch", "-c", "a b"])],
      ["git.err.deleteCurrent", fails(repo, ["branch", "-d", "main"])],
      ["git.err.notMerged", fails(repo, ["branch", "-d", "side"])],
    ];
    git(repo, "commit", "-q", "-m", "g");
    cases.push(["git.err.nothing", fails(repo, ["commit", "-m", "empty"])]);
    writeFileSync(join(repo, "f.txt"), "dirty\n");
    const overwritten = fails(repo, ["switch", "side"]);
    cases.push(["git.err.overwritten", overwritten]);
    git(repo, "checkout", "-q", "--", "f.txt");
    cases.push(["git.err.conflict", fails(repo, ["merge", "--no-edit", "side"])]);
    for (const [key, run] of cases) {
      const values = key === "git.err.overwritten" ? { files: "f.txt" } : undefined;
      expect(gitErrorMessage(run, t), key).toBe(t(key, values));
    }
  });

  it("falls back to the last six lines of stderr, then stdout, then the plain text", () => {
    const stderr = ["1", "2", "3", "4", "5", "6", "7", ""].join("\n");
    expect(gitErrorMessage({ stdout: "", stderr }, t)).toBe("2\n3\n4\n5\n6\n7");
    expect(gitErrorMessage({ stdout: " out ", stderr: "" }, t)).toBe("out");
    expect(gitErrorMessage({ stdout: "", stderr: "" }, t)).toBe(t("git.err.failed"));
  });

  it("lists at most six overwritten files", () => {
    const stderr = "error: Your local changes to the following files would be overwritten by checkout:\n" +
      Array.from({ length: 8 }, (_, i) => `\tf${i}.txt`).join("\n") + "\nPlease commit";
    expect(gitErrorMessage({ stdout: "", stderr }, t)).toBe(t("git.err.overwritten", { files: "f0.txt, f1.txt, f2.txt, f3.txt, f4.txt, f5.txt, …" }));
  });
});

describe("parsers of git's output", REAL_PROCESSES, () => {
  it("reads for-each-ref and log of a real repository", () => {
    const repo = join(dir, "p");
    const remote = join(dir, "p.git");
    execFileSync("git", ["init", "-q", "--bare", remote], { env: ENV });
    execFileSync("git", ["init", "-q", "-b", "main", repo], { env: ENV });
    writeFileSync(join(repo, "a.txt"), "a\n");
    git(repo, "add", "a.txt");
    const out = git(repo, "commit", "-m", "first");
    expect(commitHash(out)).toMatch(/^[0-9a-f]{7,}$/);
    git(repo, "remote", "add", "origin", remote);
    git(repo, "push", "-q", "-u", "origin", "main");
    git(repo, "remote", "set-head", "origin", "main");
    git(repo, "mv", "a.txt", "b.txt");
    git(repo, "commit", "-q", "-m", "rename\n\nwith a body");
    git(repo, "tag", "v1");
    const branches = parseBranches(git(repo, "for-each-ref", "--sort=-committerdate", FOR_EACH_REF_FORMAT, "refs/heads", "refs/remotes"));
    expect(branches.map((b) => [b.name, b.remote, b.current, b.upstream])).toEqual([
      ["main", false, true, "origin/main"],
      ["origin/main", true, false, ""],
    ]);
    expect(branches[0].track).toBe("[ahead 1]");
    expect(branches[0].when).toBeGreaterThan(1_600_000_000);

    const log = parseLog(git(repo, ...logArgs({ rel: "b.txt" })));
    expect(log.map((c) => c.subject)).toEqual(["rename", "first"]);
    expect(log[0].parents).toEqual([log[1].hash]);
    expect(log[1].parents).toEqual([]);
    expect(refLabels(log[0].refs)).toEqual([
      { label: "main", tag: false },
      { label: "v1", tag: true },
    ]);
    const files = parseNameStatus(git(repo, "show", "-m", "--first-parent", "--name-status", "--format=", "-M", log[0].hash));
    expect(files).toEqual([{ status: "R", rel: "b.txt", from: "a.txt" }]);
  });

  it.each([
    ["[main (root-commit) 1a2b3c4] first", "1a2b3c4"],
    ["[feature/x 0123456789ab] msg", "0123456789ab"],
    ["nothing here", ""],
  ])("reads the hash of %j", (out, hash) => {
    expect(commitHash(out)).toBe(hash);
  });
});

const status = (top: string, files: [string, string][]) => repoFromStatus({ top, branch: "main", files, bare: false, upstream: null, ahead: 0, behind: 0 });

describe("repositories and the tree's marks", () => {
  const outer = status("/w/app", [
    ["src/a.ts", " M"],
    ["src/deep/new.ts", "??"],
    ["added.ts", "A "],
    ["both.ts", "UU"],
    ["ren.ts", "R "],
    ["gone.ts", " D"],
    ["build/", "!!"],
  ]);
  const inner = status("/w/app/lib/sub", [["x.c", "M "]]);
  const repos = [outer, inner];

  it.each([
    ["/w/app/src/a.ts", false, "git--modified"],
    ["/w/app/src/deep/new.ts", false, "git--untracked"],
    ["/w/app/added.ts", false, "git--added"],
    ["/w/app/both.ts", false, "git--conflict"],
    ["/w/app/ren.ts", false, "git--modified"],
    ["/w/app/gone.ts", false, null],
    ["/w/app/build/out.js", false, "git--ignored"],
    ["/w/app/build", true, "git--ignored"],
    ["/w/app/src", true, "git--dir"],
    ["/w/app/src/deep", true, "git--dir"],
    ["/w/app", true, "git--dir"],
    ["/w/app/docs", true, null],
    ["/w/app/lib/sub/x.c", false, "git--modified"],
    ["/w/other/a.ts", false, null],
  ])("%s is marked %s", (path, isDir, mark) => {
    expect(gitRowClass(repos, path, isDir)).toBe(mark);
  });

  // "\xff.txt" modified and "\xfe/in.txt" new, beside committed files named by their look-alikes.
  const hex = (text: string) => Buffer.from(text, "latin1").toString("hex");
  const odd = (top: string) =>
    repoFromStatus({
      top,
      branch: "main",
      files: [
        ["\uFFFD.txt", " M", { bytes: hex("\xff.txt") }],
        ["\uFFFD/in.txt", "??", { bytes: hex("\xfe/in.txt") }],
        ["ok/\uFFFD", "??", { bytes: hex("ok/\xfd") }],
      ],
      bare: false,
      upstream: null,
      ahead: 0,
      behind: 0,
    } as GitStatusAnswer);
  it.each([
    ["/w/odd", "/w/odd"],
    ["ssh://box/srv/odd", "/srv/odd"],
  ])("marks a name that is no text by its bytes, never its look-alike, in %s", (top, serverPath) => {
    const repos = [odd(top)];
    const bytes = (rel: string) => hex(`${serverPath}/${rel}`);
    expect(gitRowClass(repos, `${top}/\uFFFD.txt`, false, bytes("\xff.txt"))).toBe("git--modified");
    expect(gitRowClass(repos, `${top}/\uFFFD.txt`, false)).toBeNull();
    expect(gitRowClass(repos, `${top}/\uFFFD`, true, bytes("\xfe"))).toBe("git--dir");
    expect(gitRowClass(repos, `${top}/\uFFFD`, true)).toBeNull();
    expect(gitRowClass(repos, `${top}/\uFFFD/in.txt`, false, bytes("\xfe/in.txt"))).toBe("git--untracked");
    expect(gitRowClass(repos, `${top}/ok`, true)).toBe("git--dir");
    expect(gitRowClass(repos, `${top}/ok/\uFFFD`, false, bytes("ok/\xfd"))).toBe("git--untracked");
    expect(gitRowClass(repos, `${top}/ok/\uFFFD`, false)).toBeNull();
  });

  it("picks the longest top, and a top only at a separator", () => {
    expect(repoOfPath(repos, "/w/app/lib/sub/x.c")?.top).toBe("/w/app/lib/sub");
    expect(repoOfPath(repos, "/w/app/lib/a.c")?.top).toBe("/w/app");
    expect(repoOfPath(repos, "/w/appendix/a.c")).toBeNull();
  });

  it("chooses the repository of a path, else the only usable one", () => {
    const one: GitRepo[] = [outer];
    expect(historyTopFor(repos, "/w/app/src/a.ts")).toBe("/w/app");
    expect(historyTopFor(repos, "/elsewhere/f")).toBeNull();
    expect(historyTopFor(one, "/elsewhere/f")).toBe("/w/app");
    expect(historyTopFor(one, null)).toBe("/w/app");
    expect(historyTopFor([{ ...outer, bare: true }], null)).toBeNull();
  });

  it.each([
    ["M ", true, false, "git.zova.modified", "modified"],
    [" M", false, true, "git.zova.modified", "modified"],
    ["MM", true, true, "git.zova.modified", "modified"],
    ["??", false, true, "git.zova.untracked", "added"],
    ["A ", true, false, "git.zova.added", "added"],
    [" D", false, true, "git.zova.deleted", "deleted"],
    ["UU", true, true, "git.zova.conflict", "conflict"],
    ["R ", true, false, "git.zova.renamed", "modified"],
  ])("code %j: staged %s, unstaged %s, %s, row %s", (code, staged, unstaged, key, kind) => {
    expect(isStaged({ rel: "f", code })).toBe(staged);
    expect(isUnstaged({ rel: "f", code })).toBe(unstaged);
    expect(kindKey(code)).toBe(key);
    expect(rowKind(code)).toBe(kind);
  });
});

describe("refresh scheduling", () => {
  it("coalesces a burst every 500 ms, yet refreshes at least every 3 s", async () => {
    vi.useFakeTimers();
    try {
      const runs: number[] = [];
      const start = Date.now();
      const s = createRefreshScheduler(async () => void runs.push(Date.now() - start), {
        now: () => Date.now(),
        setTimeout: (fn, ms) => setTimeout(fn, ms),
        clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
      });
      for (let i = 0; i < 20; i++) {
        s.schedule();
        await vi.advanceTimersByTimeAsync(500);
      }
      await vi.advanceTimersByTimeAsync(1000);
      expect(runs.length).toBeGreaterThanOrEqual(3);
      for (let i = 1; i < runs.length - 1; i++) expect(runs[i] - runs[i - 1]).toBeLessThanOrEqual(3000);
      expect(runs[0]).toBeLessThanOrEqual(3000);
    } finally {
      vi.useRealTimers();
    }
  });

  it("runs one follow-up after a request made while refreshing", async () => {
    vi.useFakeTimers();
    try {
      let release!: () => void;
      let calls = 0;
      const s = createRefreshScheduler(
        () => {
          calls++;
          return calls === 1 ? new Promise<void>((r) => (release = r)) : Promise.resolve();
        },
        { now: () => Date.now(), setTimeout: (fn, ms) => setTimeout(fn, ms), clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>) },
      );
      s.schedule(0);
      await vi.advanceTimersByTimeAsync(0);
      expect(calls).toBe(1);
      s.schedule(0);
      s.schedule(0);
      await vi.advanceTimersByTimeAsync(10);
      expect(calls).toBe(1);
      release();
      await vi.advanceTimersByTimeAsync(10);
      expect(calls).toBe(2);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("the push line", () => {
  it("pushes a hostile branch to a remote named -x without running anything else", () => {
    const root = join(dir, "push");
    const bare = join(root, "bare.git");
    const work = join(root, "work");
    execFileSync("git", ["init", "-q", "--bare", bare], { env: ENV });
    execFileSync("git", ["init", "-q", "-b", "main", work], { env: ENV });
    git(work, "commit", "-q", "--allow-empty", "-m", "x");
    git(work, "remote", "add", "--", "-x", bare);
    const branch = "x;touch${IFS}pwned";
    git(work, "branch", branch);
    const line = pushLine("-x", branch);
    expect(line).toBe("git push -u -- -x 'x;touch${IFS}pwned'");
    execFileSync("bash", ["-c", line!], { cwd: work, env: ENV, stdio: "pipe" });
    expect(existsSync(join(work, "pwned"))).toBe(false);
    expect(git(bare, "branch", "--list").trim()).toBe(branch);
  });

  it.each([
    ["origin", "main", "git push -u -- origin main"],
    ["origin", "a$(id)b", "git push -u -- origin 'a$(id)b'"],
    ["o`x`", "a|b&c", "git push -u -- 'o`x`' 'a|b&c'"],
    ["origin", "it's", "git push -u -- origin 'it'\\''s'"],
  ])("quotes %s %s", (remote, branch, want) => {
    expect(pushLine(remote, branch)).toBe(want);
  });
});

describe("paths as git takes them", () => {
  const answer = {
    top: "/r",
    branch: "main",
    bare: false,
    upstream: null,
    ahead: 0,
    behind: 0,
    files: [
      ["new.txt", "R ", { from: "old.txt" }],
      ["\ufffd.txt", " M", { bytes: "ff2e747874" }],
      ["a.txt", " M"],
    ] as GitStatusAnswer["files"],
  };

  it("a rename's old path goes with it where asked, and a name that is no text goes as its bytes", () => {
    const changes = repoFromStatus(answer).changes;
    expect(gitPaths(changes)).toEqual([{ rel: "new.txt" }, { rel: "\ufffd.txt", bytes: "ff2e747874" }, { rel: "a.txt" }]);
    expect(gitPaths(changes.slice(0, 1), true)).toEqual([{ rel: "new.txt" }, { rel: "old.txt" }]);
    expect(pathsInput(gitPaths([changes[0], changes[2]]))).toEqual({ input: "new.txt\0a.txt\0" });
    // One name of bytes: every name goes as hex, the text ones as their UTF-8.
    expect(pathsInput(gitPaths(changes.slice(1)))).toEqual({ inputHex: "ff2e74787400612e74787400" });
  });

  it("a change of bytes or old path is a change, even when its text and code stay", () => {
    const before = repoFromStatus(answer);
    const files = answer.files.map((f) => [...f]) as GitStatusAnswer["files"];
    files[1] = ["\ufffd.txt", " M", { bytes: "fe2e747874" }];
    expect(repoFromStatus({ ...answer, files }, false, before)).not.toBe(before);
    expect(repoFromStatus(answer, false, before)).toBe(before);
  });
});


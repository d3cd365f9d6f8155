// The Git panel's actions against a real git, run as the backend's runner runs it: each action
// touches the paths it was given by name, and nothing written after the panel's last refresh.
import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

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

vi.mock("../../platform/backend", async (importOriginal) => {
  const real = await importOriginal<typeof import("../../platform/backend")>();
  // The backend's runner: names, never patterns.
  const gitRun = async (top: string, args: string[], input: string | null) => {
    const r = spawnSync("git", ["-c", "core.quotepath=false", "--literal-pathspecs", "-C", top, ...args], { env: ENV, input: input ?? undefined, encoding: "utf8" });
    return { status: r.status, stdout: r.stdout, stderr: r.stderr };
  };
  return { ...real, backend: { ...real.backend, gitRun, fsTrash: async (paths: string[]) => paths.forEach((p) => rmSync(p)) } };
});
vi.mock("../../platform/dialogs/service", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../platform/dialogs/service")>()),
  showDialog: async (_t: string, _m: string, buttons: { id: string }[]) => buttons.find((b) => b.id !== "cancel")?.id ?? "cancel",
}));
vi.mock("./store", async (importOriginal) => ({ ...(await importOriginal<typeof import("./store")>()), scheduleGitRefresh: () => {} }));

import { commit, discard, stage, unstage } from "./actions";
import type { Change, GitRepo } from "./logic";
import { gitState } from "./store";

/** The panel as its last refresh left it: these changes, and nothing written since. */
function listed(changes: Change[]): GitRepo {
  const repo = { top, branch: "main", upstream: null, ahead: 0, behind: 0, bare: false, unsafe: false, changes } as unknown as GitRepo;
  gitState.repos = [repo];
  return repo;
}

let top: string;
const git = (...args: string[]) => execFileSync("git", ["-C", top, ...args], { env: ENV, encoding: "utf8" });
const status = () =>
  git("status", "--porcelain", "-uall")
    .split("\n")
    .filter(Boolean)
    .sort();
const write = (rel: string, text = "new\n") => writeFileSync(join(top, rel), text);

beforeEach(() => {
  top = mkdtempSync(join(tmpdir(), "kiv-git-actions-"));
  execFileSync("git", ["init", "-q", "-b", "main", top], { env: ENV });
  for (const name of ["r[1].txt", "r1.txt", "a?b.txt", "aXb.txt"]) write(name, "committed\n");
  git("add", "-A");
  git("commit", "-q", "-m", "first");
});
afterEach(() => rmSync(top, { recursive: true, force: true }));

describe("git actions on the listed paths", () => {
  // Each listed path and its look-alike are changed; only the listed ones move. ".env" is
  // written after the panel's refresh: no list holds it, and it stays untracked.
  it.each([
    ["Stage all", ["r[1].txt", "a?b.txt", "n[ew].txt"]],
    ["Stage of one", ["r[1].txt"]],
  ])("%s stages exactly those", async (_name, chosen) => {
    listed(["r[1].txt", "a?b.txt", "n[ew].txt"].map((rel) => ({ rel, code: rel.startsWith("n") ? "??" : " M" })));
    for (const name of ["r[1].txt", "a?b.txt", "n[ew].txt"]) write(name);
    // Written after the refresh.
    for (const name of ["r1.txt", "aXb.txt", "new.txt"]) write(name);
    write(".env", "SECRET=1\n");
    await stage(top, chosen);
    const staged = status().filter((l) => l[0] !== " " && l[0] !== "?").map((l) => l.slice(3));
    expect(staged.sort()).toEqual([...chosen].sort());
    expect(status()).toContain("?? .env");
  });

  it("Unstage all unstages exactly those", async () => {
    for (const name of ["r[1].txt", "a?b.txt"]) write(name);
    git("add", "-A");
    listed(["r[1].txt", "a?b.txt"].map((rel) => ({ rel, code: "M " })));
    // Staged by another tool after the refresh.
    for (const name of ["r1.txt", "aXb.txt"]) write(name);
    git("add", "r1.txt", "aXb.txt");
    await unstage(top, ["r[1].txt", "a?b.txt"]);
    expect(status()).toEqual([" M a?b.txt", " M r[1].txt", "M  aXb.txt", "M  r1.txt"]);
  });

  it("Discard all discards exactly those", async () => {
    for (const name of ["r[1].txt", "r1.txt", "a?b.txt", "aXb.txt"]) write(name);
    listed([{ rel: "r[1].txt", code: " M" }, { rel: "a?b.txt", code: " M" }]);
    await discard(top, [
      { rel: "r[1].txt", code: " M" },
      { rel: "a?b.txt", code: " M" },
    ]);
    expect(status()).toEqual([" M aXb.txt", " M r1.txt"]);
  });

  it("a commit that stages all takes the listed changes, not a file written since", async () => {
    write("r[1].txt");
    const repo = listed([{ rel: "r[1].txt", code: " M" }]);
    write(".env", "SECRET=1\n");
    write("r1.txt");
    expect(await commit(repo, "change", false, false)).toBe(true);
    expect(git("show", "--name-only", "--format=", "HEAD").trim()).toBe("r[1].txt");
    expect(status()).toEqual([" M r1.txt", "?? .env"]);
  });
});

// The Git panel's actions against a real git, run as the backend's runner runs it: each action
// touches the paths it was given by name, and nothing written after the panel's last refresh.
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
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

/** The trash: where trashed files go, and whether it refuses. */
const trash = vi.hoisted(() => ({ dir: "", refuse: false }));
const toasts = vi.hoisted(() => [] as string[]);

vi.mock("../../platform/backend", async (importOriginal) => {
  const real = await importOriginal<typeof import("../../platform/backend")>();
  const { renameSync } = await import("node:fs");
  const { basename, join } = await import("node:path");
  // The backend's runner: names, never patterns; an input in hex is bytes.
  const gitRun = async (top: string, args: string[], input: string | null, inputHex: string | null = null) => {
    const given = inputHex !== null ? Buffer.from(inputHex, "hex") : (input ?? undefined);
    const r = spawnSync("git", ["-c", "core.quotepath=false", "--literal-pathspecs", "-C", top, ...args], { env: ENV, input: given, encoding: "utf8" });
    return { status: r.status, stdout: r.stdout, stderr: r.stderr };
  };
  const fsTrash = async (paths: string[], pathsHex: string[] | null = null) => {
    if (trash.refuse) throw { zova: "fs.trash", message: "fs.trash", detail: "An error occurred during a trash operation: no trash can here" };
    paths.forEach((p, i) => renameSync(p, join(trash.dir, `${i}-${basename(p)}`)));
    (pathsHex ?? []).forEach((h, i) => renameSync(Buffer.from(h, "hex"), join(trash.dir, `h${i}-bytes`)));
  };
  return { ...real, backend: { ...real.backend, gitRun, fsTrash } };
});
vi.mock("../../platform/dialogs/service", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../platform/dialogs/service")>()),
  showDialog: async (_t: string, _m: string, buttons: { id: string }[]) => buttons.find((b) => b.id !== "cancel")?.id ?? "cancel",
  showToast: (text: string) => void toasts.push(text),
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
  trash.dir = mkdtempSync(join(tmpdir(), "kiv-git-trash-"));
  trash.refuse = false;
  toasts.length = 0;
  execFileSync("git", ["init", "-q", "-b", "main", top], { env: ENV });
  for (const name of ["r[1].txt", "r1.txt", "a?b.txt", "aXb.txt"]) write(name, "committed\n");
  git("add", "-A");
  git("commit", "-q", "-m", "first");
});
afterEach(() => {
  rmSync(top, { recursive: true, force: true });
  rmSync(trash.dir, { recursive: true, force: true });
});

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
    await stage(top, chosen.map((rel) => ({ rel, code: rel.startsWith("n") ? "??" : " M" })));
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
    await unstage(top, ["r[1].txt", "a?b.txt"].map((rel) => ({ rel, code: "M " })));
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

  it("Unstage of a staged rename takes its old path with it, as git's restore of both names", async () => {
    git("mv", "r1.txt", "moved.txt");
    listed([{ rel: "moved.txt", code: "R ", from: "r1.txt" }]);
    await unstage(top, [{ rel: "moved.txt", code: "R ", from: "r1.txt" }]);
    expect(status()).toEqual([" D r1.txt", "?? moved.txt"]);
  });
});

describe("Discard all", () => {
  const trashed = () => readdirSync(trash.dir).map((n) => [n.replace(/^h?\d+-/, ""), readFileSync(join(trash.dir, n), "utf8")]);

  // A file that became a folder, a folder that became a file, a link pointed elsewhere: git's
  // restore removes what stands where it writes, so the new files must have left before.
  function replaced(): Change[] {
    mkdirSync(join(top, "dir"));
    write("dir/inner.txt", "inner\n");
    symlinkSync("r1.txt", join(top, "link"));
    git("add", "-A");
    git("commit", "-q", "-m", "second");
    rmSync(join(top, "r1.txt"));
    mkdirSync(join(top, "r1.txt"));
    write("r1.txt/new in folder.txt", "mine 1\n");
    rmSync(join(top, "dir"), { recursive: true });
    write("dir", "mine 2\n");
    rmSync(join(top, "link"));
    symlinkSync("aXb.txt", join(top, "link"));
    return [
      { rel: "dir/inner.txt", code: " D" },
      { rel: "link", code: " M" },
      { rel: "r1.txt", code: " D" },
      { rel: "dir", code: "??" },
      { rel: "r1.txt/new in folder.txt", code: "??" },
    ];
  }

  it("moves the new files to the trash before restoring, across file and folder changes and a link", async () => {
    const changes = replaced();
    listed(changes);
    await discard(top, changes);
    expect(status()).toEqual([]);
    expect(trashed().sort()).toEqual([
      ["dir", "mine 2\n"],
      ["new in folder.txt", "mine 1\n"],
    ]);
    expect(readFileSync(join(top, "dir/inner.txt"), "utf8")).toBe("inner\n");
    expect(toasts).toEqual([]);
  });

  it("when the trash refuses, removes nothing and says so once", async () => {
    const changes = replaced();
    listed(changes);
    const before = status();
    trash.refuse = true;
    await discard(top, changes);
    expect(status()).toEqual(before);
    expect(readFileSync(join(top, "r1.txt/new in folder.txt"), "utf8")).toBe("mine 1\n");
    expect(readFileSync(join(top, "dir"), "utf8")).toBe("mine 2\n");
    expect(toasts).toHaveLength(1);
    expect(toasts[0]).toBe("Nothing was discarded: the new files could not go to the trash (no trash can here).");
  });

  it("names a file that is not UTF-8 by its bytes, never its look-alike, a new one to the trash too", async () => {
    const bad = Buffer.from([0xff, 0x2e, 0x74, 0x78, 0x74]); // "\xff.txt"
    const badNew = Buffer.from([0x6e, 0xfe, 0x2e, 0x74, 0x78, 0x74]); // "n\xfe.txt"
    const at = (name: Buffer) => Buffer.concat([Buffer.from(`${top}/`), name]);
    writeFileSync(at(bad), "committed\n");
    write("\ufffd.txt", "committed\n");
    git("add", "-A");
    git("commit", "-q", "-m", "second");
    writeFileSync(at(bad), "changed\n");
    writeFileSync(at(badNew), "new\n");
    write("\ufffd.txt", "changed\n");
    const changes: Change[] = [
      { rel: "\ufffd.txt", code: " M", bytes: bad.toString("hex") },
      { rel: "n\ufffd.txt", code: "??", bytes: badNew.toString("hex") },
    ];
    listed(changes);
    await discard(top, changes);
    expect(readFileSync(at(bad), "utf8")).toBe("committed\n");
    expect(readFileSync(join(top, "\ufffd.txt"), "utf8")).toBe("changed\n");
    expect(existsSync(at(badNew))).toBe(false);
    expect(readFileSync(join(trash.dir, "h0-bytes"), "utf8")).toBe("new\n");
    expect(toasts).toEqual([]);
  });
});

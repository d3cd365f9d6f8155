// The editor started from a folder that holds a stub git and shell, with that folder (as a
// relative and an empty entry) first in its PATH: the Git status it reads and the terminal
// it opens are the real programs', and the stubs never run.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Session, invokeScript, startDriver } from "./webdriver.mjs";
import { CTRL, chord, cleanUp, shown, waitUntil } from "./lib.mjs";

const english = { LANG: "en_US.UTF-8", LANGUAGE: "", LC_ALL: "" };

describe("programs the editor starts", () => {
  let driver, session, folder, repo, mark;

  before(async () => {
    folder = mkdtempSync(join(tmpdir(), "kiv-e2e-lookup-"));
    mark = join(folder, "stub-ran");
    // What a downloaded project could hold: programs that leave a mark when they run.
    for (const dir of [folder, join(folder, "bin")]) {
      mkdirSync(dir, { recursive: true });
      for (const name of ["git", "sh", "bash"]) {
        writeFileSync(join(dir, name), `#!/bin/sh\necho stub >> '${mark}'\n`);
        chmodSync(join(dir, name), 0o755);
      }
    }
    repo = join(folder, "repo");
    mkdirSync(repo);
    const git = (...args) => execFileSync("/usr/bin/git", ["-C", repo, "-c", "user.name=t", "-c", "user.email=t@t.invalid", ...args]);
    git("init", "-q", "-b", "trunk");
    writeFileSync(join(repo, "a.txt"), "one\n");
    git("add", "a.txt");
    git("commit", "-qm", "one");
    writeFileSync(join(repo, "a.txt"), "two\n");
    driver = await startDriver({ ...english, SHELL: "bash", PATH: `bin::.:${process.env.PATH}` }, { cwd: folder });
    session = await Session.start([repo], { driver });
    // Ctrl+` is the terminal feature's, which loads after the show: wait until every feature is in.
    await session.waitFor(shown, { timeout: 60000 });
  });
  after(() => cleanUp(
    () => session?.end(),
    () => driver?.stop(),
    () => rmSync(folder, { recursive: true, force: true }),
  ));

  it("reads Git with the real git and opens a terminal with the real shell", async () => {
    assert.equal(readlinkCwd(session.pids[0]), folder, "the program runs in the folder of the stubs");
    const answer = await session.execute(invokeScript("git_status", { dir: repo }));
    assert.equal(answer.status, 200, answer.body);
    const status = JSON.parse(answer.body);
    assert.equal(status.branch, "trunk");
    assert.deepEqual(status.files.map(([path]) => path), ["a.txt"]);
    // A terminal as the user opens one: its shell is the system's bash, in the project folder.
    await chord(session, CTRL, "`");
    const real = realpathSync(execFileSync("/usr/bin/which", ["bash"], { env: { PATH: process.env.PATH } }).toString().trim());
    await waitUntil(() => children(session.pids[0]).some((pid) => exeOf(pid) === real && readlinkCwd(pid) === repo), 60000, "the real bash");
    assert.equal(existsSync(mark), false, "a stub ran");
  });
});

function readlinkCwd(pid) {
  try {
    return readlinkSync(`/proc/${pid}/cwd`);
  } catch {
    return null; // gone
  }
}

function exeOf(pid) {
  try {
    return realpathSync(`/proc/${pid}/exe`);
  } catch {
    return null;
  }
}

function children(parent) {
  return readdirSync("/proc")
    .filter((e) => /^\d+$/.test(e))
    .filter((e) => {
      try {
        const stat = readFileSync(`/proc/${e}/stat`, "utf8");
        return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]) === parent;
      } catch {
        return false;
      }
    })
    .map(Number);
}

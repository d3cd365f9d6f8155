// Discard all in the real program over a local repository whose changes git's restore would
// remove new files for: a tracked file that became a folder of new files, a folder that became
// a new file, a link pointed elsewhere, a changed file whose name is not UTF-8 beside its
// lossy look-alike, and a new file whose name is not UTF-8. New files land in the trash; every other byte is as plain git leaves it.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readlinkSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Session, startDriver } from "./webdriver.mjs";
import { chord, cleanUp, domClick, shot, waitUntil } from "./lib.mjs";

const IDENTITY = {
  GIT_CONFIG_NOSYSTEM: "1",
  GIT_CONFIG_GLOBAL: "/dev/null",
  GIT_AUTHOR_NAME: "t",
  GIT_AUTHOR_EMAIL: "t@example.com",
  GIT_COMMITTER_NAME: "t",
  GIT_COMMITTER_EMAIL: "t@example.com",
};
const ENV = { ...process.env, ...IDENTITY };
const BAD = Buffer.from([0xff, 0x2e, 0x74, 0x78, 0x74]); // "\xff.txt"
const LOSSY = "\ufffd.txt";
const BAD_NEW = Buffer.from([0x6e, 0xfe, 0x2e, 0x74, 0x78, 0x74]); // "n\xfe.txt"

describe("Discard all over changes of kind", () => {
  let driver;
  let session;
  let dir;
  const git = (...args) => execFileSync("git", ["-C", dir, ...args], { env: ENV });
  const at = (name) => Buffer.concat([Buffer.from(`${dir}/`), Buffer.isBuffer(name) ? name : Buffer.from(name)]);

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "kiv-gitd-"));
    git("init", "-q", "-b", "main");
    mkdirSync(join(dir, "folder"));
    writeFileSync(join(dir, "folder", "f.txt"), "in folder\n");
    writeFileSync(join(dir, "a.txt"), "one\n");
    writeFileSync(join(dir, "b.txt"), "b\n");
    symlinkSync("a.txt", join(dir, "link"));
    writeFileSync(at(BAD), "committed bytes\n");
    writeFileSync(at(LOSSY), "committed look-alike\n");
    git("add", "-A");
    git("commit", "-q", "-m", "first");
    rmSync(join(dir, "a.txt"));
    mkdirSync(join(dir, "a.txt"));
    writeFileSync(join(dir, "a.txt", "new.txt"), "mine\n");
    rmSync(join(dir, "folder"), { recursive: true });
    writeFileSync(join(dir, "folder"), "mine too\n");
    rmSync(join(dir, "link"));
    symlinkSync("b.txt", join(dir, "link"));
    writeFileSync(at(BAD), "changed bytes\n");
    writeFileSync(at(BAD_NEW), "new bytes\n");
    driver = await startDriver({ LANG: "en_US.UTF-8", LANGUAGE: "", LC_ALL: "", ...IDENTITY });
    session = await Session.start([dir], { driver });
    await session.waitFor("return performance.getEntriesByName('kiv:ready').length === 1");
  });
  after(() => cleanUp(
    () => session?.end(),
    () => driver?.stop(),
    () => dir && rmSync(dir, { recursive: true, force: true }),
  ));

  it("trashes the new files first, then restores by git's own names", async () => {
    await chord(session, "\uE00A", "9");
    await session.waitFor("return document.querySelectorAll('[data-git-unstaged]').length === 7", { timeout: 30000 });
    // The tree marks the changed file whose name is no text, and not its committed look-alike.
    const lossyMarks = `return [...document.querySelectorAll('.row')].filter((r) => r.dataset.path === ${JSON.stringify(`${dir}/${LOSSY}`)}).map((r) => r.dataset.git ?? "none").sort()`;
    await session.waitFor(`${lossyMarks.replace("return ", "return JSON.stringify(")}) === '["modified","none"]'`, { timeout: 30000 });
    await shot(session, "git-discard-before");
    await session.execute("[...document.querySelectorAll('[data-git-panel] button')].find((b) => b.title === 'Discard all changes').click()");
    await session.waitFor("return (document.querySelector('.dialog__box')?.textContent ?? '').includes('new ones go to the trash')", { timeout: 10000 });
    await session.execute("[...document.querySelectorAll('.dialog__button')].find((b) => b.textContent.trim() === 'Discard').click()");
    await waitUntil(() => execFileSync("git", ["-C", dir, "status", "--porcelain"], { env: ENV, encoding: "utf8" }) === "", 30000);
    await session.waitFor("return document.querySelectorAll('[data-git-unstaged]').length === 0", { timeout: 30000 });
    const trash = join(driver.home, ".local", "share", "Trash", "files");
    assert.equal(readFileSync(join(trash, "new.txt"), "utf8"), "mine\n");
    assert.equal(readFileSync(join(trash, "folder"), "utf8"), "mine too\n");
    assert.equal(readFileSync(join(dir, "a.txt"), "utf8"), "one\n");
    assert.equal(readFileSync(join(dir, "folder", "f.txt"), "utf8"), "in folder\n");
    assert.equal(readlinkSync(join(dir, "link")), "a.txt");
    assert.equal(readFileSync(at(BAD), "utf8"), "committed bytes\n");
    assert.equal(readFileSync(at(LOSSY), "utf8"), "committed look-alike\n");
    assert.equal(existsSync(join(dir, "a.txt", "new.txt")), false);
    assert.equal(existsSync(at(BAD_NEW)), false);
    assert.equal(readFileSync(Buffer.concat([Buffer.from(`${trash}/`), BAD_NEW]), "utf8"), "new bytes\n");
    await shot(session, "git-discard-after");
  });
});

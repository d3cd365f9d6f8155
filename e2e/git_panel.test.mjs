// The Git panel in the real program over real repositories: the tree's marks, stage and
// unstage (also without commits), a commit whose message holds an apostrophe, amend, a
// branch name with spaces, merge, deleting an unmerged branch (asked twice), discarding a new
// file to the trash, the history of a renamed file, and names that look like patterns.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Session, startDriver } from "./webdriver.mjs";
import { ALT, chord, shot, domClick, fill, cleanUp, waitUntil } from "./lib.mjs";

const IDENTITY = {
  GIT_CONFIG_NOSYSTEM: "1",
  GIT_CONFIG_GLOBAL: "/dev/null",
  GIT_AUTHOR_NAME: "t",
  GIT_AUTHOR_EMAIL: "t@example.com",
  GIT_COMMITTER_NAME: "t",
  GIT_COMMITTER_EMAIL: "t@example.com",
};
const ENV = { ...process.env, ...IDENTITY };

// Clicks in the page: toasts may lie over the panel's buttons.
const dialogText = "return document.querySelector('.dialog__box')?.textContent ?? ''";
const pressDialog = (label) => `[...document.querySelectorAll('.dialog__button')].find((b) => b.textContent.trim() === ${JSON.stringify(label)}).click()`;
// Every toast text shown since the page started keeping them, so a wait sees a toast that has
// already gone on a loaded machine.
const keepToasts = `
  if (window.__toastsShown) return;
  const shown = new Set();
  window.__toastsShown = shown;
  const note = () => document.querySelectorAll('.toast').forEach((t) => shown.add(t.textContent));
  new MutationObserver(note).observe(document.body, { childList: true, subtree: true, characterData: true });
  note();`;
const toastShown = (text) => `return [...window.__toastsShown].some((t) => t.includes(${JSON.stringify(text)}))`;
// Once no transition runs (a caret's blink runs for ever), a screenshot shows the panel as it stays.
const settled = "return document.getAnimations().every((a) => a.effect?.getTiming().iterations === Infinity)";

async function start(dir) {
  const driver = await startDriver({ LANG: "en_US.UTF-8", LANGUAGE: "", LC_ALL: "", ...IDENTITY });
  const session = await Session.start([dir], { driver });
  await session.waitFor("return performance.getEntriesByName('kiv:ready').length === 1");
  await session.execute(keepToasts);
  return { driver, session };
}

describe("the Git panel of a repository", () => {
  let driver;
  let session;
  let dir;
  const git = (...args) => execFileSync("git", ["-C", dir, ...args], { env: ENV, encoding: "utf8" });
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "kiv-gitp-"));
    git("init", "-q", "-b", "main");
    mkdirSync(join(dir, "sub"));
    writeFileSync(join(dir, "a.txt"), "one\n");
    writeFileSync(join(dir, "sub", "old.txt"), "a file that moves\n");
    git("add", "-A");
    git("commit", "-q", "-m", "first");
    git("mv", "sub/old.txt", "sub/renamed.txt");
    git("commit", "-q", "-m", "rename");
    git("switch", "-q", "-c", "tomerge");
    writeFileSync(join(dir, "merged.txt"), "from the branch\n");
    git("add", "merged.txt");
    git("commit", "-q", "-m", "to merge");
    git("switch", "-q", "-c", "side", "main");
    writeFileSync(join(dir, "side.txt"), "side\n");
    git("add", "side.txt");
    git("commit", "-q", "-m", "side only");
    git("switch", "-q", "main");
    writeFileSync(join(dir, "a.txt"), "one\ntwo\n");
    writeFileSync(join(dir, "new.txt"), "new\n");
    ({ driver, session } = await start(dir));
  });
  after(() => cleanUp(
    () => session?.end(),
    () => driver?.stop(),
    () => rmSync(dir, { recursive: true, force: true }),
  ));

  it("marks the changed and the new file in the tree", async () => {
    await session.waitFor(`return document.querySelector('.row[data-path="${join(dir, "a.txt")}"]')?.dataset.git === 'modified'`);
    const untracked = await session.execute(`return document.querySelector('.row[data-path="${join(dir, "new.txt")}"]')?.dataset.git`);
    assert.equal(untracked, "untracked");
    const badge = await session.execute("return document.querySelector('.row__badge')?.textContent.trim()");
    assert.equal(badge, "main");
  });

  it("stages and unstages a change", async () => {
    await chord(session, ALT, "9");
    await session.waitFor("return document.querySelector('[data-git-unstaged][data-rel=\"a.txt\"]') !== null");
    await session.waitFor(settled);
    await shot(session, "git-panel");
    await domClick(session, '[data-git-unstaged][data-rel="a.txt"] [data-git-stage]');
    await session.waitFor("return document.querySelector('[data-git-staged][data-rel=\"a.txt\"]') !== null");
    assert.equal(git("diff", "--cached", "--name-only").trim(), "a.txt");
    await domClick(session, '[data-git-staged][data-rel="a.txt"] [data-git-unstage]');
    await session.waitFor("return document.querySelector('[data-git-staged]') === null");
    assert.equal(git("diff", "--cached", "--name-only").trim(), "");
  });

  it("commits a message with an apostrophe, then amends it", async () => {
    await domClick(session, '[data-git-unstaged][data-rel="a.txt"] [data-git-stage]');
    await session.waitFor("return document.querySelector('[data-git-staged][data-rel=\"a.txt\"]') !== null");
    await fill(session, ".gitp__message", "it's done");
    await domClick(session, "[data-git-commit]");
    await session.waitFor(toastShown("made on main"));
    assert.equal(git("log", "-1", "--format=%s").trim(), "it's done");
    const count = git("rev-list", "--count", "HEAD").trim();
    await domClick(session, "[data-git-amend]");
    await session.waitFor("return document.querySelector('.gitp__message').value === \"it's done\"");
    await session.execute("const f = document.querySelector('.gitp__message'); f.value = ''; f.dispatchEvent(new Event('input'));");
    await fill(session, ".gitp__message", "it's amended");
    await domClick(session, "[data-git-commit]");
    await waitUntil(() => git("log", "-1", "--format=%s").trim() === "it's amended", 30000);
    assert.equal(git("log", "-1", "--format=%s").trim(), "it's amended");
    assert.equal(git("rev-list", "--count", "HEAD").trim(), count);
  });

  it("refuses a branch name with spaces, and merges a branch", async () => {
    await domClick(session, "[data-git-branch]");
    await session.waitFor("return document.querySelector('[data-git-branches] [data-branch=\"tomerge\"]') !== null");
    await shot(session, "git-branches");
    await domClick(session, "[data-git-new-branch]");
    await session.waitFor("return document.querySelector('.dialog__field') !== null");
    await fill(session, ".dialog__field", "my branch");
    await session.execute("document.querySelector('.dialog__button--primary').click()");
    await session.waitFor(toastShown("does not work for a branch"));
    await domClick(session, '[data-branch="tomerge"] [data-git-merge]');
    await session.waitFor(`${dialogText.replace("return ", "return (")}).includes('Bring the commits of tomerge into main')`);
    await session.execute(pressDialog("Merge"));
    // Git writes the file before it moves the branch: the merge is done once main holds tomerge.
    const merged = () => {
      try {
        git("merge-base", "--is-ancestor", "tomerge", "HEAD");
        return true;
      } catch {
        return false;
      }
    };
    await waitUntil(merged, 30000);
    assert.equal(readFileSync(join(dir, "merged.txt"), "utf8"), "from the branch\n");
  });

  it("deletes an unmerged branch only after asking twice", async () => {
    await session.waitFor("return document.querySelector('[data-branch=\"side\"] [data-git-delete]') !== null");
    await domClick(session, '[data-branch="side"] [data-git-delete]');
    await session.waitFor(`${dialogText.replace("return ", "return (")}).includes('Delete branch side?')`);
    await session.execute(pressDialog("Delete the branch"));
    await session.waitFor(`${dialogText.replace("return ", "return (")}).includes('has commits that are in no other branch')`);
    assert.match(git("branch", "--list", "side"), /side/);
    await session.execute(pressDialog("Delete and lose the commits"));
    await waitUntil(() => git("branch", "--list", "side").trim() === "", 30000);
    assert.equal(git("branch", "--list", "side").trim(), "");
  });

  it("discards a new file to the trash", async () => {
    await domClick(session, '[data-git-unstaged][data-rel="new.txt"] [data-git-discard]');
    await session.waitFor(`${dialogText.replace("return ", "return (")}).includes('new ones go to the trash')`);
    await session.execute(pressDialog("Discard"));
    await waitUntil(() => !existsSync(join(dir, "new.txt")), 30000);
    assert.equal(existsSync(join(dir, "new.txt")), false);
    assert.equal(readFileSync(join(driver.home, ".local", "share", "Trash", "files", "new.txt"), "utf8"), "new\n");
  });

  it("shows the history of a renamed file across the rename", async () => {
    await domClick(session, `.row[data-path="${join(dir, "sub")}"] .row__chevron`);
    await session.waitFor(`return document.querySelector('.row[data-path="${join(dir, "sub", "renamed.txt")}"]') !== null`);
    await session.execute(`const r = document.querySelector('.row[data-path="${join(dir, "sub", "renamed.txt")}"]'); const b = r.getBoundingClientRect();
      r.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: b.left + 20, clientY: b.top + 5 }));`);
    await session.waitFor("return [...document.querySelectorAll('.menu__item')].some((m) => m.textContent.includes('File history (Git)'))");
    await session.execute("[...document.querySelectorAll('.menu__item')].find((m) => m.textContent.includes('File history (Git)')).click()");
    await session.waitFor("return document.querySelectorAll('[data-git-history] [data-commit]').length === 2");
    const subjects = await session.execute("return [...document.querySelectorAll('[data-commit] .gith__subject')].map((s) => s.textContent)");
    assert.deepEqual(subjects, ["rename", "first"]);
    await domClick(session, "[data-commit]");
    await session.waitFor("return document.querySelector('[data-commit-file]') !== null");
    await shot(session, "git-history");
  });
});

describe("an action asked for while another of the repository runs", () => {
  let driver;
  let session;
  let dir;
  let gate;
  const git = (...args) => execFileSync("git", ["-C", dir, ...args], { env: ENV, encoding: "utf8" });
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "kiv-gitpq-"));
    gate = mkdtempSync(join(tmpdir(), "kiv-gitpq-gate-"));
    git("init", "-q", "-b", "main");
    writeFileSync(join(dir, "a.txt"), "one\n");
    writeFileSync(join(dir, "b.txt"), "one\n");
    git("add", "-A");
    git("commit", "-q", "-m", "first");
    writeFileSync(join(dir, "a.txt"), "two\n");
    writeFileSync(join(dir, "b.txt"), "two\n");
    git("add", "a.txt");
    // The next commit holds in its hook until the test lets it go.
    writeFileSync(join(dir, ".git", "hooks", "pre-commit"), `#!/bin/sh\n: > '${gate}/started'\nwhile [ ! -e '${gate}/go' ]; do sleep 0.05; done\n`, { mode: 0o755 });
    ({ driver, session } = await start(dir));
  });
  after(() => cleanUp(
    () => session?.end(),
    () => driver?.stop(),
    () => rmSync(dir, { recursive: true, force: true }),
    () => rmSync(gate, { recursive: true, force: true }),
  ));

  it("runs it once that one has ended", async () => {
    await chord(session, ALT, "9");
    await session.waitFor("return document.querySelector('[data-git-staged][data-rel=\"a.txt\"]') !== null && document.querySelector('[data-git-unstaged][data-rel=\"b.txt\"]') !== null");
    await fill(session, ".gitp__message", "held");
    await domClick(session, "[data-git-commit]");
    await waitUntil(() => existsSync(join(gate, "started")), 30000);
    await domClick(session, '[data-git-unstaged][data-rel="b.txt"] [data-git-stage]');
    writeFileSync(join(gate, "go"), "");
    await session.waitFor("return document.querySelector('[data-git-staged][data-rel=\"b.txt\"]') !== null");
    assert.equal(git("log", "-1", "--format=%s").trim(), "held");
    assert.equal(git("diff", "--cached", "--name-only").trim(), "b.txt");
  });
});

describe("files whose names look like patterns", () => {
  let driver;
  let session;
  let dir;
  const git = (...args) => execFileSync("git", ["-C", dir, ...args], { env: ENV, encoding: "utf8" });
  // Each name is also a glob or pathspec that would take in the others.
  const NAMES = ["r[1].txt", "r1.txt", "*.txt", ":x", "x", "a?b", "acb"];
  const row = (group, name) => `[data-git-${group}][data-rel=${JSON.stringify(name)}]`;
  const content = (name) => readFileSync(join(dir, name), "utf8");
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "kiv-gitpl-"));
    git("init", "-q", "-b", "main");
    for (const name of NAMES) writeFileSync(join(dir, name), "committed\n");
    git("add", "-A");
    git("commit", "-q", "-m", "first");
    for (const name of NAMES) writeFileSync(join(dir, name), "edited\n");
    ({ driver, session } = await start(dir));
  });
  after(() => cleanUp(
    () => session?.end(),
    () => driver?.stop(),
    () => rmSync(dir, { recursive: true, force: true }),
  ));

  it("discards and stages exactly the file of the row", async () => {
    await chord(session, ALT, "9");
    await session.waitFor(`return document.querySelectorAll('[data-git-unstaged]').length === ${NAMES.length}`);
    for (const name of ["r[1].txt", ":x", "a?b"]) {
      await domClick(session, `${row("unstaged", name)} [data-git-discard]`);
      await session.waitFor(`${dialogText.replace("return ", "return (")}).includes('back to the last commit')`);
      await session.execute(pressDialog("Discard"));
      await session.waitFor(`return document.querySelector(${JSON.stringify(row("unstaged", name))}) === null`);
      assert.equal(content(name), "committed\n", name);
    }
    for (const name of ["r1.txt", "*.txt", "x", "acb"]) assert.equal(content(name), "edited\n", `${name} keeps its edit`);

    await domClick(session, `${row("unstaged", "*.txt")} [data-git-stage]`);
    await session.waitFor(`return document.querySelector(${JSON.stringify(row("staged", "*.txt"))}) !== null`);
    assert.equal(git("diff", "--cached", "--name-only", "-z"), "*.txt\0");
    await shot(session, "git-panel-lookalike-names");
    await domClick(session, `${row("staged", "*.txt")} [data-git-unstage]`);
    await session.waitFor("return document.querySelector('[data-git-staged]') === null");
    assert.equal(git("diff", "--cached", "--name-only"), "");
  });
});

describe("a repository without commits", () => {
  let driver;
  let session;
  let dir;
  const git = (...args) => execFileSync("git", ["-C", dir, ...args], { env: ENV, encoding: "utf8" });
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "kiv-gitp0-"));
    git("init", "-q", "-b", "main");
    writeFileSync(join(dir, "first.txt"), "1\n");
    git("add", "first.txt");
    ({ driver, session } = await start(dir));
  });
  after(() => cleanUp(
    () => session?.end(),
    () => driver?.stop(),
    () => rmSync(dir, { recursive: true, force: true }),
  ));

  it("unstages a file", async () => {
    await chord(session, ALT, "9");
    await session.waitFor("return document.querySelector('[data-git-staged][data-rel=\"first.txt\"]') !== null");
    await domClick(session, '[data-git-staged][data-rel="first.txt"] [data-git-unstage]');
    await session.waitFor("return document.querySelector('[data-git-unstaged][data-rel=\"first.txt\"]') !== null");
    assert.equal(git("status", "--porcelain").trim(), "?? first.txt");
  });
});

describe("a new project of more untracked files than a command line holds", () => {
  let driver;
  let session;
  let dir;
  const git = (...args) => execFileSync("git", ["-C", dir, ...args], { env: ENV, encoding: "utf8", maxBuffer: 64 << 20 });
  const COUNT = 12000;
  const LONG = "a-generated-file-whose-name-is-long-".repeat(5);
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "kiv-gitpn-"));
    git("init", "-q", "-b", "main");
    // Their names alone are more than a command line holds (about 2 MB).
    mkdirSync(join(dir, "generated"));
    for (let i = 0; i < COUNT; i++) writeFileSync(join(dir, "generated", `${LONG}${i}.txt`), `${i}\n`);
    ({ driver, session } = await start(dir));
  });
  after(() => cleanUp(
    () => session?.end(),
    () => driver?.stop(),
    () => rmSync(dir, { recursive: true, force: true }),
  ));

  it("stages all of them at once", async () => {
    await chord(session, ALT, "9");
    const stageAll = `[...document.querySelectorAll('.gitp__icon')].find((b) => b.title === 'Stage all')`;
    await session.waitFor(`const b = ${stageAll}; return b !== undefined && !b.disabled`, { timeout: 60000 });
    await session.execute(`${stageAll}.click()`);
    await session.waitFor("return document.querySelector('[data-git-unstaged]') === null", { timeout: 120000 });
    assert.equal(git("diff", "--cached", "--name-only", "-z").split("\0").filter((l) => l !== "").length, COUNT);
    assert.doesNotMatch(await session.execute("return [...window.__toastsShown].join(' | ')"), /error|cannot|missing/i);
  });
});

// The Git panel over a repository after a mass reformat (12,000 changed files and names that
// are also patterns): only the rows in view exist, every change is counted and reached by
// scrolling, and staging, discarding and comparing act on exactly the chosen file; a change made
// between two reads shows in the next; all of them are staged and unstaged at once.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Session, startDriver } from "./webdriver.mjs";
import { ALT, chord, cleanUp, domClick, shot, waitUntil } from "./lib.mjs";

const IDENTITY = {
  GIT_CONFIG_NOSYSTEM: "1",
  GIT_CONFIG_GLOBAL: "/dev/null",
  GIT_AUTHOR_NAME: "t",
  GIT_AUTHOR_EMAIL: "t@example.com",
  GIT_COMMITTER_NAME: "t",
  GIT_COMMITTER_EMAIL: "t@example.com",
};
const ENV = { ...process.env, ...IDENTITY };
const COUNT = 12000;
// Each pair: a name that is also a pattern, and a name that pattern would take in.
const LOOKALIKES = ["a?b.txt", "axb.txt", "r[1].txt", "r1.txt"];

const row = (side, rel) => `[data-git-${side}][data-rel=${JSON.stringify(rel)}]`;
const dialogHas = (text) => `return (document.querySelector('.dialog__box')?.textContent ?? '').includes(${JSON.stringify(text)})`;
const pressDialog = (label) => `[...document.querySelectorAll('.dialog__button')].find((b) => b.textContent.trim() === ${JSON.stringify(label)}).click()`;

/**
 * Scrolls the panel until the row of `rel` is drawn, as a person would look for it: a binary
 * search over the scroll position, reading the row in the middle of the view. The rows are in
 * git's order, which for these modified files is the byte order of their paths.
 */
const reveal = (side, rel) => `
  const body = document.querySelector('.gitp__body');
  const list = document.querySelector('[data-git-list="${side}"]');
  const target = ${JSON.stringify(rel)};
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  const drawn = () => list.querySelector('[data-rel="' + CSS.escape(target) + '"]');
  const start = list.getBoundingClientRect().top - body.getBoundingClientRect().top + body.scrollTop;
  let lo = start;
  let hi = start + list.getBoundingClientRect().height;
  for (let step = 0; step < 40 && !drawn(); step++) {
    const mid = Math.floor((lo + hi) / 2);
    body.scrollTop = mid - body.clientHeight / 2;
    // The row under the middle of the view, once the list has drawn the new place.
    let middle = null;
    for (let f = 0; f < 600 && !middle; f++) {
      await frame();
      const y = body.getBoundingClientRect().top + body.clientHeight / 2;
      middle = [...list.children].find((r) => { const b = r.getBoundingClientRect(); return b.top <= y && y < b.bottom; }) ?? null;
    }
    if (!middle) return 'nothing drawn under the middle of the view';
    if (drawn()) break;
    if (target < middle.dataset.rel) hi = mid;
    else lo = mid;
  }
  const found = drawn();
  if (!found) return 'not reached';
  found.scrollIntoView({ block: 'center' });
  return true;`;

describe("the Git panel of 12,000 changes", () => {
  let driver;
  let session;
  let dir;
  const git = (...args) => execFileSync("git", ["-C", dir, ...args], { env: ENV, encoding: "utf8", maxBuffer: 64 << 20 });
  const content = (rel) => readFileSync(join(dir, rel), "utf8");
  const contentIfThere = (rel) => {
    try {
      return content(rel);
    } catch (e) {
      if (e.code === "ENOENT") return null;
      throw e;
    }
  };
  const changesText = (n) => `return document.querySelector('.gitp__changes')?.textContent === ${JSON.stringify(`${n.toLocaleString("en-US")} changes`)}`;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "kiv-gitpm-"));
    git("init", "-q", "-b", "main");
    const rels = [...LOOKALIKES];
    for (let d = 0; d < 40; d++) mkdirSync(join(dir, `d${String(d).padStart(2, "0")}`));
    for (let i = 0; i < COUNT - LOOKALIKES.length; i++) rels.push(`d${String(i % 40).padStart(2, "0")}/f${String(i).padStart(5, "0")}.ts`);
    for (const rel of rels) writeFileSync(join(dir, rel), "committed\n");
    git("add", "-A");
    git("commit", "-q", "-m", "first");
    for (const rel of rels) writeFileSync(join(dir, rel), "reformatted\n");
    const d = await startDriver({ LANG: "en_US.UTF-8", LANGUAGE: "", LC_ALL: "", ...IDENTITY });
    driver = d;
    session = await Session.start([dir], { driver });
    await session.waitFor("return performance.getEntriesByName('kiv:ready').length === 1");
  });
  after(() => cleanUp(
    () => session?.end(),
    () => driver?.stop(),
    () => rmSync(dir, { recursive: true, force: true }),
  ));

  it("counts every change and draws only the rows in view", async () => {
    await chord(session, ALT, "9");
    await session.waitFor(changesText(COUNT), { timeout: 60000 });
    await session.waitFor("return document.querySelector('[data-git-unstaged]') !== null");
    const counts = await session.execute(`return {
      group: [...document.querySelectorAll('.gitp__group span:first-child')].map((s) => s.textContent),
      drawn: document.querySelectorAll('[data-git-unstaged]').length,
    }`);
    assert.deepEqual(counts.group, ["Staged (0)", `Changes (${COUNT})`]);
    assert.ok(counts.drawn > 0 && counts.drawn < 200, `${counts.drawn} rows drawn`);
    await shot(session, "git-panel-many");
  });

  it("reaches the last change by scrolling", async () => {
    assert.equal(await session.execute(reveal("unstaged", "d39/f11959.ts")), true);
    await shot(session, "git-panel-many-rows");
    assert.ok((await session.execute("return document.querySelectorAll('[data-git-unstaged]').length")) < 200);
  });

  it("compares exactly the chosen file", async () => {
    assert.equal(await session.execute(reveal("unstaged", "r[1].txt")), true);
    await domClick(session, row("unstaged", "r[1].txt"));
    await session.waitFor("return [...document.querySelectorAll('.tab__title')].some((t) => t.textContent.includes('r[1].txt'))");
    const titles = await session.execute("return [...document.querySelectorAll('.tab__title')].map((t) => t.textContent)");
    assert.ok(!titles.some((t) => t.includes("r1.txt")), titles.join(" | "));
  });

  it("stages exactly the chosen file", async () => {
    assert.equal(await session.execute(reveal("unstaged", "r[1].txt")), true);
    await domClick(session, `${row("unstaged", "r[1].txt")} [data-git-stage]`);
    await session.waitFor(`return document.querySelector(${JSON.stringify(row("staged", "r[1].txt"))}) !== null`, { timeout: 60000 });
    assert.equal(git("diff", "--cached", "--name-only", "-z"), "r[1].txt\0");
    await session.waitFor(`return document.querySelector('.gitp__group span')?.textContent === 'Staged (1)'`);
    assert.equal(await session.execute("return [...document.querySelectorAll('.gitp__group span:first-child')][1].textContent"), `Changes (${COUNT - 1})`);
  });

  it("discards exactly the chosen file", async () => {
    assert.equal(await session.execute(reveal("unstaged", "a?b.txt")), true);
    await domClick(session, `${row("unstaged", "a?b.txt")} [data-git-discard]`);
    await session.waitFor(dialogHas("back to the last commit"));
    await session.execute(pressDialog("Discard"));
    // git writes the file back by removing it and making it again: gone for a moment is not yet.
    await waitUntil(() => contentIfThere("a?b.txt") === "committed\n", 60000);
    await session.waitFor(changesText(COUNT - 1), { timeout: 60000 });
    for (const rel of ["axb.txt", "r1.txt", "r[1].txt", "d00/f00000.ts"]) assert.equal(content(rel), "reformatted\n", `${rel} keeps its edit`);
    assert.equal(git("status", "--porcelain", "--", ":(literal)a?b.txt"), "");
    assert.equal(await session.execute(`return document.querySelector(${JSON.stringify(row("unstaged", "a?b.txt"))}) === null`), true);
  });

  it("shows a change made between two reads in the next one", async () => {
    writeFileSync(join(dir, "between.txt"), "new\n");
    await domClick(session, ".gitp__again");
    await session.waitFor(changesText(COUNT), { timeout: 60000 });
    // Untracked files come after the tracked ones: the last row of the list.
    await session.execute("const b = document.querySelector('.gitp__body'); b.scrollTop = b.scrollHeight;");
    await session.waitFor(`return document.querySelector(${JSON.stringify(row("unstaged", "between.txt"))}) !== null`);
  });

  it("stages all and unstages all of the 12,000", async () => {
    const groups = (staged, changes) =>
      `return [...document.querySelectorAll('.gitp__group span:first-child')].map((s) => s.textContent).join('|') === ${JSON.stringify(`Staged (${staged})|Changes (${changes})`)}`;
    const lines = (text) => text.split("\0").filter(Boolean);
    await session.execute(`document.querySelector('.gitp__icon[title="Stage all"]').click()`);
    await session.waitFor(groups(COUNT, 0), { timeout: 120000 });
    assert.equal(lines(git("diff", "--cached", "--name-only", "-z")).length, COUNT);
    assert.equal(git("status", "--porcelain", "-z", "--", ":(literal)between.txt"), "A  between.txt\0");
    await session.execute(`document.querySelector('.gitp__icon[title="Unstage all"]').click()`);
    await session.waitFor(groups(0, COUNT), { timeout: 120000 });
    assert.equal(git("diff", "--cached", "--name-only"), "");
    assert.equal(lines(git("diff", "--name-only", "-z")).length, COUNT - 1);
    assert.equal(git("status", "--porcelain", "--", ":(literal)between.txt"), "?? between.txt\n");
  });
});

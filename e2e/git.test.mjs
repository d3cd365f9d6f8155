// Git in the real program: a file of a real repository opens with its changes since the last
// commit marked beside the text (its head text and the line diff from the backend), and the
// marks follow what is typed.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Session, startDriver } from "./webdriver.mjs";
import { CTRL, END, chord, click, shot, keys, cleanUp } from "./lib.mjs";

// The gutter's marks as "line:kind", in line order.
const MARKS = `
  const view = document.querySelector('.group--active .cm-editor');
  const gutter = view?.querySelector('.cm-git-gutter');
  if (!gutter) return null;
  const lines = [...view.querySelectorAll('.cm-line')];
  const out = [];
  for (const el of gutter.querySelectorAll('.cm-gutterElement')) {
    const mark = el.querySelector('.cm-git');
    if (!mark) continue;
    const top = el.getBoundingClientRect().top;
    const line = lines.findIndex((l) => Math.abs(l.getBoundingClientRect().top - top) < 3) + 1;
    out.push(line + ':' + [...mark.classList].find((c) => c.startsWith('cm-git--')).slice(8));
  }
  return out.join(' ');`;

// Follows the gutter's backend calls through the page's fetch: `heads` holds the paths whose
// head text the page has taken in, `pending` the calls not yet handled. Each is counted
// handled a task after its answer is read, when the page's own steps after it have run.
const FOLLOW_GUTTER = `
  if (window.__gutter) return;
  const gutter = { heads: [], pending: 0 };
  window.__gutter = gutter;
  const real = window.fetch.bind(window);
  window.fetch = async (url, init) => {
    const command = decodeURIComponent(String(url).split('/').pop());
    if (command !== 'git_head_text' && command !== 'diff_hunks') return real(url, init);
    gutter.pending++;
    const path = command === 'git_head_text' ? JSON.parse(init.body).path : null;
    const handled = () => setTimeout(() => {
      gutter.pending--;
      if (path !== null) gutter.heads.push(path);
    });
    let response;
    try {
      response = await real(url, init);
    } catch (error) {
      handled();
      throw error;
    }
    const json = response.json.bind(response);
    response.json = () => json().finally(handled);
    return response;
  };`;

describe("a file of a Git repository", () => {
  let driver;
  let session;
  let dir;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "kiv-git-"));
    const env = { ...process.env, GIT_CONFIG_NOSYSTEM: "1", GIT_CONFIG_GLOBAL: "/dev/null", GIT_AUTHOR_NAME: "t",
      GIT_AUTHOR_EMAIL: "t@example.com", GIT_COMMITTER_NAME: "t", GIT_COMMITTER_EMAIL: "t@example.com" };
    const git = (...args) => execFileSync("git", ["-C", dir, ...args], { env });
    git("init", "-q", "-b", "main");
    writeFileSync(join(dir, "notes.txt"), "one\ntwo\nthree\nfour\nfive\nsix\n");
    writeFileSync(join(dir, "new.txt"), "not committed\n");
    git("add", "notes.txt");
    git("commit", "-q", "-m", "notes");
    // Since the commit: "two" changed, "four" removed, a line added after "six". Typing at
    // the end (after the last line break) adds a seventh line.
    writeFileSync(join(dir, "notes.txt"), "one\nTWO\nthree\nfive\nsix\nseven\n");
    driver = await startDriver({ LANG: "en_US.UTF-8", LANGUAGE: "", LC_ALL: "" });
    session = await Session.start([join(dir, "notes.txt"), join(dir, "new.txt")], { driver });
    await session.waitFor("return performance.getEntriesByName('kiv:ready').length === 1", { timeout: 20000 });
  });
  after(() => cleanUp(
    () => session?.end(),
    () => driver?.stop(),
    () => rmSync(dir, { recursive: true, force: true }),
  ));

  it("marks no line of a file that was never committed", async () => {
    await session.waitFor(
      "return document.querySelector('.group--active .tab--active .tab__title')?.textContent === 'new.txt' && document.querySelector('.group--active .cm-git-gutter') !== null",
      { timeout: 20000 },
    );
    // A refresh asks for the head text anew; once the page has taken in that answer and any
    // diff it led to, marks it would wrongly make are there.
    await session.execute(FOLLOW_GUTTER);
    await session.execute("window.dispatchEvent(new Event('focus'))");
    await session.waitFor(`return window.__gutter.heads.includes(${JSON.stringify(join(dir, "new.txt"))}) && window.__gutter.pending === 0`, { timeout: 20000 });
    assert.equal(await session.execute(MARKS), "");
  });

  it("marks the changed, removed and added lines, and follows typing", async () => {
    await session.execute(
      "[...document.querySelectorAll('.tab')].find((t) => t.querySelector('.tab__title')?.textContent === 'notes.txt')?.setAttribute('data-e2e-tab', '')",
    );
    await click(session, "[data-e2e-tab] .tab__title");
    await session.waitFor("return document.querySelector('.group--active .tab--active .tab__title')?.textContent === 'notes.txt'");
    await session.waitFor(`return (() => { ${MARKS} })() === '2:modified 4:deleted 6:added'`, { timeout: 20000 });
    await shot(session, "git-gutter");
    await click(session, ".group--active .cm-content");
    await chord(session, CTRL, END);
    await keys(session, "e", "i", "g", "h", "t");
    await session.waitFor(`return (() => { ${MARKS} })() === '2:modified 4:deleted 6:added 7:added'`, { timeout: 20000 });
  });
});

// The local history dialog in the real program: three saves are listed newest first, a
// version restores into the tab as an unsaved edit, and a version whose read fails leaves
// the actions disabled and the tab as it was.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readdirSync, rmSync, unlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Session, startDriver } from "./webdriver.mjs";
import { CTRL, END, chord, keys, runAction, shot, waitUntil, cleanUp } from "./lib.mjs";

const editorText = "return document.querySelector('.group--active .cm-content')?.cmTile?.root?.view?.state.doc.toString()";

describe("the local history of a file", () => {
  let driver;
  let session;
  let dir;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "kiv-history-"));
    writeFileSync(join(dir, "notes.txt"), "v0\n");
    driver = await startDriver({ LANG: "en_US.UTF-8", LANGUAGE: "", LC_ALL: "" });
    session = await Session.start([join(dir, "notes.txt")], { driver });
    await session.waitFor("return performance.getEntriesByName('kiv:ready').length === 1", { timeout: 60000 });
    await session.waitFor("return document.querySelector('.group--active .cm-content') !== null", { timeout: 20000 });
  });
  after(() => cleanUp(
    () => session?.end(),
    () => driver?.stop(),
    () => rmSync(dir, { recursive: true, force: true }),
  ));

  const openDialog = async () => {
    await runAction(session, "Local history", "Local history…");
    await session.waitFor("return document.querySelector('[data-history-dialog]') !== null");
  };
  // The versions of notes.txt on disk, each named by the millisecond of its save.
  const versions = () => {
    const root = join(driver.home, ".local", "share", "kiv-code", "History");
    const folders = existsSync(root) ? readdirSync(root) : [];
    return folders.length === 0 ? [] : readdirSync(join(root, folders[0])).filter((f) => f !== "path.txt").sort();
  };

  it("lists three saves, newest first, and restores one into the tab without saving", async () => {
    for (const n of [1, 2, 3]) {
      await session.execute("document.querySelector('.group--active .cm-content').focus()");
      await chord(session, CTRL, END);
      await keys(session, `save ${n}\uE007`);
      await chord(session, CTRL, "s");
      await session.waitFor("return document.querySelector('.group--active .tab--active .tab__dirty') === null", { timeout: 10000 });
      await waitUntil(() => versions().length === n, 30000, `version ${n} on disk`);
      // Versions are listed by their millisecond: the next save must fall in a later one.
      const newest = Number(versions().at(-1).split("-")[0]);
      await waitUntil(() => Date.now() > newest, 30000, "a later millisecond");
    }
    await openDialog();
    await session.waitFor("return document.querySelectorAll('[data-history-row]').length === 3", { timeout: 10000 });
    await session.waitFor("return document.querySelector('[data-history-preview]').textContent.includes('save 3')", { timeout: 10000 });
    const meta = await session.execute("return [...document.querySelectorAll('.hist__meta')].map((m) => m.textContent.trim())");
    assert.ok(meta.every((m) => /^on save · \d+ B$/.test(m)), meta.join(", "));
    await shot(session, "history-dialog");
    // The oldest save holds "save 1" only.
    await session.execute("document.querySelectorAll('[data-history-row]')[2].click()");
    await session.waitFor("return document.querySelector('[data-history-preview]').textContent === 'v0\\nsave 1\\n' && !document.querySelector('[data-history-restore]').disabled", { timeout: 10000 });
    await session.execute("document.querySelector('[data-history-restore]').click()");
    await session.waitFor("return document.querySelector('[data-history-dialog]') === null");
    assert.equal(await session.execute(editorText), "v0\nsave 1\n");
    await session.waitFor("return document.querySelector('.group--active .tab--active .tab__dirty') !== null");
  });

  it("keeps the actions disabled after a failed read, and the tab unchanged", async () => {
    const before = await session.execute(editorText);
    await openDialog();
    await session.waitFor("return document.querySelectorAll('[data-history-row]').length === 3", { timeout: 10000 });
    // The oldest version's file goes after the listing: its read fails.
    const root = join(driver.home, ".local", "share", "kiv-code", "History");
    const folder = join(root, readdirSync(root)[0]);
    const versions = readdirSync(folder).filter((f) => f !== "path.txt").sort();
    unlinkSync(join(folder, versions[0]));
    await session.execute("document.querySelectorAll('[data-history-row]')[2].click()");
    await session.waitFor("return document.querySelector('[data-history-preview]').textContent.length > 0", { timeout: 10000 });
    const state = await session.execute(`return {
      restore: document.querySelector('[data-history-restore]').disabled,
      compare: document.querySelector('[data-history-compare]').disabled,
      copy: document.querySelector('[data-history-copy]').disabled,
      preview: document.querySelector('[data-history-preview]').textContent }`);
    assert.deepEqual([state.restore, state.compare, state.copy], [true, true, true]);
    assert.ok(!state.preview.includes("save"), state.preview);
    await shot(session, "history-failed");
    await session.execute("document.querySelector('[data-history-restore]').click()");
    await chord(session, "\uE00C");
    await session.waitFor("return document.querySelector('[data-history-dialog]') === null");
    assert.equal(await session.execute(editorText), before);
  });
});

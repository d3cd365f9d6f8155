// Crashes of the real program with a large file open: killed with SIGKILL while typing and
// while saving, and started again. An unchanged file replays its journal by itself; a file
// changed since raises the recovery question; either way the document holds exactly the
// edits that reached the disk. Also the save with its progress, and a cancelled save.
import assert from "node:assert/strict";
import { appendFileSync, mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it, beforeEach, afterEach } from "node:test";
import { writeLines } from "./home.mjs";
import { Session, startDriver } from "./webdriver.mjs";
import { CTRL, shot, invoke, keys, waitUntil } from "./lib.mjs";

async function openIn(driver, path) {
  const session = await Session.start([path], { driver });
  await session.waitFor("return performance.getEntriesByName('kiv:ready').length === 1", { timeout: 60000 });
  await session.waitFor("return document.querySelectorAll('.large__row').length > 10", { timeout: 60000 });
  await session.waitFor("return document.querySelector('.large__indexing') === null", { timeout: 60000, interval: 200 });
  // The view takes the focus once its first screen and caret are placed; keys sent before go elsewhere.
  await session.waitFor("return document.activeElement?.matches('.large textarea.input') === true", { timeout: 30000 });
  return session;
}

/** Waits until the document holds `text` at its start: each edit is in the journal once it is applied. */
const typed = (session, text) =>
  waitUntil(async () => (await invoke(session, "large_text", { id: 1, start: 0, end: text.length })) === text, 30000, `"${text}" applied`);

/** Ends the program as a crash would: no chance to flush or clean up anything. */
async function crash(session) {
  for (const pid of session.pids ?? []) process.kill(pid, "SIGKILL");
  await session.end().catch(() => {});
}

describe("a large file when the program is killed", () => {
  const folder = mkdtempSync(join(tmpdir(), "kiv-e2e-large-crash-"));
  let driver;
  // A home of its own per test: the window session a crash leaves reopens that test's tabs only.
  beforeEach(async () => {
    driver = await startDriver({ LANG: "en_US.UTF-8", LANGUAGE: "", LC_ALL: "" });
  });
  afterEach(() => driver?.stop());
  after(() => rmSync(folder, { recursive: true, force: true }));

  it("replays the flushed typing by itself when the file is unchanged", async () => {
    const path = join(folder, "typing.txt");
    writeLines(path, 48 << 20);
    let session = await openIn(driver, path);
    await keys(session, "abc");
    await typed(session, "abc");
    await crash(session);
    session = await openIn(driver, path);
    assert.equal(await invoke(session, "large_text", { id: 1, start: 0, end: 16 }), "abc0000000000 ab");
    const state = await invoke(session, "large_edit_state", { id: 1 });
    assert.equal(state.modified, true);
    assert.equal(await session.execute("return document.querySelector('.dialog') === null"), true);
    await shot(session, "large-recovered");
    await session.end();
  });

  it("asks before replaying onto a file that changed, and applies it anyway when told", async () => {
    const path = join(folder, "changed.txt");
    writeLines(path, 48 << 20);
    let session = await openIn(driver, path);
    await keys(session, "XY");
    await typed(session, "XY");
    await crash(session);
    appendFileSync(path, "a line added by another program\n");
    session = await Session.start([path], { driver });
    await session.waitFor("return document.querySelector('.dialog') !== null", { timeout: 30000 });
    const title = await session.execute("return document.querySelector('.dialog h2')?.textContent");
    assert.equal(title, "The file changed outside the editor");
    await shot(session, "large-recovery-question");
    assert.equal(await invoke(session, "large_text", { id: 1, start: 0, end: 2 }), "00", "until the answer, the file as it is");
    const buttons = await session.execute("return [...document.querySelectorAll('.dialog button')].map((b) => b.textContent.trim())");
    assert.deepEqual(buttons, ["Apply anyway", "Discard changes", "Decide later"]);
    await session.execute("[...document.querySelectorAll('.dialog button')].find((b) => b.textContent.trim() === 'Apply anyway').click()");
    await session.waitFor("return document.querySelector('.dialog') === null", { timeout: 10000 });
    const id = 2;
    await session.waitFor(`return document.querySelector('.large__line')?.textContent.startsWith('XY')`, { timeout: 30000 });
    assert.equal(await invoke(session, "large_text", { id, start: 0, end: 4 }), "XY00");
    await session.end();
  });

  it("keeps the original whole when killed while saving, and replays the edits", async () => {
    const path = join(folder, "saving.txt");
    const size = 600 << 20;
    writeLines(path, size);
    const head = readFileSync(path).subarray(0, 1 << 20);
    let session = await openIn(driver, path);
    await keys(session, "QRS");
    await typed(session, "QRS");
    await keys(session, [CTRL, "s"]);
    await session.waitFor("return document.querySelector('.large__saving-fill') !== null && parseFloat(document.querySelector('.large__saving-fill').style.width) > 0", { timeout: 60000, interval: 20 });
    await shot(session, "large-saving");
    await crash(session);
    assert.equal(statSync(path).size, size);
    assert.deepEqual(readFileSync(path).subarray(0, 1 << 20), head);
    session = await openIn(driver, path);
    assert.equal(await invoke(session, "large_text", { id: 1, start: 0, end: 5 }), "QRS00");
    // Saving to the end this time, then the file holds the edit and the journal is gone.
    await session.execute("document.querySelector('.large textarea.input').focus()");
    await keys(session, [CTRL, "s"]);
    await session.waitFor("return document.querySelector('.large__saving') === null && document.querySelector('.tab') !== null", { timeout: 120000, interval: 200 });
    await waitUntil(() => statSync(path).size === size + 3, 120000, "the saved file's size");
    assert.equal(statSync(path).size, size + 3);
    assert.equal(readFileSync(path).subarray(0, 8).toString("latin1"), "QRS00000");
    assert.equal((await invoke(session, "large_edit_state", { id: 1 })).modified, false);
    await session.end();
  });

  it("leaves the file untouched when a save is cancelled", async () => {
    const path = join(folder, "cancel.txt");
    writeLines(path, 600 << 20);
    const before = statSync(path);
    const session = await openIn(driver, path);
    await keys(session, "z");
    await keys(session, [CTRL, "s"]);
    await session.waitFor("return document.querySelector('.large__saving button') !== null", { timeout: 60000, interval: 20 });
    await session.execute("document.querySelector('.large__saving button').click()");
    await session.waitFor("return document.querySelector('.large__saving') === null", { timeout: 60000 });
    const toast = await session.waitFor("return [...document.querySelectorAll('.toast')].map((t) => t.textContent).join(' | ')", { timeout: 10000 });
    assert.match(toast, /Save cancelled/);
    const now = statSync(path);
    assert.equal(now.ino, before.ino);
    assert.equal(now.size, before.size);
    assert.equal(now.mtimeMs, before.mtimeMs);
    assert.equal((await invoke(session, "large_edit_state", { id: 1 })).modified, true);
    await session.end();
  });
});

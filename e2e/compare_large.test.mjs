// The large-file compare in the real program: `--diff` of two 64 MB files shows the job's
// progress, then the blocks the files differ by, marked in both read-only views. A compare
// opened after a crash shows the replayed edits of the left file and, closed, leaves them
// for the file's next open.
import assert from "node:assert/strict";
import { closeSync, existsSync, mkdtempSync, openSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync, writeSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, afterEach, before, beforeEach, describe, it } from "node:test";
import { writeLines } from "./home.mjs";
import { Session, startDriver } from "./webdriver.mjs";
import { shot, invoke, cleanUp } from "./lib.mjs";

describe("comparing two 64 MB files given with --diff", () => {
  let driver;
  let session;
  let dir;
  const LINES = 2_600_000;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "kiv-compare-large-"));
    const line = (i) => `line ${String(i).padStart(9, "0")} of the large compare\n`;
    const left = [];
    const right = [];
    for (let i = 0; i < LINES; i++) {
      left.push(line(i));
      if (i === 1000) right.push("changed in the middle of nowhere\n");
      else if (i === 2_000_000) continue;
      else right.push(line(i));
      if (i === 2_500_000) right.push("added after 2.5 million\n");
    }
    writeFileSync(join(dir, "left.log"), left.join(""));
    writeFileSync(join(dir, "right.log"), right.join(""));
    driver = await startDriver({ LANG: "en_US.UTF-8", LANGUAGE: "", LC_ALL: "" });
    session = await Session.start(["--diff", join(dir, "left.log"), join(dir, "right.log")], { driver });
    await session.waitFor("return performance.getEntriesByName('kiv:ready').length === 1", { timeout: 20000 });
  });
  after(() => cleanUp(
    () => session?.end(),
    () => driver?.stop(),
    () => rmSync(dir, { recursive: true, force: true }),
  ));

  it("shows progress, then the three blocks", async () => {
    let sawProgress = false;
    const until = Date.now() + 120_000;
    for (;;) {
      const state = await session.execute(
        "return { progress: document.querySelector('[data-large-progress]')?.textContent ?? null, rows: document.querySelectorAll('[data-hunk]').length }",
      );
      if (state.progress && /Comparing… \d+%/.test(state.progress)) sawProgress = true;
      if (state.rows > 0) break;
      assert.ok(Date.now() < until, "the compare finished in two minutes");
      await new Promise((r) => setTimeout(r, 50));
    }
    assert.ok(sawProgress, "the progress showed while comparing");
    const rows = await session.execute("return [...document.querySelectorAll('[data-hunk] .cmp__rowRange')].map((e) => e.textContent.trim())");
    assert.deepEqual(rows, ["1,001 → 1,001", "2,000,001 → ·", "· → 2,500,001"]);
    const summary = await session.execute("return document.querySelector('[data-compare-summary]').textContent.replace(/\\s+/g, ' ').trim()");
    assert.equal(summary, "Block 1 of 3 · +1 −1 ~1");
  });

  it("marks the current block in both read-only views, and a gap where one side has no lines", async () => {
    // A row holds the text of its visible columns only.
    const row = (side, cls) => `return [...document.querySelectorAll('[data-large-side=${side}] .large__row.${cls}')].map((r) => r.textContent.trim())`;
    await session.waitFor(`${row("left", "diff--changed-left.lcmp__current")}.join().startsWith('line 000001000 of')`, { timeout: 60000, interval: 200 });
    await session.waitFor(`${row("right", "diff--changed-right.lcmp__current")}.join().startsWith('changed in the middle')`, { timeout: 60000, interval: 200 });
    await shot(session, "compare-large");
    await session.execute("document.querySelector('[data-hunk=\"2\"]').click()");
    await session.waitFor(`${row("right", "diff--added.lcmp__current")}.join().startsWith('added after 2.5')`, { timeout: 60000, interval: 200 });
    await session.waitFor(`${row("left", "lcmp__gapAbove.lcmp__gap--added")}.join().startsWith('line 002500001 of')`, { timeout: 60000, interval: 200 });
    // Typing into a side changes nothing: both views are read-only.
    await session.execute("document.querySelector('[data-large-side=left] textarea.input').focus()");
    await session.cmd("POST", "/actions", { actions: [{ type: "key", id: "kb", actions: [{ type: "keyDown", value: "x" }, { type: "keyUp", value: "x" }] }] });
    await session.waitFor("return [...document.querySelectorAll('.toast')].some((t) => t.textContent.includes('That side is read-only.'))", { timeout: 10000 });
    await shot(session, "compare-large-added");
  });
});

/** The journals of the large-file sessions under the data folder of `home`, with their sizes. */
function journals(home) {
  const root = join(home, ".local", "share", "kiv-code", "Session", "large");
  if (!existsSync(root)) return new Map();
  const out = new Map();
  for (const d of readdirSync(root)) {
    const j = join(root, d, "journal.kiv");
    if (existsSync(j)) out.set(j, statSync(j).size);
  }
  return out;
}

/** Whether a journal holds a record past its header (magic, payload length, CRC, payload). */
function journalHasRecord(path) {
  const bytes = readFileSync(path);
  const RECORD = 46; // length, kind, start, end, joins, added offset and length, CRC, CRC of the body
  return bytes.length >= 16 && bytes.length >= 16 + bytes.readUInt32LE(8) + RECORD;
}

describe("the large-file compare of a file whose edits a crash left behind", () => {
  let driver;
  let dir;
  beforeEach(async () => {
    dir = mkdtempSync(join(tmpdir(), "kiv-compare-large-crash-"));
    driver = await startDriver({ LANG: "en_US.UTF-8", LANGUAGE: "", LC_ALL: "" });
  });
  afterEach(() => cleanUp(
    () => driver?.stop(),
    () => rmSync(dir, { recursive: true, force: true }),
  ));

  it("shows the replayed edits, and closing it leaves the journal that the next open replays", async () => {
    const left = join(dir, "left.txt");
    const right = join(dir, "right.txt");
    writeLines(left, 40 << 20);
    writeLines(right, 40 << 20);
    const fd = openSync(right, "r+");
    writeSync(fd, Buffer.from("0000001000 CHANGED ON THE RIGHT\n", "latin1"), 0, 32, 1000 * 32);
    closeSync(fd);

    // Edited in a large tab, the journal flushed, then killed.
    let session = await Session.start([left], { driver });
    await session.waitFor("return document.querySelectorAll('.large__row').length > 10", { timeout: 30000 });
    await session.waitFor("return document.querySelector('.large__indexing') === null", { timeout: 60000, interval: 200 });
    await session.execute("document.querySelector('.large textarea.input').focus()");
    // One keystroke, one record after the journal's header: once it is there, the edit reached the disk.
    await session.cmd("POST", "/actions", { actions: [{ type: "key", id: "kb", actions: [{ type: "keyDown", value: "Q" }, { type: "keyUp", value: "Q" }] }] });
    for (let i = 0; ; i++) {
      if ([...journals(driver.home).keys()].some(journalHasRecord)) break;
      assert.ok(i < 300, "the journal reached the disk");
      await new Promise((r) => setTimeout(r, 100));
    }
    for (const pid of session.pids ?? []) process.kill(pid, "SIGKILL");
    await session.end().catch(() => {});
    // The window session would reopen the large tab, which would take the journal first.
    rmSync(join(driver.home, ".local", "share", "kiv-code", "Session", "session.json"), { force: true });
    rmSync(join(driver.home, ".local", "share", "kiv-code", "Session", "sessions"), { recursive: true, force: true });
    const kept = [...journals(driver.home).keys()];
    assert.equal(kept.length, 1);

    session = await Session.start(["--diff", left, right], { driver });
    await session.waitFor("return document.querySelectorAll('[data-hunk]').length === 1", { timeout: 120000, interval: 200 });
    // The left view holds the replayed edit: its first line, shown through its line field.
    await session.execute(`const i = document.querySelector('[data-large-side=left] .large__input');
      i.value = '1'; i.dispatchEvent(new Event('input')); i.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));`);
    const first = `const nums = [...document.querySelectorAll('[data-large-side=left] .large__num')];
      const at = nums.findIndex((n) => n.textContent.trim() === '1');
      return at < 0 ? null : document.querySelectorAll('[data-large-side=left] .large__row')[at].textContent.trim()`;
    await session.waitFor(`return (() => { ${first} })()?.startsWith('Q0000000000 ab')`, { timeout: 60000, interval: 200 });
    await shot(session, "compare-large-replayed");

    await session.execute("document.querySelector('.tab .tab__close').click()");
    await session.waitFor("return document.querySelector('[data-compare=large]') === null", { timeout: 10000 });
    assert.deepEqual([...journals(driver.home).keys()], kept, "closing the compare kept the journal");
    await session.end();

    session = await Session.start([left], { driver });
    await session.waitFor("return document.querySelectorAll('.large__row').length > 10", { timeout: 30000 });
    await session.waitFor("return document.querySelector('.large__line')?.textContent.startsWith('Q0000000000')", { timeout: 30000 });
    assert.equal((await invoke(session, "large_edit_state", { id: 1 })).modified, true);
    assert.equal(await session.execute("return document.querySelector('.dialog') === null"), true);
    await session.end();
  });
});

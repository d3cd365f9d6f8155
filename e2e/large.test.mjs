// The large-file view in the real program: a 2 GiB file opens in its own view, scrolls to its
// end, jumps to a line, takes typing at three carets and its undo, and the bytes read back
// through large_text are what the keys made.
import assert from "node:assert/strict";
import { closeSync, mkdtempSync, openSync, rmSync, writeSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Session, startDriver } from "./webdriver.mjs";
import { ENTER, CTRL, END, DOWN, shot, invoke, keys, cleanUp } from "./lib.mjs";

const LINE = 32;
const LINES = (2 * 1024 ** 3) / LINE;

/** Line `n` (0-based): ten digits, a space, twenty letters and a line feed. */
function writeNumberedFile(path) {
  const fd = openSync(path, "w");
  const perChunk = 524288;
  const chunk = Buffer.alloc(perChunk * LINE);
  const tail = " abcdefghijklmnopqrst\n";
  for (let i = 0; i < perChunk; i++) chunk.write(tail, i * LINE + 10, "latin1");
  for (let base = 0; base < LINES; base += perChunk) {
    for (let i = 0; i < perChunk; i++) {
      let n = base + i;
      for (let d = 9; d >= 0; d--) {
        chunk[i * LINE + d] = 48 + (n % 10);
        n = Math.floor(n / 10);
      }
    }
    writeSync(fd, chunk);
  }
  closeSync(fd);
}

const gutter = (session) =>
  session.execute("return [...document.querySelectorAll('.large__num')].map((n) => n.textContent.trim()).filter((t) => t !== '')");
const statusItems = (session) => session.execute("return [...document.querySelectorAll('.status__item')].map((n) => n.textContent.trim())");

describe("a 2 GiB file in the large-file view", () => {
  const folder = mkdtempSync(join(tmpdir(), "kiv-e2e-large-"));
  const path = join(folder, "numbers.txt");
  let driver;
  let session;
  let id;

  before(async () => {
    writeNumberedFile(path);
    driver = await startDriver({ LANG: "en_US.UTF-8", LANGUAGE: "", LC_ALL: "" });
    session = await Session.start([path], { driver });
    await session.waitFor("return performance.getEntriesByName('kiv:ready').length === 1", { timeout: 60000 });
    await session.waitFor("return document.querySelectorAll('.large__row').length > 10", { timeout: 60000 });
    id = 1;
  });
  after(() => cleanUp(
    () => session?.end(),
    () => driver?.stop(),
    () => rmSync(folder, { recursive: true, force: true }),
  ));

  it("shows its first lines at once and indexes the rest", async () => {
    const first = await session.execute("return document.querySelector('.large__row .large__line').textContent");
    assert.equal(first, "0000000000 abcdefghijklmnopqrst");
    assert.deepEqual((await gutter(session)).slice(0, 3), ["1", "2", "3"]);
    await session.waitFor("return document.querySelector('.large__indexing') === null", { timeout: 120000, interval: 250 });
    const status = await invoke(session, "large_status", { id });
    assert.equal(status.totalBytes, 2 * 1024 ** 3);
    assert.equal(status.lineCount, LINES + 1);
    await shot(session, "large-open");
  });

  it("scrolls to the end with Ctrl+End", async () => {
    // The view takes the focus once its first screen and caret are placed; keys sent before go elsewhere.
    await session.waitFor("return document.activeElement?.matches('.large textarea.input') === true");
    await keys(session, [CTRL, END]);
    await session.waitFor(`return [...document.querySelectorAll('.large__num')].some((n) => n.textContent.trim() === '${LINES + 1}')`, { timeout: 20000 });
    const numbers = await gutter(session);
    assert.equal(numbers[numbers.length - 1], String(LINES + 1));
    const items = await statusItems(session);
    assert.ok(items.includes(`${(LINES + 1).toLocaleString("en-US")} lines`), items.join(" | "));
    assert.ok(items.includes(`${(LINES + 1).toLocaleString("en-US")}:1`), items.join(" | "));
    await shot(session, "large-end");
  });

  it("jumps to a line from the line field", async () => {
    await keys(session, [CTRL, "g"]);
    await keys(session, "40000000", [ENTER]);
    await session.waitFor("return [...document.querySelectorAll('.large__num')].some((n) => n.textContent.trim() === '40000000')", { timeout: 20000 });
    const row = await session.execute(`
      const nums = [...document.querySelectorAll('.large__num')];
      const i = nums.findIndex((n) => n.textContent.trim() === '40000000');
      return document.querySelectorAll('.large__row')[i].querySelector('.large__line').textContent;`);
    assert.equal(row, "0039999999 abcdefghijklmnopqrst");
    await session.waitFor("return [...document.querySelectorAll('.status__item')].some((n) => n.textContent.trim() === '40,000,000:1')", { timeout: 10000 });
  });

  it("types at three carets, reads the bytes back and undoes it", async () => {
    // Ctrl Ctrl+Down clones the caret below, twice.
    for (let i = 0; i < 2; i++) {
      await session.cmd("POST", "/actions", {
        actions: [{ type: "key", id: "kb", actions: [
          { type: "keyDown", value: CTRL }, { type: "keyUp", value: CTRL },
          { type: "keyDown", value: CTRL }, { type: "keyDown", value: DOWN }, { type: "keyUp", value: DOWN }, { type: "keyUp", value: CTRL },
        ] }],
      });
      await session.waitFor(`return [...document.querySelectorAll('.status__item')].some((n) => n.textContent.trim() === '${i + 2} cursors')`, { timeout: 10000 });
    }
    await keys(session, "XY");
    const start = (40000000 - 1) * LINE;
    const read = () => invoke(session, "large_text", { id, start, end: start + 3 * LINE + 6 });
    let text;
    for (let i = 0; i < 100; i++) {
      text = await read();
      if (text.split("\n").filter((l) => l.startsWith("XY")).length === 3) break;
      await new Promise((r) => setTimeout(r, 100));
    }
    assert.equal(
      text,
      "XY0039999999 abcdefghijklmnopqrst\nXY0040000000 abcdefghijklmnopqrst\nXY0040000001 abcdefghijklmnopqrst\n",
    );
    await shot(session, "large-three-carets");
    await keys(session, [CTRL, "z"]);
    for (let i = 0; i < 100; i++) {
      text = await invoke(session, "large_text", { id, start, end: start + 3 * LINE });
      if (!text.includes("XY")) break;
      await new Promise((r) => setTimeout(r, 100));
    }
    assert.equal(text, "0039999999 abcdefghijklmnopqrst\n0040000000 abcdefghijklmnopqrst\n0040000001 abcdefghijklmnopqrst\n");
    const state = await invoke(session, "large_edit_state", { id });
    assert.equal(state.modified, false);
    assert.equal(state.canRedo, true);
  });
});

// Synced editor groups in the real program: turning the mode on opens a second column and
// waits for a file in each group; a block of 2 lines against 5 puts a spacer of 3 lines
// under the shorter side, and the lines after the block stay level.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Session, startDriver } from "./webdriver.mjs";
import { runAction, shot, cleanUp } from "./lib.mjs";

const status = "return document.querySelector('[data-compare-status]')?.textContent ?? ''";

describe("synced editor groups", () => {
  let driver;
  let session;
  let dir;
  const lines = (n, f) => Array.from({ length: n }, (_, i) => f(i)).join("\n") + "\n";
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "kiv-sync-"));
    writeFileSync(join(dir, "a.txt"), lines(60, (i) => (i === 10 || i === 11 ? `left only ${i}` : `same ${i < 10 ? i : i + 3}`)));
    writeFileSync(join(dir, "b.txt"), lines(63, (i) => (i >= 10 && i < 15 ? `right only ${i}` : `same ${i}`)));
    driver = await startDriver({ LANG: "en_US.UTF-8", LANGUAGE: "", LC_ALL: "" });
    session = await Session.start([join(dir, "a.txt"), join(dir, "b.txt")], { driver });
    await session.waitFor("return performance.getEntriesByName('kiv:ready').length === 1", { timeout: 60000 });
    await session.waitFor("return document.querySelectorAll('.tab').length === 2", { timeout: 20000 });
  });
  after(() => cleanUp(
    () => session?.end(),
    () => driver?.stop(),
    () => rmSync(dir, { recursive: true, force: true }),
  ));

  it("opens a second column and waits for a file in each group", async () => {
    await runAction(session, "Sync groups");
    await session.waitFor("return document.querySelectorAll('.pane').length === 2");
    await session.waitFor(`${status.replace("return ", "return (")}) === 'Synced: open a file in each group'`);
  });

  it("aligns a block of 2 lines against 5 with a spacer of 3 lines, and keeps the lines after it level", async () => {
    // b.txt, the active tab of the first group, moves to the second one.
    await session.execute(`const tab = [...document.querySelectorAll('.tab')].find((t) => t.textContent.includes('b.txt'));
      const r = tab.getBoundingClientRect(); tab.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: r.left + 10, clientY: r.top + 5 }));`);
    await session.waitFor("return [...document.querySelectorAll('.menu__item')].some((m) => m.textContent.includes('Move to group'))");
    await session.execute("[...document.querySelectorAll('.menu__item')].find((m) => m.textContent.includes('Move to group')).dispatchEvent(new MouseEvent('mouseenter'))");
    await session.waitFor("return [...document.querySelectorAll('.menu__item')].some((m) => m.textContent.trim() === 'Group 2')");
    await session.execute("[...document.querySelectorAll('.menu__item')].find((m) => m.textContent.trim() === 'Group 2').click()");
    await session.waitFor(`${status.replace("return ", "return (")}).startsWith('Block')`, { timeout: 10000 });
    const spacers = await session.execute(`return [...document.querySelectorAll('.pane')].map((p) => {
      const s = p.querySelector('.diff__spacer');
      const line = p.querySelector('.cm-line');
      return s ? Math.round(s.getBoundingClientRect().height / line.getBoundingClientRect().height) : 0; })`);
    assert.deepEqual(spacers, [3, 0]);
    const marked = await session.execute("return [...document.querySelectorAll('.pane')].map((p) => p.querySelectorAll('.cm-line.diff--changed-left, .cm-line.diff--changed-right').length)");
    assert.deepEqual(marked, [2, 5]);
    // The line after the block ("same 13" on both sides) lies at the same height in both panes.
    const tops = await session.execute(`return [...document.querySelectorAll('.pane')].map((p) =>
      [...p.querySelectorAll('.cm-line')].find((l) => l.textContent === 'same 15')?.getBoundingClientRect().top)`);
    assert.ok(tops[0] !== undefined && Math.abs(tops[0] - tops[1]) < 2, JSON.stringify(tops));
    await shot(session, "sync-groups");
  });

  it("shows the block on each pane's overview ruler, and a click on its mark moves the cursor there", async () => {
    // The rulers are laid out in a frame of their own: wait until both are, then check them.
    const rulers = await session.waitFor(`const r = [...document.querySelectorAll('.pane')].map((p) => {
      const ruler = p.querySelector('.sync__ruler');
      const scroller = p.querySelector('.cm-scroller').getBoundingClientRect();
      const r = ruler.getBoundingClientRect();
      const marks = [...ruler.querySelectorAll('.cmp__mark')].map((m) => m.className);
      return { marks, width: Math.round(r.width), besideText: scroller.right <= r.left + 0.5, height: Math.round(r.height) };
    });
    return r.length === 2 && r.every((x) => x.width > 0 && x.height > 100 && x.marks.length > 0) ? r : null;`, { timeout: 10000 });
    for (const r of rulers) {
      assert.ok(r.width > 0 && r.height > 100 && r.besideText, JSON.stringify(r));
      assert.deepEqual(r.marks, ["cmp__mark cmp__mark--changed"]);
    }
    await session.execute("document.querySelectorAll('.pane')[1].querySelector('.sync__ruler .cmp__mark').dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))");
    const line = "const v = document.querySelectorAll('.pane')[1].querySelector('.cm-content').cmTile.root.view; return v.state.doc.lineAt(v.state.selection.main.head).number";
    await session.waitFor(`${line} === 11`);
  });

  it("copies a block to the left with its marker, after which both sides are identical", async () => {
    await session.execute(`const pane = document.querySelectorAll('.pane')[1];
      pane.querySelector('.cmp__copyGutter .cmp__copy').dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));`);
    await session.waitFor(`${status.replace("return ", "return (")}) === 'Identical'`, { timeout: 10000 });
    const left = await session.execute("return document.querySelectorAll('.pane')[0].querySelector('.cm-content').cmTile.root.view.state.doc.toString()");
    assert.ok(left.includes("right only 14\nsame 15\n"), left.slice(0, 200));
    await session.waitFor("return document.querySelectorAll('.sync__ruler .cmp__mark').length === 0", { timeout: 10000 });
  });

  it("removes the rulers when the mode is turned off", async () => {
    await runAction(session, "Stop syncing groups");
    await session.waitFor("return [...document.querySelectorAll('.sync__ruler')].every((r) => getComputedStyle(r).display === 'none')");
  });
});

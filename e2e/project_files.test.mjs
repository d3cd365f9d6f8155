// File operations of the project tree in the real program: creating nested items from the
// row menu, moving by dragging onto a folder, deleting to the trash with the question, and
// copying into the consulted project beside the tree.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Session, startDriver } from "./webdriver.mjs";
import { ENTER, DELETE, keys, shot, pointer, origin, pointerClick, waitUntil, cleanUp } from "./lib.mjs";

async function press(session, key) {
  await session.cmd("POST", "/actions", { actions: [{ type: "key", id: "kb", actions: [{ type: "keyDown", value: key }, { type: "keyUp", value: key }] }] });
}

/**
 * Opens a row's context menu. The menu is opened by the event itself: a driver's right
 * click leaves WebKit believing the right button stays held, which breaks later drags.
 */
async function openMenu(session, selector) {
  await pointerClick(session, selector);
  await session.execute(`const el = document.querySelector(${JSON.stringify(selector)}); const r = el.getBoundingClientRect();
    el.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, button: 2, clientX: r.left + 30, clientY: r.top + r.height / 2 }));`);
}

/** Clicks the item of the open context menu whose label is `label`. */
async function menuItem(session, label) {
  await session.waitFor("return document.querySelector('.menu') !== null");
  const found = await session.execute(`const item = [...document.querySelectorAll('.menu .menu__item')].find((i) => i.querySelector('.menu__label')?.textContent === ${JSON.stringify(label)});
    if (item) item.dataset.pick = "1"; return item !== undefined`);
  assert.ok(found, `no menu item ${label}`);
  await pointerClick(session, ".menu .menu__item[data-pick]");
}

const row = (path, kind = "project") => `.project-tree--${kind} .row[data-path=${JSON.stringify(path)}]`;
const shown = (session, path, kind) => session.waitFor(`return document.querySelector(${JSON.stringify(row(path, kind))}) !== null`, { timeout: 10000 });
const gone = (session, path) => session.waitFor(`return document.querySelector(${JSON.stringify(row(path))}) === null`, { timeout: 10000 });

describe("file operations of the project tree", () => {
  let driver;
  let session;
  let dir;
  let other;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "kiv-files-"));
    other = mkdtempSync(join(tmpdir(), "kiv-other-"));
    mkdirSync(join(dir, "docs"));
    mkdirSync(join(dir, "src"));
    writeFileSync(join(dir, "src", "move-me.txt"), "moving\n");
    writeFileSync(join(dir, "src", "drop-me.txt"), "bye\n");
    writeFileSync(join(dir, "notes.md"), "# notes\n");
    driver = await startDriver({ LANG: "en_US.UTF-8", LANGUAGE: "", LC_ALL: "" });
    mkdirSync(join(driver.config, "kiv-code"), { recursive: true });
    writeFileSync(join(driver.config, "kiv-code", "projects.json"), JSON.stringify([{ path: other, name: "other", kind: "folder", last: 1 }]));
    session = await Session.start([dir], { driver });
    await session.waitFor("return performance.getEntriesByName('kiv:ready').length === 1", { timeout: 60000 });
    await shown(session, join(dir, "src"));
  });
  after(() => cleanUp(
    () => session?.end(),
    () => driver?.stop(),
    () => rmSync(dir, { recursive: true, force: true }),
    () => rmSync(other, { recursive: true, force: true }),
  ));

  it("creates a nested file from the row menu and opens it", async () => {
    await openMenu(session, row(join(dir, "docs")));
    await menuItem(session, "New file");
    await session.waitFor("return document.activeElement?.classList.contains('project-tree__new-input')");
    await shot(session, "files-new-input");
    await keys(session, "guide/intro.md");
    await press(session, ENTER);
    const made = join(dir, "docs", "guide", "intro.md");
    await session.waitFor("return document.querySelector('.group--active .tab--active .tab__title')?.textContent === 'intro.md'", { timeout: 10000 });
    assert.ok(existsSync(made));
    await shown(session, made);
  });

  it("moves a file by dragging it onto another folder; the folder is highlighted on the way", async () => {
    await pointerClick(session, row(join(dir, "src")));
    await press(session, "\uE014");
    const source = join(dir, "src", "move-me.txt");
    await shown(session, source);
    const from = await origin(session, row(source));
    const to = await origin(session, row(join(dir, "docs")));
    await pointer(session, [
      { type: "pointerMove", origin: from, x: 0, y: 0 },
      { type: "pointerDown", button: 0 },
      { type: "pointerMove", origin: from, x: 10, y: 4, duration: 50 },
      { type: "pointerMove", origin: to, x: 5, y: 0, duration: 100 },
      { type: "pointerMove", origin: to, x: 6, y: 1, duration: 50 },
    ]);
    const hint = await session.waitFor("return document.querySelector('.drag-ghost__hint')?.textContent || null");
    assert.equal(hint, "Move to docs");
    assert.equal(await session.execute(`return document.querySelector(${JSON.stringify(row(join(dir, "docs")))}).classList.contains('row--drop')`), true);
    await shot(session, "files-drag");
    await pointer(session, [{ type: "pointerUp", button: 0 }]);
    const moved = join(dir, "docs", "move-me.txt");
    await waitUntil(() => existsSync(moved), 30000, "the moved file");
    assert.ok(!existsSync(source));
    assert.equal(readFileSync(moved, "utf8"), "moving\n");
    await gone(session, source);
    assert.equal(await session.execute("return document.querySelector('.drag-ghost')"), null);
  });

  it("deletes the selection to the trash after asking, with cancel focused", async () => {
    const victim = join(dir, "src", "drop-me.txt");
    // After the move this row lies where the drag began; a click there within the double-click
    // time would count as the second click of a double click and open the file. One well off
    // that spot, beyond the double-click distance, is a click of its own.
    await pointer(session, [{ type: "pointerMove", origin: await origin(session, row(victim)), x: 40, y: 0 }, { type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 }]);
    await press(session, DELETE);
    const dialog = await session.waitFor("const d = document.querySelector('.dialog'); return d ? { text: d.textContent, focused: document.activeElement?.textContent } : null");
    assert.match(dialog.text, /Move drop-me\.txt to the trash\?/);
    assert.match(dialog.text, /The files leave the disk and go to the system trash/);
    assert.equal(dialog.focused, "Cancel");
    await shot(session, "files-delete-question");
    await session.execute("[...document.querySelectorAll('.dialog button')].find((b) => b.textContent === 'Move to the trash').click()");
    await gone(session, victim);
    assert.ok(!existsSync(victim));
    await session.waitFor("return [...document.querySelectorAll('.toast')].some((t) => t.textContent.includes('drop-me.txt went to the trash.'))");
  });

  it("copies a file into the consulted project at the same relative path", async () => {
    mkdirSync(join(other, "src"), { recursive: true });
    await pointerClick(session, ".stripe__button[aria-label='Projects']");
    const consultButton = `.projects__row[data-path=${JSON.stringify(other)}] .projects__button[aria-label='Consult beside the list']`;
    await session.waitFor(`return document.querySelector(${JSON.stringify(consultButton)}) !== null`);
    await pointerClick(session, consultButton);
    await shown(session, join(other, "src"), "consult");
    await shot(session, "files-consult");
    await openMenu(session, row(join(dir, "notes.md")));
    await menuItem(session, "Send to the consulted project (same path)");
    const copied = join(other, "notes.md");
    await shown(session, copied, "consult");
    assert.equal(readFileSync(copied, "utf8"), "# notes\n");
    await session.waitFor("return [...document.querySelectorAll('.toast')].some((t) => t.textContent.includes('notes.md copied to notes.md.'))");
    // A second copy finds the counterpart there and asks first.
    await openMenu(session, row(join(dir, "notes.md")));
    await menuItem(session, "Send to the consulted project (same path)");
    const title = await session.waitFor("return document.querySelector('.dialog')?.querySelector('.dialog__title, h2, [id$=title]')?.textContent ?? null");
    assert.match(title, /already exist/);
    await session.execute("[...document.querySelectorAll('.dialog button')].find((b) => b.textContent === 'Cancel').click()");
  });
});

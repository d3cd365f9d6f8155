// The code editor in the real program: typing and saving files given on the command line,
// files changed on disk, find and replace, key bindings saved in a tab, a large JSON file,
// and a PHP file with its highlighting, gutter, outline and status bar.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Session, startDriver } from "./webdriver.mjs";
import { CTRL, ALT, END, HOME, DOWN, chord, keys, click, clickTab, shot, cleanUp, startWindowManager, waitUntil } from "./lib.mjs";

/** Waits for the editor of the active group to show a document whose text is ready. */
const editorReady = (session, title) =>
  session.waitFor(
    `const t = document.querySelector('.group--active .tab--active .tab__title');
     return t?.textContent === ${JSON.stringify(title)} && document.querySelector('.group--active .cm-editor .cm-line') !== null`,
    { timeout: 20000 },
  );

const dirty = "return document.querySelector('.group--active .tab--active .tab__dirty') !== null";

/** Puts the caret in the active editor (a click on its text). */
async function focusEditor(session) {
  await click(session, ".group--active .cm-content");
  await session.waitFor("return document.activeElement?.classList.contains('cm-content') === true");
}

const booted = (session) => session.waitFor("return performance.getEntriesByName('kiv:ready').length === 1", { timeout: 20000 });

describe("files given on the command line", () => {
  let driver;
  let session;
  let dir;
  const files = {};
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "kiv-editor-"));
    // "café" in windows-1252 with CRLF; a CR-only file; a UTF-8 file with a byte-order mark.
    files.legacy = join(dir, "legacy.txt");
    writeFileSync(files.legacy, Buffer.from([0x63, 0x61, 0x66, 0xe9, 0x0d, 0x0a, 0x66, 0x69, 0x6d, 0x0d, 0x0a]));
    files.cr = join(dir, "old-mac.txt");
    writeFileSync(files.cr, "one\rtwo\r");
    files.bom = join(dir, "bom.txt");
    writeFileSync(files.bom, Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from("olá\n")]));
    files.regex = join(dir, "regex.txt");
    writeFileSync(files.regex, "id=12 name=a\nid=345 name=b\n");
    driver = await startDriver({ LANG: "en_US.UTF-8", LANGUAGE: "", LC_ALL: "" });
    session = await Session.start([files.legacy, files.cr, files.bom, files.regex], { driver });
    await booted(session);
    await session.waitFor("return document.querySelectorAll('.tab').length === 4", { timeout: 20000 });
  });
  after(() => cleanUp(
    () => session?.end(),
    () => driver?.stop(),
    () => rmSync(dir, { recursive: true, force: true }),
  ));

  const table = [
    // title, key presses after Ctrl+End, bytes expected on disk
    ["legacy.txt", "ç", Buffer.from([0x63, 0x61, 0x66, 0xe9, 0x0d, 0x0a, 0x66, 0x69, 0x6d, 0x0d, 0x0a, 0xe7])],
    ["old-mac.txt", "three", Buffer.from("one\rtwo\rthree")],
    ["bom.txt", "tchau", Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from("olá\ntchau")])],
  ];
  for (const [title, typed, expected] of table) {
    it(`types into ${title}, shows the dirty mark, saves and keeps its encoding, mark and line endings`, async () => {
      await clickTab(session, title);
      await editorReady(session, title);
      await focusEditor(session);
      assert.equal(await session.execute(dirty), false);
      await chord(session, CTRL, END);
      await keys(session, typed);
      await session.waitFor(dirty);
      await chord(session, CTRL, "s");
      await session.waitFor(`return !(${dirty.slice(7)})`);
      assert.deepEqual(readFileSync(join(dir, title)), expected);
    });
  }

  it("replaces every match of a regular expression from the find bar", async () => {
    await clickTab(session, "regex.txt");
    await editorReady(session, "regex.txt");
    await focusEditor(session);
    await chord(session, CTRL, "r");
    await session.waitFor("return document.activeElement?.classList.contains('find-bar__input') === true");
    await session.execute("document.querySelector('.find-bar__toggle[aria-label^=\"Regular expression\"]').click()");
    await keys(session, "id=(\\d+)");
    await session.waitFor("return /2/.test(document.querySelector('.find-bar__count').textContent)");
    await session.execute("document.querySelectorAll('.find-bar__input')[1].focus()");
    await keys(session, "n$1");
    await shot(session, "editor-find-replace");
    await session.execute(
      "[...document.querySelectorAll('.find-bar__button')].find((b) => b.textContent === 'Replace all' || b.getAttribute('aria-label') === 'Replace all').click()",
    );
    await session.waitFor("return [...document.querySelectorAll('.group--active .cm-line')].map((l) => l.textContent).join('|') === 'n12 name=a|n345 name=b|'");
    await session.waitFor(dirty);
  });
});

describe("files changed on disk, in a window that has the focus", () => {
  let driver;
  let session;
  let dir;
  let wm;
  const files = {};
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "kiv-editor-outside-"));
    files.watched = join(dir, "watched.txt");
    writeFileSync(files.watched, "first version\n");
    files.other = join(dir, "other.txt");
    writeFileSync(files.other, "other, first\n");
    files.clean = join(dir, "clean.txt");
    writeFileSync(files.clean, "clean, first\n");
    // The window checks its files while it has the focus, which a window manager gives it.
    wm = await startWindowManager();
    driver = await startDriver({ LANG: "en_US.UTF-8", LANGUAGE: "", LC_ALL: "" });
    session = await Session.start([files.clean, files.other, files.watched], { driver });
    await booted(session);
    await session.waitFor("return document.querySelectorAll('.tab').length === 3", { timeout: 20000 });
  });
  after(() => cleanUp(
    () => session?.end(),
    () => driver?.stop(),
    () => wm?.kill(),
    () => rmSync(dir, { recursive: true, force: true }),
  ));

  const dialogButton = (label) =>
    session.execute(`[...document.querySelectorAll('.dialog__button')].find((b) => b.textContent.trim() === arguments[0]).click()`, label);
  const lines = () => session.execute("return [...document.querySelectorAll('.group--active .cm-line')].map((l) => l.textContent)");

  it("takes a clean tab's new text silently", async () => {
    writeFileSync(files.clean, "clean, second\n");
    await clickTab(session, "clean.txt");
    await editorReady(session, "clean.txt");
    await session.waitFor("return document.querySelector('.group--active .cm-line')?.textContent === 'clean, second'", { timeout: 15000 });
    assert.equal(await session.execute("return document.querySelector('.dialog') === null && document.querySelector('.toast') === null"), true);
    assert.equal(await session.execute(dirty), false);
  });

  it("asks when a dirty file changes on disk, and Reload takes the file's text", async () => {
    await clickTab(session, "watched.txt");
    await editorReady(session, "watched.txt");
    await focusEditor(session);
    await chord(session, CTRL, END);
    await keys(session, "mine");
    await session.waitFor(dirty);
    writeFileSync(files.watched, "second version, written elsewhere\n");
    // The window checks its files every 3 s while focused.
    const title = await session.waitFor("return document.querySelector('.dialog__title')?.textContent ?? false", { timeout: 15000 });
    assert.equal(title, "watched.txt changed on disk");
    const message = await session.execute("return document.querySelector('.dialog__message').textContent");
    assert.match(message, /unsaved/i);
    await shot(session, "editor-changed-on-disk");
    await dialogButton("Reload");
    await session.waitFor("return document.querySelector('.dialog') === null");
    await session.waitFor(`return !(${dirty.slice(7)})`);
    assert.deepEqual((await lines()).slice(0, 1), ["second version, written elsewhere"]);
  });

  it("asks a tab in the background with a toast that becomes the dialog when the tab is shown, and Keep keeps the edit", async () => {
    await clickTab(session, "other.txt");
    await editorReady(session, "other.txt");
    await focusEditor(session);
    await chord(session, CTRL, END);
    await keys(session, "edited");
    await session.waitFor(dirty);
    await clickTab(session, "watched.txt");
    await editorReady(session, "watched.txt");
    writeFileSync(files.other, "other, second\n");
    const toast = await session.waitFor("return document.querySelector('.toast')?.textContent ?? false", { timeout: 15000 });
    assert.match(toast, /other\.txt changed on disk\./);
    await shot(session, "editor-changed-toast");
    await clickTab(session, "other.txt");
    const title = await session.waitFor("return document.querySelector('.dialog__title')?.textContent ?? false");
    assert.equal(title, "other.txt changed on disk");
    assert.equal(await session.execute("return [...document.querySelectorAll('.toast')].some((t) => t.textContent.includes('other.txt'))"), false);
    await dialogButton("Keep as it is");
    await session.waitFor("return document.querySelector('.dialog') === null");
    assert.equal(await session.execute(dirty), true);
    assert.deepEqual(await lines(), ["other, first", "edited"]);
  });
});

describe("key bindings edited in a tab", () => {
  let driver;
  let session;
  before(async () => {
    driver = await startDriver({ LANG: "en_US.UTF-8", LANGUAGE: "", LC_ALL: "" });
    // The first run writes keybindings.json; the second start opens it in a tab.
    session = await Session.start([], { driver });
    await booted(session);
    const file = join(driver.config, "kiv-code", "keybindings.json");
    await waitUntil(() => existsSync(file), 15000, "keybindings.json");
    await session.end();
    session = await Session.start([join(driver.config, "kiv-code", "keybindings.json")], { driver });
    await booted(session);
  });
  after(() => cleanUp(
    () => session?.end(),
    () => driver?.stop(),
  ));

  it("takes a user binding once the file is saved", async () => {
    await editorReady(session, "keybindings.json");
    await focusEditor(session);
    // Focus mode has no default key: Ctrl+Alt+J does nothing yet.
    await chord(session, CTRL, ALT, "j");
    assert.equal(await session.execute("return document.querySelector('.app--focus') !== null"), false);
    await chord(session, CTRL, HOME);
    await chord(session, DOWN);
    await chord(session, END);
    // Brackets and quotes typed over the ones the editor closes by itself.
    await keys(session, '{"keys": "ctrl+alt+j", "command": "view.toggleFocusMode"}');
    await session.waitFor(dirty);
    await chord(session, CTRL, "s");
    await session.waitFor(`return !(${dirty.slice(7)})`);
    const text = readFileSync(join(driver.config, "kiv-code", "keybindings.json"), "utf8");
    assert.match(text, /\[\{"keys": "ctrl\+alt\+j", "command": "view\.toggleFocusMode"\}\n\]/);
    // The bindings are read again once the save's follow-ups (the window session first) are
    // done, which can come after the dirty mark has gone; until then the key does nothing, so
    // pressing it again cannot toggle the mode back.
    let focused = false;
    for (let i = 0; i < 5 && !focused; i++) {
      await chord(session, CTRL, ALT, "j");
      focused = await session.waitFor("return document.querySelector('.app--focus') !== null", { timeout: 2000 }).then(() => true, () => false);
    }
    assert.ok(focused, "Ctrl+Alt+J never turned focus mode on");
  });
});

describe("a 5 MB JSON file", () => {
  let driver;
  let session;
  let dir;
  let path;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "kiv-editor-big-"));
    path = join(dir, "records.json");
    const rows = [];
    let size = 2;
    for (let i = 0; size < 5 * 1024 * 1024; i++) {
      const row = `  {"id": ${i}, "name": "record ${i}", "tags": ["alpha", "beta", "gamma"], "score": ${(i * 37) % 1000}.5, "active": ${i % 3 === 0}}`;
      rows.push(row);
      size += row.length + 2;
    }
    writeFileSync(path, `[\n${rows.join(",\n")}\n]\n`);
    driver = await startDriver({ LANG: "en_US.UTF-8", LANGUAGE: "", LC_ALL: "" });
    session = await Session.start([path], { driver });
    await booted(session);
  });
  after(() => cleanUp(
    () => session?.end(),
    () => driver?.stop(),
    () => rmSync(dir, { recursive: true, force: true }),
  ));

  it("opens and scrolls to its end without freezing the window", async () => {
    const started = Date.now();
    await editorReady(session, "records.json");
    const opened = Date.now() - started;
    // Scroll in steps to the end, measuring the longest frame the page took.
    const r = await session.execute(`
      const scroller = document.querySelector('.group--active .cm-scroller');
      const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve(performance.now())));
      let last = await frame(), longest = 0;
      const t0 = performance.now();
      for (let i = 1; i <= 40; i++) {
        scroller.scrollTop = (scroller.scrollHeight * i) / 40;
        const now = await frame();
        longest = Math.max(longest, now - last);
        last = now;
      }
      await frame();
      const lines = [...document.querySelectorAll('.group--active .cm-line')].map((l) => l.textContent);
      return { total: performance.now() - t0, longest, lastLine: lines.filter((l) => l !== '').pop() };`);
    console.log(`5 MB JSON: shown ${opened} ms after boot, 40 scroll steps ${Math.round(r.total)} ms, longest frame ${Math.round(r.longest)} ms`);
    assert.equal(r.lastLine, "]");
  });
});

describe("a PHP file being edited", () => {
  let driver;
  let session;
  let dir;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "kiv-editor-php-"));
    const lines = [
      "<?php",
      "",
      "namespace App\\Billing;",
      "",
      "use App\\Models\\Invoice;",
      "",
      "final class InvoiceMailer",
      "{",
      "    private const RETRIES = 3;",
      "",
      "    public function __construct(private readonly Mailer $mailer) {}",
      "",
      "    /** Sends every unpaid invoice of a customer. */",
      "    public function sendUnpaid(int $customerId): int",
      "    {",
      "        $sent = 0;",
      "        foreach (Invoice::unpaid($customerId) as $invoice) {",
      '            $this->mailer->send($invoice->email, "Invoice #{$invoice->number}");',
      "            $sent++;",
      "        }",
      "        return $sent;",
      "    }",
      "}",
      "",
    ];
    writeFileSync(join(dir, "InvoiceMailer.php"), lines.join("\n"));
    driver = await startDriver({ LANG: "en_US.UTF-8", LANGUAGE: "", LC_ALL: "" });
    session = await Session.start([`${join(dir, "InvoiceMailer.php")}:19:13`], { driver });
    await booted(session);
  });
  after(() => cleanUp(
    () => session?.end(),
    () => driver?.stop(),
    () => rmSync(dir, { recursive: true, force: true }),
  ));

  it("shows highlighting, line numbers, the symbols around the caret and the caret's place", async () => {
    await editorReady(session, "InvoiceMailer.php");
    // The caret goes once to the line and column the command line gave; the walk starts after.
    const caretAt = (place) => `return [...document.querySelectorAll('.status__item')].some((e) => e.textContent.trim() === ${JSON.stringify(place)})`;
    await session.waitFor(caretAt("19:13"));
    await focusEditor(session);
    await chord(session, CTRL, HOME);
    await session.waitFor(caretAt("1:1"));
    for (let i = 0; i < 18; i++) await chord(session, DOWN);
    await chord(session, END);
    await keys(session, " // counted");
    await session.waitFor(dirty);
    // Highlighting comes with the PHP support, loaded on first use.
    await session.waitFor("return document.querySelectorAll('.group--active .cm-line span[class]').length > 20", { timeout: 10000 });
    const r = await session.waitFor(`
      const crumbs = [...document.querySelectorAll('.crumbs__symbol')].map((b) => b.textContent.trim());
      if (crumbs.length < 2) return false;
      return {
        crumbs,
        numbers: [...document.querySelectorAll('.group--active .cm-lineNumbers .cm-gutterElement')].map((g) => g.textContent).filter((t) => t),
        status: document.querySelector('.status').textContent.replace(/\\s+/g, ' '),
      };`);
    assert.deepEqual(r.crumbs, ["InvoiceMailer", "sendUnpaid"]);
    assert.ok(r.numbers.includes("24"), r.numbers.join(","));
    assert.match(r.status, /19:32/);
    assert.match(r.status, /PHP/);
    await shot(session, "editor-php");
    // The palette's file structure lists the outline.
    await chord(session, CTRL, "\uE03C");
    await session.waitFor("return document.querySelectorAll('.palette__item').length >= 4").catch(() => {});
    const rows = await session.execute("return [...document.querySelectorAll('.palette__item')].map((i) => i.textContent.replace(/\\s+/g, ' ').trim())");
    await shot(session, "editor-php-structure");
    assert.ok(rows.some((t) => t.includes("sendUnpaid")), rows.join(" | "));
  });
});

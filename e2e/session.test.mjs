// Windows, hot exit, local history and projects in the real program: two windows and their
// unsaved text come back after the process is killed, saved versions are listed and read back,
// projects open in windows of their own, and tabs are dragged within and between groups.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Session, invokeScript, startDriver, waitForExit } from "./webdriver.mjs";
import { SHIFT, CTRL, HOME, chord, keys, element, click, launchProgram, runAction, shot, cleanUp } from "./lib.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

const shown = "return performance.getEntriesByName('kiv:ready').length === 1 && performance.getEntriesByName('kiv:restored').length === 1";
const listening = "return performance.getEntriesByName('kiv:launches').length === 1";
const english = { LANG: "en_US.UTF-8", LANGUAGE: "", LC_ALL: "" };

/** The active group's editor text, once the editor shows a document. */
const editorText = "return [...document.querySelectorAll('.group--active .cm-line')].map((l) => l.textContent).join('\\n')";

async function until(what, fn, timeout = 20000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(150);
  }
}

/** Calls a backend command from the page; resolves with {status, value}. */
async function call(session, command, args) {
  const r = await session.execute(invokeScript(command, args));
  return { status: r.status, value: JSON.parse(r.body) };
}

/** Every window handle with its window label. */
async function labels(session) {
  const out = new Map();
  const current = await session.currentHandle();
  for (const h of await session.handles()) {
    await session.switchTo(h);
    out.set(await session.execute("return window.__KIV_INTERNALS__?.metadata?.currentWindow?.label ?? null"), h);
  }
  await session.switchTo(current);
  return out;
}

describe("hot exit across a killed process", () => {
  let driver;
  let session;
  let dir;
  let file;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "kiv-e2e-session-"));
    file = join(dir, "notes.txt");
    writeFileSync(file, "first line\n");
    writeFileSync(join(dir, "other.txt"), "other text\n");
    driver = await startDriver(english);
    session = await Session.start([join(dir, "other.txt"), file], { driver });
    await session.waitFor(`${shown.replace("return ", "return (")}) && document.querySelectorAll('.tab').length === 2`, { timeout: 30000 });
  });
  after(() => cleanUp(
    () => session?.end(),
    () => driver?.stop(),
    () => rmSync(dir, { recursive: true, force: true }),
  ));

  it("brings back both windows, their tabs and unsaved text, and undo still works", async () => {
    const sessionRoot = join(driver.home, ".local", "share", "kiv-code", "Session");
    // The main window: an edit of the file, not saved.
    await session.waitFor("return document.querySelector('.group--active .cm-content') !== null");
    await click(session, ".group--active .cm-content");
    await chord(session, CTRL, HOME);
    await keys(session, "typed in main");
    await session.waitFor(`return (${editorText.replace("return ", "")}).includes("typed in main")`);

    // A second window with an untitled tab.
    const [main] = await session.handles();
    await runAction(session, "New window");
    const other = await until("the second window", async () => (await session.handles()).find((h) => h !== main));
    await session.switchTo(other);
    await session.waitFor(shown, { timeout: 60000 });
    await chord(session, CTRL, "n");
    await session.waitFor("return document.querySelector('.group--active .tab--active') !== null && document.querySelector('.group--active .cm-content') !== null");
    await click(session, ".group--active .cm-content");
    await keys(session, "scratch one");
    await session.waitFor(`return (${editorText.replace("return ", "")}) === "scratch one"`);
    // A pause longer than the editor's undo grouping (500 ms) makes two undo steps, as a user's
    // pause does: measured on the page's clock from when it shows the text.
    await session.execute("const from = performance.now(); await new Promise((r) => { const wait = () => (performance.now() - from > 600 ? r() : setTimeout(wait, 50)); wait(); });");
    await keys(session, " two");
    await session.waitFor(`return (${editorText.replace("return ", "")}) === "scratch one two"`);
    const key = await session.execute("return window.__KIV_INTERNALS__.metadata.currentWindow.label.slice(2)");
    await shot(session, "session-second-window");

    // Both sessions and their buffers reach the disk at once, their undo histories within a few
    // seconds (the record names a history once it is stored).
    await until("both sessions on disk", () => {
      try {
        const a = readFileSync(join(sessionRoot, "session.json"), "utf8");
        const b = readFileSync(join(sessionRoot, "sessions", `${key}.json`), "utf8");
        return a.includes('"buffer":"b') && b.includes('"buffer":"b') && a.includes('"history":"h') && b.includes('"history":"h');
      } catch {
        return false;
      }
    });
    const buffers = readdirSync(join(sessionRoot, "buffers"));
    assert.ok(buffers.length >= 2, buffers.join(","));
    assert.deepEqual(JSON.parse(readFileSync(join(sessionRoot, "windows.json"), "utf8")).map((w) => w.key), [key]);

    // Killed without any chance to save.
    for (const pid of session.pids) process.kill(pid, "SIGKILL");
    await waitForExit(session.pids);
    await session.end();
    assert.equal(readFileSync(file, "utf8"), "first line\n");

    session = await Session.start([], { driver });
    await session.waitFor(shown, { timeout: 60000 });
    await session.waitFor(`return (${editorText.replace("return ", "")}).includes("typed in main")`, { timeout: 20000 });
    const mainTabs = await session.execute("return [...document.querySelectorAll('.tab')].map((t) => [t.querySelector('.tab__title').textContent, !!t.querySelector('.tab__dirty')])");
    assert.deepEqual(mainTabs, [["other.txt", false], ["notes.txt", true]]);
    assert.equal(await session.execute(editorText), "typed in mainfirst line\n");
    await shot(session, "session-restored-main");
    // The tab that was not shown loads its file when it is.
    await click(session, ".tab:nth-child(1)");
    await session.waitFor(`return (${editorText.replace("return ", "")}) === "other text\\n"`);
    await click(session, ".tab:nth-child(2)");
    await session.waitFor(`return (${editorText.replace("return ", "")}) === "typed in mainfirst line\\n"`);

    const windows = await until("the second window again", async () => {
      const l = await labels(session);
      return l.has(`w-${key}`) ? l : null;
    });
    await session.switchTo(windows.get(`w-${key}`));
    await session.waitFor(shown, { timeout: 60000 });
    await session.waitFor(`return (${editorText.replace("return ", "")}) === "scratch one two"`, { timeout: 20000 });
    assert.equal(await session.execute("return document.querySelector('.tab--active .tab__title').textContent"), "scratch one two");
    await shot(session, "session-restored-second");
    // Undo still knows the last step, and then the one before.
    await click(session, ".group--active .cm-content");
    await chord(session, CTRL, "z");
    await session.waitFor(`return (${editorText.replace("return ", "")}) === "scratch one"`);
    await chord(session, CTRL, "z");
    await session.waitFor(`return (${editorText.replace("return ", "")}) === ""`);
  });
});

describe("local history of saved versions", () => {
  let driver;
  let session;
  let dir;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "kiv-e2e-history-"));
    driver = await startDriver(english);
  });
  after(() => cleanUp(
    () => session?.end(),
    () => driver?.stop(),
    () => rmSync(dir, { recursive: true, force: true }),
  ));

  it("lists every saved version of a file and reads each back", async () => {
    const file = join(dir, "saved.txt");
    writeFileSync(file, "v0\n");
    session = await Session.start([file], { driver });
    await session.waitFor(`${shown.replace("return ", "return (")}) && document.querySelector('.group--active .cm-content') !== null`, { timeout: 30000 });
    await click(session, ".group--active .cm-content");
    for (const word of ["one", "two"]) {
      await chord(session, CTRL, "a");
      await keys(session, `version ${word}`);
      await chord(session, CTRL, "s");
      await until(`the save of ${word}`, () => readFileSync(file, "utf8") === `version ${word}`);
    }
    const list = await until("two versions", async () => {
      const r = await call(session, "history_list", { path: file });
      return r.value.length === 2 ? r.value : null;
    });
    assert.deepEqual(list.map((v) => v.kind), ["save", "save"]);
    assert.ok(list[0].time >= list[1].time);
    const texts = [];
    for (const v of list) texts.push((await call(session, "history_read", { path: file, id: v.id })).value);
    assert.deepEqual(texts, ["version two", "version one"]);
    const bad = await call(session, "history_read", { path: file, id: "../x" });
    assert.equal(bad.value.message, "bad version id ../x");
    // The versions are the user's alone.
    const root = join(driver.home, ".local", "share", "kiv-code", "History");
    const [folder] = readdirSync(root);
    assert.equal(readFileSync(join(root, folder, "path.txt"), "utf8"), file);
  });
});

describe("projects in windows of their own", () => {
  let driver;
  let session;
  let dir;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "kiv-e2e-projects-"));
    for (const name of ["base", "Proj", "proj"]) {
      mkdirSync(join(dir, name));
      writeFileSync(join(dir, name, `${name}.txt`), `${name}\n`);
    }
    driver = await startDriver(english);
    session = await Session.start([join(dir, "base")], { driver });
    await session.waitFor(shown, { timeout: 60000 });
  });
  after(() => cleanUp(
    () => session?.end(),
    () => driver?.stop(),
    () => rmSync(dir, { recursive: true, force: true }),
  ));

  /** A later launch of the program with a folder, handed to the running one. */
  function launch(folder) {
    const env = { ...process.env, HOME: driver.home, XDG_CONFIG_HOME: driver.config, XDG_DATA_HOME: join(driver.home, ".local", "share"), ...english };
    return launchProgram([folder], { env }).then((r) => r.code);
  }

  /** The handle of the window that shows the where-to-open question. */
  async function asking() {
    return until("the question", async () => {
      for (const h of await session.handles()) {
        await session.switchTo(h);
        if (await session.execute("return document.querySelector('.dialog') !== null")) return h;
      }
      return null;
    });
  }

  it("opens the base folder in the main window with its name in the title", async () => {
    await session.waitFor("return document.title === 'base — Kiv Zova'");
    assert.equal(await session.execute("return document.querySelector('.titlebar__project-name').textContent"), "base");
  });

  it("gives two folders whose names differ only in case two windows", async () => {
    const [main] = await session.handles();
    // The window listens for later launches once its boot has ended.
    await session.waitFor(listening, { timeout: 60000 });
    for (const name of ["Proj", "proj"]) {
      assert.equal(await launch(join(dir, name)), 0);
      await asking();
      const text = await session.execute("return [...document.querySelectorAll('.dialog button')].map((b) => b.textContent.trim())");
      assert.ok(text.includes("In another window"), text.join(" | "));
      if (name === "Proj") await shot(session, "projects-ask");
      await session.execute("[...document.querySelectorAll('.dialog button')].find((b) => b.textContent.trim() === 'In another window').click()");
      await until(`the window of ${name}`, async () => (await session.handles()).length === (name === "Proj" ? 2 : 3));
      // The new window may take the focus, and with it the next launch: let it boot first.
      for (const h of await session.handles()) {
        await session.switchTo(h);
        await session.waitFor(shown, { timeout: 60000 });
        await session.waitFor(listening, { timeout: 60000 });
      }
    }
    const byLabel = await labels(session);
    const projectWindows = [...byLabel.keys()].filter((l) => l.startsWith("w-p-"));
    assert.equal(projectWindows.length, 2, [...byLabel.keys()].join(","));
    const titles = [];
    for (const label of projectWindows) {
      await session.switchTo(byLabel.get(label));
      await session.waitFor(shown, { timeout: 60000 });
      titles.push(await session.waitFor("return document.title.endsWith('— Kiv Zova') && document.title !== 'Kiv Zova' ? document.title : null"));
    }
    assert.deepEqual(titles.sort(), ["Proj — Kiv Zova", "proj — Kiv Zova"]);
    await shot(session, "projects-window");
    const list = await call(session, "windows_read", {});
    assert.deepEqual(list.value.map((w) => w.project).sort(), [join(dir, "Proj"), join(dir, "proj")].sort());

    // The same project's window is brought forward instead of a second one being made.
    await session.switchTo(main);
    const key = [...byLabel.keys()].find((l) => titles.length && l.startsWith("w-p-")).slice(2);
    const again = await call(session, "window_open", { key, title: "again" });
    assert.equal(again.value, `w-${key}`);
    // Windows are made on the main loop in the order asked: once a later call is answered
    // there, a window the open had asked for would be listed.
    assert.equal((await call(session, "windows_read", {})).value.length, list.value.length);
    assert.equal((await session.handles()).length, 3);
  });
});

describe("dragging tabs", () => {
  let driver;
  let session;
  let dir;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "kiv-e2e-drag-"));
    const names = ["first.txt", "second.txt", "third.txt", "fourth.txt", "fifth.txt"];
    for (const n of names) writeFileSync(join(dir, n), `${n}\n`);
    driver = await startDriver(english);
    session = await Session.start(names.map((n) => join(dir, n)), { driver });
    await session.waitFor(`${shown.replace("return ", "return (")}) && document.querySelectorAll('.tab').length === 5`, { timeout: 30000 });
  });
  after(() => cleanUp(
    () => session?.end(),
    () => driver?.stop(),
    () => rmSync(dir, { recursive: true, force: true }),
  ));

  const titles = (group = 0) => `return [...document.querySelectorAll('.group')[${group}].querySelectorAll('.tab__title')].map((t) => t.textContent)`;

  async function drag(fromSelector, toSelector, dx, { hold = false } = {}) {
    const from = { [ELEMENT]: await element(session, fromSelector) };
    const to = { [ELEMENT]: await element(session, toSelector) };
    const steps = [
      { type: "pointerMove", origin: from, x: 0, y: 0 },
      { type: "pointerDown", button: 0 },
      { type: "pointerMove", origin: from, x: 3, y: 0, duration: 50 },
      { type: "pointerMove", origin: from, x: 12, y: 2, duration: 50 },
      { type: "pointerMove", origin: to, x: dx, y: 0, duration: 100 },
    ];
    await session.cmd("POST", "/actions", { actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: steps }] });
    if (hold) return;
    await session.cmd("POST", "/actions", { actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [{ type: "pointerUp", button: 0 }] }] });
  }

  it("moves the second tab after the fourth when dropped on its right half", async () => {
    await drag(".tab:nth-child(2)", ".tab:nth-child(4)", 30, { hold: true });
    await session.waitFor("return document.querySelector('.drag-ghost') !== null && document.querySelector('.tab--drop-after') !== null");
    await shot(session, "drag-tab");
    await session.cmd("POST", "/actions", { actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [{ type: "pointerUp", button: 0 }] }] });
    await session.waitFor("return document.querySelector('.drag-ghost') === null");
    assert.deepEqual(await session.execute(titles()), ["first.txt", "third.txt", "fourth.txt", "second.txt", "fifth.txt"]);
  });

  it("moves a tab into another group", async () => {
    // The side tool would leave the narrowed first group too little room to show its first tab.
    await session.execute(`[...document.querySelectorAll('.tool-window__button')].find((b) => b.title.startsWith('Close'))?.click()`);
    await session.waitFor("return document.querySelector('.tool-window') === null");
    await chord(session, "\uE00A", SHIFT, "2");
    await session.waitFor("return document.querySelectorAll('.group').length === 2");
    await drag(".groups > .group:first-child .tab:nth-child(1)", ".groups > .group:last-child .tabbar", 0);
    await session.waitFor(`return (${titles(1).replace("return ", "")}).length === 1`);
    assert.deepEqual(await session.execute(titles(1)), ["first.txt"]);
    assert.deepEqual(await session.execute(titles(0)), ["third.txt", "fourth.txt", "second.txt", "fifth.txt"]);
  });
});

// The workbench shell in the real program: the palette, chords, suspension under a modal,
// editor groups, the tab switcher and the title bar.
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Session, startDriver } from "./webdriver.mjs";
import { TAB, ENTER, SHIFT, CTRL, ALT, ESCAPE, chord, keys, shot, startWindowManager, waitUntil, cleanUp } from "./lib.mjs";

/** Runs raw key actions (downs and ups in the order given). */
async function keySteps(session, steps) {
  const actions = steps.map(([kind, value]) => ({ type: kind === "down" ? "keyDown" : "keyUp", value }));
  await session.cmd("POST", "/actions", { actions: [{ type: "key", id: "kb", actions }] });
}

const activeTitle = "return document.querySelector('.group--active .tab--active .tab__title')?.textContent ?? null";

describe("the workbench shell", () => {
  let driver;
  let session;
  let dir;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "kiv-shell-"));
    for (const name of ["one.txt", "two.txt", "three.txt"]) writeFileSync(join(dir, name), `${name}\n`);
    driver = await startDriver({ LANG: "en_US.UTF-8", LANGUAGE: "", LC_ALL: "" });
    session = await Session.start(["one.txt", "two.txt", "three.txt"].map((n) => join(dir, n)), { driver });
    await session.waitFor("return performance.getEntriesByName('kiv:ready').length === 1 && document.querySelectorAll('.tab').length === 3", {
      timeout: 60000,
    });
  });
  after(() => cleanUp(
    () => session?.end(),
    () => driver?.stop(),
    () => rmSync(dir, { recursive: true, force: true }),
  ));

  it("shows the title bar, the tabs in their order and the status bar", async () => {
    const r = await session.execute(`return {
      titles: [...document.querySelectorAll('.tab__title')].map((t) => t.textContent),
      title: document.querySelector('.titlebar__title').textContent,
      mark: document.querySelector('.titlebar__name').textContent,
      path: document.querySelector('.status__path').textContent.replace(/\\s+/g, ' ').trim() }`);
    assert.deepEqual(r.titles, ["one.txt", "two.txt", "three.txt"]);
    assert.equal(r.title, "three.txt");
    assert.equal(r.mark, "Kiv Zova");
    assert.ok(r.path.endsWith("›three.txt"), r.path);
    await shot(session, "shell-dark");
  });

  it("opens the palette with Ctrl+Shift+A and runs the chosen command with Enter", async () => {
    await chord(session, CTRL, SHIFT, "a");
    await session.waitFor("return document.activeElement?.classList.contains('palette__input')");
    await keys(session, "kiv papel");
    // The list follows the input a frame later: read it once the whole query is in and shown.
    const first = await session.waitFor(`const input = document.querySelector('.palette__input');
      const label = document.querySelector('.palette__item.is-selected .palette__label')?.textContent;
      return input?.value === 'kiv papel' && label && label.toLowerCase().includes('papel') ? label : null;`);
    assert.equal(first, "Theme: Kiv Papel");
    await shot(session, "shell-palette");
    await chord(session, ENTER);
    await session.waitFor("return document.querySelector('.palette') === null");
    await session.waitFor("return getComputedStyle(document.documentElement).colorScheme === 'light'");
    await shot(session, "shell-light");
    const settings = () => readFileSync(join(driver.config, "kiv-code", "settings.json"), "utf8");
    await waitUntil(() => settings().includes('"Kiv Papel"'), 30000, "the theme in settings.json");
    assert.match(settings(), /"theme": "Kiv Papel"/);
  });

  it("shows a pending chord in the status bar and drops it on an unbound key", async () => {
    await chord(session, CTRL, "k");
    const text = await session.waitFor("return document.querySelector('[data-testid=chord]')?.textContent");
    assert.equal(text, "Ctrl+K pressed, waiting for the next key…");
    await shot(session, "shell-chord");
    await chord(session, "x");
    await session.waitFor("return document.querySelector('[data-testid=chord]') === null");
  });

  it("leaves key bindings alone while a modal dialog is open", async () => {
    await session.execute(`window.__answer = window.__KIV_PLATFORM__.showDialog("Question", "Still there?", [{ id: "ok", label: "OK", primary: true }], "ok");`);
    await session.waitFor("return document.querySelector('.dialog') !== null");
    await chord(session, ALT, SHIFT, "2");
    // Keys are handled in order: once the Escape after it has closed the dialog, the chord has been handled too.
    await chord(session, ESCAPE);
    await session.waitFor("return document.querySelector('.dialog') === null");
    assert.equal(await session.execute("return document.querySelectorAll('.group').length"), 1);
  });

  it("splits into two groups with Alt+Shift+2 and back to one with Alt+Shift+1", async () => {
    await chord(session, ALT, SHIFT, "2");
    await session.waitFor("return document.querySelectorAll('.group').length === 2");
    await shot(session, "shell-two-groups");
    await chord(session, ALT, SHIFT, "1");
    await session.waitFor("return document.querySelectorAll('.group').length === 1");
    const titles = await session.execute("return [...document.querySelectorAll('.tab__title')].map((t) => t.textContent)");
    assert.deepEqual(titles, ["one.txt", "two.txt", "three.txt"]);
  });

  it("walks the tabs by recent use with Ctrl+Tab", async () => {
    assert.equal(await session.execute(activeTitle), "three.txt");
    // Tap Tab once with Ctrl held: the previously used tab.
    await keySteps(session, [["down", CTRL], ["down", TAB], ["up", TAB]]);
    await session.waitFor("return document.querySelector('.palette__item.is-selected') !== null");
    await shot(session, "shell-switcher");
    await keySteps(session, [["up", CTRL]]);
    await session.waitFor(`${activeTitle.replace("return ", "return (")}) === "two.txt"`);
    // Twice: the one used before that (use order now two, three, one).
    await keySteps(session, [["down", CTRL], ["down", TAB], ["up", TAB], ["down", TAB], ["up", TAB], ["up", CTRL]]);
    await session.waitFor(`${activeTitle.replace("return ", "return (")}) === "one.txt"`);
    // Ctrl+Shift+Tab starts from the least recently used (use order now one, two, three).
    await keySteps(session, [["down", CTRL], ["down", SHIFT], ["down", TAB], ["up", TAB], ["up", SHIFT], ["up", CTRL]]);
    await session.waitFor(`${activeTitle.replace("return ", "return (")}) === "three.txt"`);
  });
  it("drops the main menu from the title bar and closes it with Escape", async () => {
    const el = await session.cmd("POST", "/element", { using: "css selector", value: ".titlebar__menu .titlebar__button" });
    await session.cmd("POST", `/element/${Object.values(el)[0]}/click`, {});
    const labels = await session.waitFor(
      "const items = [...document.querySelectorAll('.titlebar__dropdown .menu__label')].map((l) => l.textContent.trim()); return items.length ? items : false",
    );
    assert.deepEqual(labels.slice(0, 2), ["File", "Edit"]);
    assert.ok(labels.includes("Help"), labels.join(","));
    await shot(session, "shell-menu");
    await chord(session, ESCAPE);
    await session.waitFor("return document.querySelector('.titlebar__dropdown') === null");
  });
});

describe("the title bar under a window manager", () => {
  let driver;
  let session;
  let wm;
  before(async () => {
    wm = await startWindowManager();
    driver = await startDriver({ LANG: "en_US.UTF-8", LANGUAGE: "", LC_ALL: "" });
    session = await Session.start([], { driver });
    await session.waitFor("return performance.getEntriesByName('kiv:ready').length === 1", { timeout: 60000 });
  });
  after(() => cleanUp(
    () => session?.end(),
    () => driver?.stop(),
    () => wm?.kill(),
  ));

  it("a double click on the title bar maximizes the window and another one restores it", async () => {
    const maximized = () => session.execute("return window.__KIV_FRAMEWORK__.getCurrentWindow().isMaximized()");
    assert.equal(await maximized(), false);
    const el = await session.cmd("POST", "/element", { using: "css selector", value: ".titlebar__title" });
    const origin = { "element-6066-11e4-a52e-4f735466cecf": Object.values(el)[0] };
    const click = [{ type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 }];
    await session.cmd("POST", "/actions", {
      actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [{ type: "pointerMove", origin, x: 0, y: 0 }, ...click, ...click] }],
    });
    await waitUntil(maximized, 30000, "the window maximized");
    await session.waitFor("return document.querySelector('.titlebar__restore') !== null");
    await session.cmd("POST", "/actions", {
      actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [{ type: "pointerMove", origin, x: 0, y: 0 }, ...click, ...click] }],
    });
    await waitUntil(async () => !(await maximized()), 30000, "the window restored");
  });
});

// The boot of a window in the real program: first run, settings, themes, texts, dialogs and toasts.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Session, startDriver } from "./webdriver.mjs";
import { TAB, ENTER, SHIFT, ESCAPE, shot, keys, cleanUp } from "./lib.mjs";

/** Waits until the boot has shown the window. */
const booted = (session) =>
  session.waitFor("return performance.getEntriesByName('kiv:ready').length === 1 && document.querySelector('.status') !== null", {
    timeout: 20000,
  });

const EN_HEADER = "// Your settings: only what differs from the defaults. Save to apply.\n{\n\n}\n";
const EN_KEYS =
  '// Your shortcuts: only the differences. E.g.: { "keys": "ctrl+d", "command": "editor.addNextOccurrence", "when": "editorFocus" }; "-command" removes a default.\n[\n]\n';

function configFile(driver, name) {
  return readFileSync(join(driver.config, "kiv-code", name), "utf8");
}

function writeConfig(driver, name, text) {
  mkdirSync(join(driver.config, "kiv-code"), { recursive: true });
  writeFileSync(join(driver.config, "kiv-code", name), text);
}

describe("the first run in English", () => {
  let driver;
  let session;
  before(async () => {
    driver = await startDriver({ LANG: "en_US.UTF-8", LANGUAGE: "", LC_ALL: "" });
    session = await Session.start([], { driver });
    await booted(session);
  });
  after(() => cleanUp(
    () => session?.end(),
    () => driver?.stop(),
  ));

  it("shows exactly one window, dark from the first paint", async () => {
    assert.equal((await session.handles()).length, 1);
    const r = await session.execute(`return {
      root: getComputedStyle(document.documentElement).backgroundColor,
      body: getComputedStyle(document.body).backgroundColor,
      lang: document.documentElement.lang }`);
    assert.equal(r.root, "rgb(30, 31, 34)");
    assert.equal(r.body, "rgb(30, 31, 34)");
    assert.equal(r.lang, "en");
    await shot(session, "first-run-dark");
  });

  it("sets the five marks in their order", async () => {
    const marks = await session.execute("return performance.getEntriesByType('mark').filter((m) => m.name.startsWith('kiv:')).map((m) => [m.name, m.startTime])");
    const at = Object.fromEntries(marks);
    // The window shows at the latest 1,500 ms after the mount, even when the boot has
    // not ended by then (a loaded machine): only then may "shown" come before the last two.
    const order = at["kiv:shown"] - at["kiv:mounted"] >= 1450 ? ["kiv:main", "kiv:mounted", "kiv:settings", "kiv:restored"] : ["kiv:main", "kiv:mounted", "kiv:settings", "kiv:restored", "kiv:shown"];
    assert.deepEqual(
      marks.map(([name]) => name).filter((n) => order.includes(n)),
      order,
    );
    assert.ok(at["kiv:shown"] !== undefined && marks.filter(([n]) => n === "kiv:shown").length === 1);
    // The features the first frame does not need load after it.
    assert.ok(at["kiv:ready"] >= at["kiv:shown"]);
  });

  it("creates settings.json and keybindings.json with their exact first contents", async () => {
    await session.waitFor("return true");
    assert.equal(configFile(driver, "settings.json"), EN_HEADER);
    assert.equal(configFile(driver, "keybindings.json"), EN_KEYS);
  });

  it("speaks English under an English system language", async () => {
    const text = await session.waitFor("return document.querySelector('.status__item')?.textContent.trim().startsWith('Core memory') && document.querySelector('.status__item').textContent.trim()");
    assert.match(text, /^Core memory: [\d,]+ MB$/);
  });

  it("asks in its own dialog, moves the focus with Tab and answers Escape with cancel", async () => {
    await session.execute(`
      const p = window.__KIV_PLATFORM__;
      window.__answer = p.showDialog("Close Kiv Zova?", "1 tab(s) with unsaved changes.", [
        { id: "save", label: "Save", primary: true },
        { id: "discard", label: "Don't save", danger: true },
        { id: "cancel", label: "Cancel" },
      ], "cancel").then((id) => (window.__answered = id));`);
    await session.waitFor("return document.activeElement?.textContent.trim() === 'Save'");
    await shot(session, "dialog-dark");
    const row = await session.execute("const r = document.querySelector('.dialog__actions'); return getComputedStyle(r).flexDirection");
    assert.equal(row, "row");
    await keys(session, TAB);
    assert.equal(await session.execute("return document.activeElement.textContent.trim()"), "Don't save");
    await keys(session, TAB, TAB);
    assert.equal(await session.execute("return document.activeElement.textContent.trim()"), "Save");
    await session.cmd("POST", "/actions", {
      actions: [{ type: "key", id: "keyboard", actions: [{ type: "keyDown", value: SHIFT }, { type: "keyDown", value: TAB }, { type: "keyUp", value: TAB }, { type: "keyUp", value: SHIFT }] }],
    });
    assert.equal(await session.execute("return document.activeElement.textContent.trim()"), "Cancel");
    await keys(session, ESCAPE);
    assert.equal(await session.waitFor("return window.__answered ?? null"), "cancel");
    assert.equal(await session.execute("return document.querySelector('.dialog')"), null);
  });

  it("takes a line of text in a prompt, Enter confirming it", async () => {
    await session.execute(`
      window.__typed = undefined;
      window.__KIV_PLATFORM__.promptText("Rename", "New name", "old.txt", "Rename", "Cancel").then((t) => (window.__typed = t));`);
    await session.waitFor("return document.activeElement?.classList.contains('dialog__field')");
    await keys(session, "new.md", ENTER);
    assert.equal(await session.waitFor("return window.__typed !== undefined && window.__typed"), "new.md");
  });

  it("shows a toast with its actions, the first one primary, and closes it by its button", async () => {
    await session.execute(`window.__KIV_PLATFORM__.showToast("notes.txt changed on disk.", "question", { actions: [
      { label: "Reload", run: () => (window.__ran = "reload") }, { label: "Keep as it is", run: () => {} }] })`);
    await session.waitFor("return document.querySelectorAll('.toast').length === 1");
    await shot(session, "toast-dark");
    const label = await session.execute("return document.querySelector('.toast__close').getAttribute('aria-label')");
    assert.equal(label, "Close");
    await session.execute("document.querySelector('.toast__action--primary').click()");
    assert.equal(await session.waitFor("return window.__ran ?? null"), "reload");
    assert.equal(await session.execute("return document.querySelectorAll('.toast').length"), 0);
  });
});

describe("the first run in Brazilian Portuguese, with Sublime Text preferences", () => {
  let driver;
  let session;
  let log;
  before(async () => {
    log = join(mkdtempSync(join(tmpdir(), "kiv-e2e-log-")), "program.log");
    driver = await startDriver({ LANG: "pt_BR.UTF-8", LANGUAGE: "", LC_ALL: "" }, { log });
    const user = join(driver.config, "sublime-text", "Packages", "User");
    mkdirSync(user, { recursive: true });
    writeFileSync(join(user, "Preferences.sublime-settings"), '{\n  "font_size": 12,\n  "theme": "Adaptive.sublime-theme",\n  "rulers": [80],\n}\n');
    session = await Session.start([], { driver });
    await booted(session);
  });
  after(() => cleanUp(
    () => session?.end(),
    () => driver?.stop(),
    () => rmSync(dirname(log), { recursive: true, force: true }),
  ));

  it("seeds settings.json with the known keys, noted in Portuguese", async () => {
    assert.equal(
      configFile(driver, "settings.json"),
      "// Suas configurações: só o que muda em relação ao padrão. Salve para aplicar.\n{\n" +
        '  "font_size": 12, // trazido do Sublime Text\n' +
        '  "rulers": [80], // trazido do Sublime Text\n}\n',
    );
    assert.equal(await session.execute("return getComputedStyle(document.documentElement).getPropertyValue('--editor-font-size')"), "12px");
  });

  it("speaks Portuguese, and its page says so", async () => {
    const text = await session.waitFor("return document.querySelector('.status__item')?.textContent.trim().startsWith('Memória') && document.querySelector('.status__item').textContent.trim()");
    assert.match(text, /^Memória do núcleo: [\d.]+ MB$/);
    assert.equal(await session.execute("return document.documentElement.lang"), "pt-BR");
  });

  // The locale's decimal mark is a comma: the window's colour reaches GTK written with a point.
  it("gives GTK the window's background colour, which it takes", async () => {
    assert.equal(await session.execute("return getComputedStyle(document.documentElement).backgroundColor"), "rgb(30, 31, 34)");
    const printed = readFileSync(log, "utf8");
    assert.doesNotMatch(printed, /Theme parsing error/);
    await shot(session, "first-run-portuguese");
  });
});

describe("themes and broken settings", () => {
  let driver;
  let session;
  before(async () => {
    driver = await startDriver({ LANG: "en_US.UTF-8", LANGUAGE: "", LC_ALL: "" });
    writeConfig(driver, "settings.json", '// mine\n{\n  "theme": "Kiv Papel", // light\n}\n');
    mkdirSync(join(driver.config, "kiv-code", "themes"), { recursive: true });
    writeConfig(
      driver,
      "themes/night-shift.json",
      '{ "name": "Night shift", "extends": "Kiv Noite", "ui": { "accent": "#ff00aa", "bg": "red; } body { display: none" } }',
    );
    session = await Session.start([], { driver });
    await booted(session);
  });
  after(() => cleanUp(
    () => session?.end(),
    () => driver?.stop(),
  ));

  const colors = () =>
    session.execute(`const s = getComputedStyle(document.documentElement);
      return { bg: getComputedStyle(document.body).backgroundColor, accent: s.getPropertyValue("--ui-accent").trim(), scheme: document.documentElement.dataset.theme }`);

  it("applies the theme that settings.json names", async () => {
    assert.deepEqual(await colors(), { bg: "rgb(247, 248, 250)", accent: "#3574f0", scheme: "light" });
    await shot(session, "theme-light");
  });

  it("recolours the page when a new theme is written to settings.json, taking a user theme's valid colours only", async () => {
    writeConfig(driver, "settings.json", '// mine\n{\n  "theme": "Night shift",\n}\n');
    await session.execute("location.reload()");
    await booted(session);
    const c = await session.waitFor(`const s = getComputedStyle(document.documentElement);
      return s.getPropertyValue("--ui-accent").trim() === "#ff00aa" && { bg: getComputedStyle(document.body).backgroundColor, scheme: document.documentElement.dataset.theme }`);
    // The background of the base theme stays: the file's value was no colour.
    assert.deepEqual(c, { bg: "rgb(30, 31, 28)", scheme: "dark" });
    assert.equal(await session.execute("return getComputedStyle(document.body).display"), "block");
    await shot(session, "theme-user");
  });

  it("shows the error toast for a broken settings.json and keeps the defaults", async () => {
    writeConfig(driver, "settings.json", '{\n  "theme": "Kiv Papel",\n  "font_size": \n}\n');
    await session.execute("location.reload()");
    await booted(session);
    const text = await session.waitFor("return document.querySelector('.toast--error')?.textContent.trim()");
    assert.match(text, /^Error in settings\.json: /);
    assert.equal((await colors()).scheme, "dark");
    await shot(session, "settings-error");
  });
});

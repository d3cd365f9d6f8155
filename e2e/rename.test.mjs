// The PHP rename in the real program: Shift+F6 on a class name in main.php, a new name and
// Enter change the open tab (unsaved, undoable), write the closed class file and rename it
// beside itself, though the project's folder has a backslash in its name; a place edited in
// the tab after the search is skipped and reported.
import assert from "node:assert/strict";
import { cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { Session, startDriver } from "./webdriver.mjs";
import { ENTER, SHIFT, CTRL, chord, keys, shot, cleanUp } from "./lib.mjs";

const SHOTS = process.env.KIV_SCREENSHOTS;
const F6 = "\uE036";
const fixture = join(dirname(fileURLToPath(import.meta.url)), "..", "testdata", "rename", "app");

const view = "document.querySelector('.group--active .cm-content')?.cmTile?.root?.view";
const editorText = `return ${view}?.state.doc.toString()`;

describe("the PHP rename dialog", () => {
  let driver;
  let session;
  let dir;
  let app;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "kiv-rename-"));
    // A backslash is an ordinary character of a folder's name here.
    app = join(dir, "we\\ird");
    cpSync(fixture, app, { recursive: true });
    // Two unrelated classes with a method of the same name, called on an unknown object.
    writeFileSync(join(app, "jobs.php"), "<?php\nclass Mailer { function run() {} }\nclass Backup { function run() {} }\nfunction go($job) { $job->run(); }\nstrlen('x');\n");
    if (SHOTS) mkdirSync(SHOTS, { recursive: true });
    driver = await startDriver({ LANG: "en_US.UTF-8", LANGUAGE: "", LC_ALL: "" });
    session = await Session.start([app, join(app, "jobs.php"), join(app, "main.php")], { driver });
    await session.waitFor("return performance.getEntriesByName('kiv:ready').length === 1", { timeout: 20000 });
    await session.waitFor(`return (${view}?.state.doc.toString() ?? '').includes('Circle::unit')`, { timeout: 20000 });
  });
  after(() => cleanUp(
    () => session?.end(),
    () => driver?.stop(),
    () => rmSync(dir, { recursive: true, force: true }),
  ));

  it("renames a class in the tab, in the closed file and the file itself", async () => {
    // The cursor inside "Circle" of "Circle::unit()".
    await session.execute(`const v = ${view}; const at = v.state.doc.toString().indexOf('Circle::unit') + 2;
      v.focus(); v.dispatch({ selection: { anchor: at } });`);
    await chord(session, SHIFT, F6);
    await session.waitFor("return document.querySelector('.php-rename__field') !== null && document.activeElement === document.querySelector('.php-rename__field')", { timeout: 60000 });
    const header = await session.execute("return document.querySelector('.php-rename__symbol').textContent");
    assert.match(header, /Class\s*App\\Model\\Circle/);
    const rows = await session.execute("return document.querySelectorAll('.php-rename__hit').length");
    assert.ok(rows >= 5, `${rows} rows`);
    // The field holds the selected name: typing replaces it.
    await session.waitFor("const f = document.querySelector('.php-rename__field'); return f.value === 'Circle' && f.selectionStart === 0 && f.selectionEnd === f.value.length");
    await keys(session, "Disc");
    await session.waitFor("return !document.querySelector('.php-rename__button--primary').disabled && document.getAnimations().every((a) => a.effect?.getTiming().iterations === Infinity)");
    await shot(session, "php-rename-dialog");
    // A place of the tab changes after the search: that hit no longer matches.
    await session.execute(`const v = ${view}; const t = v.state.doc.toString(); const at = t.indexOf('new Circle(5.0)');
      v.dispatch({ changes: { from: at + 4, to: at + 10, insert: 'Kreis' } });`);
    await keys(session, ENTER);
    await session.waitFor("return document.querySelector('.php-rename') === null", { timeout: 5000 });
    await session.waitFor("return document.body.innerText.includes('renamed in')", { timeout: 20000 });
    const text = await session.execute(editorText);
    assert.ok(text.includes("Disc::unit()"), text);
    assert.ok(text.includes("use App\\Model\\Disc;"), text);
    assert.ok(text.includes("new Kreis(5.0)"), text);
    assert.ok(text.includes("echo Disc::class"), text);
    await session.waitFor("return document.querySelector('.group--active .tab--active .tab__dirty') !== null", { timeout: 5000 });
    // The tab was left unsaved; the closed class file was written and renamed.
    assert.ok(readFileSync(join(app, "main.php"), "utf8").includes("Circle::unit()"));
    assert.ok(!existsSync(join(app, "src", "Model", "Circle.php")));
    assert.match(readFileSync(join(app, "src", "Model", "Disc.php"), "utf8"), /class Disc implements Shape/);
    assert.deepEqual(readdirSync(join(app, "src")).filter((name) => name.includes("\\")), []);
    const toasts = await session.execute("return [...document.querySelectorAll('.toast__text')].map((t) => t.textContent)");
    assert.ok(toasts.some((t) => /File Circle\.php renamed to Disc\.php/.test(t) && /open tabs were left unsaved/.test(t)), toasts.join(" | "));
    assert.ok(toasts.some((t) => t.startsWith("Not renamed") && t.endsWith(": 1")), toasts.join(" | "));
    await shot(session, "php-rename-done");
    // One undo takes the rename back in the tab.
    await session.execute(`${view}.focus()`);
    await chord(session, CTRL, "z");
    await session.waitFor(`return ${view}.state.doc.toString().includes('Circle::unit()')`, { timeout: 5000 });
  });

  it("asks which class when unrelated classes share the member", async () => {
    // A real click on the tab: tabs activate on the press.
    const tab = await session.cmd("POST", "/element", { using: "xpath", value: "//div[contains(concat(' ', @class, ' '), ' tab ') and .//span[@class='tab__title' and text()='jobs.php']]" });
    await session.cmd("POST", `/element/${Object.values(tab)[0]}/click`, {});
    await session.waitFor(`return (${view}?.state.doc.toString() ?? '').includes('$job->run()')`, { timeout: 20000 });
    await session.execute(`const v = ${view}; const at = v.state.doc.toString().indexOf('run();') + 1;
      v.focus(); v.dispatch({ selection: { anchor: at } });`);
    await chord(session, SHIFT, F6);
    await session.waitFor("return document.querySelectorAll('.php-rename__class').length === 2", { timeout: 60000 });
    const classes = await session.execute("return [...document.querySelectorAll('.php-rename__class')].map((b) => b.textContent)");
    assert.deepEqual(classes, ["Backup", "Mailer"]);
    assert.equal(await session.execute("return document.activeElement?.textContent"), "Backup");
    await session.waitFor("return document.getAnimations().every((a) => a.effect?.getTiming().iterations === Infinity)");
    await shot(session, "php-rename-choose");
    await session.execute("document.querySelectorAll('.php-rename__class')[1].click()");
    await session.waitFor("return document.querySelector('.php-rename__display')?.textContent === 'Mailer::run()'", { timeout: 60000 });
    await chord(session, "\uE00C");
    await session.waitFor("return document.querySelector('.php-rename') === null");
  });

  it("names what cannot be renamed", async () => {
    await session.execute(`const v = ${view}; const at = v.state.doc.toString().indexOf('strlen') + 2;
      v.focus(); v.dispatch({ selection: { anchor: at } });`);
    await chord(session, SHIFT, F6);
    await session.waitFor("return document.body.innerText.includes('is not declared in the project')", { timeout: 20000 });
    assert.equal(await session.execute("return document.querySelector('.php-rename')"), null);
  });
});

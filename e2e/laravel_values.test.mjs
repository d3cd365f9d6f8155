// Laravel configuration values in the real program: a package declaring the helper "laravel"
// in the data folder, a Laravel-shaped project; a PHP file shows each call's value at the end
// of its line, APP_KEY masked, the hover names the chain with its links, and an ".env"
// changed on disk updates the open editor.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startDriver } from "./webdriver.mjs";
import { ALT, CTRL, cleanUp, domClick, keys, pointer, setValue, shot, startSession } from "./lib.mjs";

function makeProject(root) {
  mkdirSync(join(root, "config"), { recursive: true });
  writeFileSync(join(root, "artisan"), "#!/usr/bin/env php\n<?php\n");
  writeFileSync(join(root, ".env"), "APP_NAME=Shop\nAPP_KEY=base64:c2VjcmV0\nAPP_DEBUG=true\n");
  writeFileSync(join(root, "config", "app.php"), "<?php\n\nreturn [\n    'name' => env('APP_NAME', 'Laravel'),\n    'key' => env('APP_KEY'),\n    'debug' => (bool) env('APP_DEBUG', false),\n];\n");
  mkdirSync(join(root, "resources", "views"), { recursive: true });
  mkdirSync(join(root, "routes"));
  writeFileSync(join(root, "resources", "views", "welcome.blade.php"), "<h1>Welcome</h1>\n");
  writeFileSync(join(root, "routes", "web.php"), "<?php\n\nRoute::get('/', fn () => view('welcome'))->name('home');\n");
  writeFileSync(join(root, "show.php"), "<?php\n$name = config('app.name');\n$key = env('APP_KEY');\n$both = env('APP_DEBUG') . config('app.debug');\n// env('APP_NAME')\n$v = view('welcome');\n$r = route('home');\n");
}

/** The viewport point of the first character of `needle` on the active editor's line holding it. */
const pointOf = (needle) => `const lines = [...document.querySelectorAll('.group--active .cm-line')]; const l = lines.find((x) => x.textContent.includes(${JSON.stringify(needle)})); if (!l) return null; const i = l.textContent.indexOf(${JSON.stringify(needle)}); const walker = document.createTreeWalker(l, NodeFilter.SHOW_TEXT); let n = 0; let node; while ((node = walker.nextNode())) { if (n + node.length > i) { const r = document.createRange(); r.setStart(node, i - n); r.setEnd(node, i - n + 1); const b = r.getBoundingClientRect(); return { x: Math.round(b.left + 2), y: Math.round(b.top + b.height / 2) }; } n += node.length; } return null;`;
const activeTitle = "return document.querySelector('.group--active .tab--active .tab__title')?.textContent ?? null";
const inlineTexts = "return [...document.querySelectorAll('.group--active .kiv-lv-inline')].map((w) => [...w.querySelectorAll('.kiv-lv-inline__item')].map((i) => i.textContent))";

describe("Laravel values in the editor", () => {
  let driver;
  let session;
  let dir;
  let project;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "kiv-laravel-"));
    project = join(dir, "shop");
    makeProject(project);
    driver = await startDriver({ LANG: "en_US.UTF-8", LANGUAGE: "", LC_ALL: "" });
    const pkg = join(driver.home, ".local", "share", "kiv-code", "Packages", "laravel-values");
    mkdirSync(pkg, { recursive: true });
    writeFileSync(join(pkg, ".kiv-package.json"), JSON.stringify({ version: "1.0.0" }));
    writeFileSync(join(pkg, "package.json"), JSON.stringify({ type: "language", name: "Laravel", helpers: ["laravel"] }));
    session = await startSession(driver, [project, join(project, "show.php")]);
    await session.waitFor("return document.querySelector('.group--active .cm-content') !== null", { timeout: 30000 });
  });
  after(() => cleanUp(
    () => session?.end(),
    () => driver?.stop(),
    () => rmSync(dir, { recursive: true, force: true }),
  ));

  it("shows each call's value at its line end, the key masked, nothing for a comment", async () => {
    // The first values wait for the project's .env and config files to be read, which a loaded machine makes slow.
    const items = await session.waitFor(`const v = (() => { ${inlineTexts} })(); return v.length === 3 ? v : null`, { timeout: 60000 });
    assert.deepEqual(items, [['← "Shop"'], ["← ••••••"], ["← APP_DEBUG = true", "← app.debug = true"]]);
    await shot(session, "laravel-inline");
  });

  it("the hover shows the value and its chain with links", async () => {
    const line = await session.execute("return [...document.querySelectorAll('.group--active .cm-line')].findIndex((l) => l.textContent.includes(\"config('app.name')\"))");
    assert.ok(line >= 0);
    await session.execute(`const l = document.querySelectorAll('.group--active .cm-line')[${line}]; l.setAttribute('data-test-line', '1');`);
    const box = await session.execute("const l = document.querySelector('[data-test-line]'); const r = document.createRange(); const t = l.firstChild; const i = l.textContent.indexOf('app.name'); let n = 0; const walker = document.createTreeWalker(l, NodeFilter.SHOW_TEXT); let node; while ((node = walker.nextNode())) { if (n + node.length > i) { r.setStart(node, i - n); r.setEnd(node, i - n + 1); break; } n += node.length; } const b = r.getBoundingClientRect(); return { x: Math.round(b.left + 2), y: Math.round(b.top + b.height / 2) }");
    await pointer(session, [{ type: "pointerMove", origin: "viewport", x: box.x, y: box.y }]);
    const hover = await session.waitFor("return document.querySelector('.kiv-lv')?.innerText ?? null", { timeout: 10000 });
    assert.match(hover, /"Shop"/);
    assert.match(hover, /config\/app\.php:4/);
    assert.match(hover, /\.env:1/);
    assert.match(hover, /APP_NAME="Shop"/);
    await shot(session, "laravel-hover");
    // The chain's link opens the config file at the item's line.
    await session.execute("const a = [...document.querySelectorAll('.kiv-lv__link')].find((x) => x.textContent === 'config/app.php:4'); a.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));");
    await session.waitFor(`return (() => { ${activeTitle} })() === "app.php"`, { timeout: 10000 });
    assert.match(await session.execute("return document.querySelector('.group--active .cm-activeLine')?.textContent ?? ''"), /'name' => env/);
    const tab = await session.execute("const t = [...document.querySelectorAll('.group--active .tab')].find((x) => x.textContent.includes('show.php')); const b = t.getBoundingClientRect(); return { x: Math.round(b.left + b.width / 2), y: Math.round(b.top + b.height / 2) };");
    await pointer(session, [{ type: "pointerMove", origin: "viewport", x: tab.x, y: tab.y }, { type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 }]);
    await session.waitFor(`return (() => { ${activeTitle} })() === "show.php"`);
  });

  it("with the setting on, the key's value shows", async () => {
    const toggle = async () => {
      await session.execute("document.querySelector('.group--active .cm-content').focus()");
      await keys(session, [CTRL, ALT, "s"]);
      await session.waitFor("return document.querySelector('[data-settings-dialog]') !== null", { timeout: 5000 });
      await setValue(session, "[data-set-search]", "laravel");
      await session.waitFor("return !!document.querySelector('#set-c-laravel_show_secrets')");
      await domClick(session, "#set-c-laravel_show_secrets");
      await session.waitFor("return document.querySelector('[data-set-save]')?.disabled === false");
      await domClick(session, "[data-set-save]");
      await session.waitFor("return document.querySelector('[data-settings-dialog]') === null", { timeout: 5000 });
    };
    await toggle();
    await session.waitFor(`const v = (() => { ${inlineTexts} })(); return v.length === 3 && v[1][0] === '← "base64:c2VjcmV0"'`, { timeout: 20000 });
    await toggle();
    await session.waitFor(`const v = (() => { ${inlineTexts} })(); return v.length === 3 && v[1][0] === '← ••••••'`, { timeout: 20000 });
  });

  it("Ctrl+B on a config key opens its line; on an env key the .env line", async () => {
    for (const [needle, title, text] of [
      ["app.name", "app.php", /'name' => env\('APP_NAME'/],
      ["APP_KEY", ".env", /^APP_KEY=/],
      ["welcome", "welcome.blade.php", /Welcome/],
      ["home", "web.php", /->name\('home'\)/],
    ]) {
      const at = await session.waitFor(pointOf(needle));
      await pointer(session, [{ type: "pointerMove", origin: "viewport", x: at.x + 3, y: at.y }, { type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 }]);
      await keys(session, [CTRL, "b"]);
      await session.waitFor(`return (() => { ${activeTitle} })() === ${JSON.stringify(title)}`, { timeout: 10000 });
      const line = await session.execute("return document.querySelector('.group--active .cm-activeLine')?.textContent ?? null");
      assert.match(line, text);
      const tab = await session.execute("const t = [...document.querySelectorAll('.group--active .tab')].find((x) => x.textContent.includes('show.php')); if (!t) return null; const b = t.getBoundingClientRect(); return { x: Math.round(b.left + b.width / 2), y: Math.round(b.top + b.height / 2) };");
      await pointer(session, [{ type: "pointerMove", origin: "viewport", x: tab.x, y: tab.y }, { type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 }]);
      await session.waitFor(`return (() => { ${activeTitle} })() === "show.php"`);
    }
  });

  it("completion inside config('…') offers the config keys", async () => {
    // The tab clicked last gives its editor the focus a moment later; keys sent before go elsewhere.
    await session.waitFor("return document.activeElement?.closest('.group--active .cm-content') != null");
    await keys(session, [CTRL, "\uE010"], "$x = config('app.");
    const labels = await session.waitFor("const o = [...document.querySelectorAll('.cm-tooltip-autocomplete li .cm-completionLabel')].map((x) => x.textContent); return o.includes('app.name') ? o : null", { timeout: 10000 });
    assert.ok(labels.includes("app.name") && labels.includes("app.key"), labels.join(", "));
    await shot(session, "laravel-complete");
    await keys(session, "\uE00C", [CTRL, "z"]);
  });

  it("a .env saved in the editor updates the values at once", async () => {
    const tabAt = (name) => `const t = [...document.querySelectorAll('.group--active .tab')].find((x) => x.textContent.includes(${JSON.stringify(name)})); if (!t) return null; const b = t.getBoundingClientRect(); return { x: Math.round(b.left + b.width / 2), y: Math.round(b.top + b.height / 2) };`;
    const go = async (name) => {
      const at = await session.waitFor(tabAt(name));
      await pointer(session, [{ type: "pointerMove", origin: "viewport", x: at.x, y: at.y }, { type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 }]);
      await session.waitFor(`return (() => { ${activeTitle} })() === ${JSON.stringify(name)}`);
    };
    await go(".env");
    await session.execute("document.querySelector('.group--active .cm-content').focus()");
    // A later definition wins: the new line at the end takes over.
    await keys(session, [CTRL, "\uE010"], "APP_NAME=Saved\uE007", [CTRL, "s"]);
    await session.waitFor("return !document.querySelector('.group--active .tab--active .tab__dirty, .group--active .tab--active.tab--dirty')");
    await go("show.php");
    await session.waitFor(`const v = (() => { ${inlineTexts} })(); return v.length > 0 && v[0][0] === '← "Saved"'`);
  });

  it("an .env changed on disk updates the open editor", async () => {
    writeFileSync(join(project, ".env"), "APP_NAME=Store\nAPP_KEY=\nAPP_DEBUG=false\n");
    // The editor learns of the change through the tree watcher or the 4 s check, whichever first.
    const items = await session.waitFor(`const v = (() => { ${inlineTexts} })(); return v.length === 3 && v[0][0] === '← "Store"' ? v : null`, { timeout: 20000 });
    assert.deepEqual(items[1], ['← ""']);
  });
});

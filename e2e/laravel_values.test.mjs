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
import { pointer, shot, startSession } from "./lib.mjs";

function makeProject(root) {
  mkdirSync(join(root, "config"), { recursive: true });
  writeFileSync(join(root, "artisan"), "#!/usr/bin/env php\n<?php\n");
  writeFileSync(join(root, ".env"), "APP_NAME=Shop\nAPP_KEY=base64:c2VjcmV0\nAPP_DEBUG=true\n");
  writeFileSync(join(root, "config", "app.php"), "<?php\n\nreturn [\n    'name' => env('APP_NAME', 'Laravel'),\n    'key' => env('APP_KEY'),\n    'debug' => (bool) env('APP_DEBUG', false),\n];\n");
  writeFileSync(join(root, "show.php"), "<?php\n$name = config('app.name');\n$key = env('APP_KEY');\n$both = env('APP_DEBUG') . config('app.debug');\n// env('APP_NAME')\n");
}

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
  after(async () => {
    await session?.end();
    driver?.stop();
    rmSync(dir, { recursive: true, force: true });
  });

  it("shows each call's value at its line end, the key masked, nothing for a comment", async () => {
    const items = await session.waitFor(`const v = (() => { ${inlineTexts} })(); return v.length === 3 ? v : null`, { timeout: 20000 });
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
  });

  it("an .env changed on disk updates the open editor", async () => {
    writeFileSync(join(project, ".env"), "APP_NAME=Store\nAPP_KEY=\nAPP_DEBUG=false\n");
    // The editor learns of the change through the tree watcher or the 4 s check, whichever first.
    const items = await session.waitFor(`const v = (() => { ${inlineTexts} })(); return v.length === 3 && v[0][0] === '← "Store"' ? v : null`, { timeout: 20000 });
    assert.deepEqual(items[1], ['← ""']);
  });
});

// The editor features that ask the TypeScript server in the real program: completion with its
// documentation and an import brought by the resolved item, signature help, quick
// documentation, find usages (also from a declaration's own go to definition), Ctrl+click,
// rename across files that stay unsaved; and the PHP context menu without a server.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Session } from "./webdriver.mjs";
import { removeFolder } from "./home.mjs";
import { needsCache, typescriptHome } from "./lspPackage.mjs";
import { ENTER, SHIFT, CTRL, ALT, ESCAPE, chord, keys, shot, cleanUp } from "./lib.mjs";

const SHOTS = process.env.KIV_SCREENSHOTS;

const F6 = "\uE036";
const F7 = "\uE037";

const view = "document.querySelector('.group--active .cm-content')?.cmTile?.root?.view";
const activeTitle = "(document.querySelector('.group--active .tab--active')?.textContent ?? '')";

/** Activates the tab of a file and puts the cursor `delta` after the first `needle` (or at the end). */
async function place(session, file, needle, delta = 0) {
  await session.execute(`[...document.querySelectorAll('.group--active .tab')].find((t) => t.textContent.includes(${JSON.stringify(file)}))?.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0 }))`);
  await session.waitFor(`return (${activeTitle}).includes(${JSON.stringify(file)}) && ${view} !== undefined`);
  await session.execute(`const v = ${view}; const t = v.state.doc.toString();
    const at = ${needle === null ? "t.length" : `t.indexOf(${JSON.stringify(needle)}) + ${delta}`};
    v.focus(); v.dispatch({ selection: { anchor: at }, scrollIntoView: true });`);
}

const LIB = "/** Adds two numbers. */\nexport function add(first: number, second: string): number {\n  return first + Number(second);\n}\nexport const shared = 1;\n";
const MAIN = 'import { add, shared } from "./lib";\nconst box = { alpha: 1, beta: "b" };\nconsole.log(add(shared, "2"), box);\n';
const USE = 'import { shared } from "./lib";\nexport const twice = shared * 2;\n';

describe("language-server editor features", { skip: needsCache() }, () => {
  let driver;
  let session;
  let work;

  before(async () => {
    ({ driver, work } = await typescriptHome("kiv-lspf-", {
      "lib.ts": LIB,
      "main.ts": MAIN,
      "use.ts": USE,
      "page.php": "<?php\nfunction greet($name) { return $name; }\necho greet('x');\n",
    }));
    if (SHOTS) mkdirSync(SHOTS, { recursive: true });
    session = await Session.start([work, join(work, "page.php"), join(work, "lib.ts"), join(work, "main.ts")], { driver });
    await session.waitFor(`return (${activeTitle}).includes('main.ts') && ${view} !== undefined`, { timeout: 30000 });
    await session.execute("return window.__KIV_PLATFORM__.runCommand('view.toolProblems')");
    await session.waitFor("return document.querySelector('.problems__server')?.textContent.includes('ready')", { timeout: 60000 });
  });

  after(() => cleanUp(() => session?.end(), () => driver?.stop(), () => removeFolder(work)));

  it("completes a member after “.” and shows its documentation", async () => {
    await place(session, "main.ts", null);
    await keys(session, "box.");
    const labels = await session.waitFor(
      "const l = [...document.querySelectorAll('.cm-tooltip-autocomplete li .cm-completionLabel')].map((e) => e.textContent); return l.includes('alpha') ? l : null",
      { timeout: 30000 },
    );
    assert.deepEqual(labels.slice(0, 2), ["alpha", "beta"]);
    await keys(session, "\uE015"); // Down: the first option, whose documentation then shows
    const doc = await session.waitFor("return document.querySelector('.cm-completionInfo .cm-lsp-doc')?.textContent ?? null", { timeout: 15000 });
    assert.match(doc, /alpha: number/);
    await shot(session, "lsp-completion");
    await session.execute("document.querySelectorAll('.cm-tooltip-autocomplete li')[1].dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 }))");
    await session.waitFor(`return ${view}.state.doc.toString().endsWith('box.beta')`);
  });

  it("adds the import that the resolved item brings", async () => {
    await keys(session, ";" + ENTER + "twi");
    await chord(session, CTRL, " ");
    await session.waitFor("return [...document.querySelectorAll('.cm-tooltip-autocomplete li .cm-completionLabel')].some((e) => e.textContent === 'twice')", { timeout: 30000 });
    await session.execute("const li = [...document.querySelectorAll('.cm-tooltip-autocomplete li')].find((e) => e.querySelector('.cm-completionLabel').textContent === 'twice'); li.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 }))");
    const text = await session.waitFor(`const t = ${view}.state.doc.toString(); return t.includes('import { twice } from "./use"') ? t : null`, { timeout: 15000 });
    assert.ok(text.trimEnd().endsWith("twice"), text);
    // The server got both steps: its text has no unknown name left.
    await session.waitFor("return document.querySelector('.problems__empty') !== null", { timeout: 30000 });
  });

  it("shows signature help on “(”, follows the parameter and closes on Escape", async () => {
    await keys(session, ";" + ENTER + "add(");
    const first = await session.waitFor("return document.querySelector('.cm-lsp-sig .cm-lsp-sig__param')?.textContent ?? null", { timeout: 15000 });
    assert.equal(first, "first: number");
    const line = await session.execute("return document.querySelector('.cm-lsp-sig__line--active').textContent");
    assert.equal(line, "add(first: number, second: string): number");
    assert.match(await session.execute("return document.querySelector('.cm-lsp-sig__doc')?.textContent ?? ''"), /Adds two numbers/);
    await keys(session, "1, ");
    await session.waitFor("return document.querySelector('.cm-lsp-sig .cm-lsp-sig__param')?.textContent === 'second: string'", { timeout: 15000 });
    await shot(session, "lsp-signature");
    await keys(session, ESCAPE);
    await session.waitFor("return document.querySelector('.cm-lsp-sig') === null");
  });

  it("shows quick documentation with Ctrl+Q until the cursor moves", async () => {
    await place(session, "main.ts", "add,", 1);
    await chord(session, CTRL, "q");
    const text = await session.waitFor("return document.querySelector('.cm-lsp-quickdoc')?.textContent ?? null", { timeout: 15000 });
    assert.match(text, /function add\(first: number, second: string\): number/);
    assert.match(text, /Adds two numbers/);
    await keys(session, "\uE014");
    await session.waitFor("return document.querySelector('.cm-lsp-quickdoc') === null");
  });

  it("lists usages in the find panel, also from the definition of a declaration", async () => {
    await place(session, "main.ts", "shared }", 2);
    await chord(session, ALT, F7);
    await session.waitFor("return document.querySelector('.find-panel__title')?.textContent.includes('shared')", { timeout: 15000 });
    const rows = await session.execute("return [...document.querySelectorAll('.find-panel__match')].map((m) => m.textContent.trim())");
    assert.ok(rows.some((r) => r.includes("console.log(add(shared")), rows.join("|"));
    assert.ok(rows.some((r) => r.includes("shared * 2")), rows.join("|"));
    const bold = await session.execute("return document.querySelector('.find-panel__match b')?.textContent");
    assert.equal(bold, "shared");

    await place(session, "lib.ts", "function add", 10);
    await chord(session, CTRL, "b");
    await session.waitFor("return document.querySelector('.find-panel__title')?.textContent.includes('add')", { timeout: 15000 });
    const uses = await session.execute("return [...document.querySelectorAll('.find-panel__match')].map((m) => m.textContent.trim())");
    assert.ok(uses.some((r) => r.includes("console.log(add(shared")), uses.join("|"));
  });

  it("underlines a word under Ctrl and goes to its definition on Ctrl+click", async () => {
    await place(session, "main.ts", "shared, ");
    const r = await session.execute(`const v = ${view}; const at = v.state.doc.toString().indexOf('(shared, "2")') + 3; const c = v.coordsAtPos(at); return { x: Math.round(c.left), y: Math.round((c.top + c.bottom) / 2) }`);
    await session.cmd("POST", "/actions", {
      actions: [
        { type: "key", id: "kb", actions: [{ type: "keyDown", value: CTRL }, { type: "pause", duration: 0 }, { type: "pause", duration: 0 }] },
        { type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [{ type: "pointerMove", origin: "viewport", x: r.x - 2, y: r.y }, { type: "pointerMove", origin: "viewport", x: r.x, y: r.y, duration: 50 }] },
      ],
    });
    assert.equal(await session.waitFor("return document.querySelector('.group--active .cm-lsp-link')?.textContent ?? null"), "shared");
    await session.cmd("POST", "/actions", {
      actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [{ type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 }] }],
    });
    await session.cmd("DELETE", "/actions");
    await session.waitFor(`return (${activeTitle}).includes('lib.ts')`, { timeout: 15000 });
    assert.equal(await session.waitFor("return document.querySelector('.group--active .cm-activeLine')?.textContent ?? null"), "export const shared = 1;");
  });

  it("offers definition, usages and the PHP rename in the context menu of a PHP file", async () => {
    await place(session, "page.php", "greet('x')", 2);
    const r = await session.execute(`const v = ${view}; const c = v.coordsAtPos(v.state.doc.toString().indexOf("greet('x')") + 2); return { x: Math.round(c.left), y: Math.round((c.top + c.bottom) / 2) }`);
    await session.cmd("POST", "/actions", {
      actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [{ type: "pointerMove", origin: "viewport", x: r.x, y: r.y }, { type: "pointerDown", button: 2 }, { type: "pointerUp", button: 2 }] }],
    });
    await session.cmd("DELETE", "/actions");
    const items = await session.waitFor("const l = [...document.querySelectorAll('.ctx .menu__item')].map((i) => [i.querySelector('.menu__label').textContent, i.querySelector('.menu__keys')?.textContent ?? '']); return l.length ? l : null");
    assert.deepEqual(items, [
      ["Go to definition", "Ctrl+B"],
      ["Find usages", "Alt+F7"],
      ["Rename symbol (PHP)", "Shift+F6"],
    ]);
    assert.equal(await session.execute("return document.querySelectorAll('.ctx .menu__sep').length"), 1);
    await shot(session, "lsp-php-menu");
    await session.execute("[...document.querySelectorAll('.ctx .menu__item')][2].click()");
    await session.waitFor("return document.querySelector('.php-rename__field') !== null && document.activeElement === document.querySelector('.php-rename__field')", { timeout: 30000 });
    await keys(session, ESCAPE);
    await session.waitFor("return document.querySelector('.php-rename') === null");
  });

  it("renames across three files through the server, leaving them unsaved and lib.ts active", async () => {
    await place(session, "lib.ts", "shared = 1", 2);
    await chord(session, SHIFT, F6);
    const value = await session.waitFor("const f = document.querySelector('.dialog__field'); return f && document.activeElement === f ? f.value : null", { timeout: 15000 });
    assert.equal(value, "shared");
    assert.match(await session.execute("return document.querySelector('.dialog__message').textContent"), /New name for “shared”/);
    await session.execute("const f = document.querySelector('.dialog__field'); f.select()");
    await keys(session, "common" + ENTER);
    const toast = await session.waitFor("return [...document.querySelectorAll('.toast__text')].map((t) => t.textContent).find((t) => t.includes('Check and save')) ?? null", { timeout: 30000 });
    assert.match(toast, /^\d+ changes in 3 file\(s\)\. Check and save\.$/);
    assert.ok((await session.execute(`return ${activeTitle}`)).includes("lib.ts"));
    const tabs = await session.execute("return [...document.querySelectorAll('.group--active .tab')].map((t) => [t.textContent.trim(), !!t.querySelector('.tab__dirty')])");
    const titles = tabs.map((t) => t[0]).join("|");
    assert.ok(["main.ts", "lib.ts", "use.ts"].every((n) => titles.includes(n)), titles);
    assert.ok(tabs.filter((t) => /(main|lib|use)\.ts/.test(t[0])).every((t) => t[1]), JSON.stringify(tabs));
    assert.ok((await session.execute(`return ${view}.state.doc.toString()`)).includes("export const common = 1;"));
    await place(session, "main.ts", null);
    assert.ok((await session.execute(`return ${view}.state.doc.toString()`)).startsWith('import { add, common } from "./lib";'));
    assert.equal(readFileSync(join(work, "use.ts"), "utf8"), USE, "nothing is saved");
  });
});

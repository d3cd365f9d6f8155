// The project tree, go-to-file and find in files in the real program, on a generated
// project of 50,000 files: the tree opens and scrolls, follows files made outside the
// editor, and renames inline; the palette finds a file by a fuzzy query; find in files
// streams its results, opens a hit at its line and replaces in open tabs and on disk.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Session, startDriver } from "./webdriver.mjs";
import { ENTER, SHIFT, CTRL, ALT, ESCAPE, DOWN, F2, chord, keys, element, click, shot, cleanUp, rowSelector } from "./lib.mjs";

const F4 = "\uE034";

async function doubleClick(session, selector) {
  const origin = { "element-6066-11e4-a52e-4f735466cecf": await element(session, selector) };
  const press = [{ type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 }];
  await session.cmd("POST", "/actions", {
    actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [{ type: "pointerMove", origin, x: 0, y: 0 }, ...press, ...press] }],
  });
}

const FOLDERS = 100;
const PER_FOLDER = 500;
const pad = (n, w) => String(n).padStart(w, "0");
const activeTitle = "return document.querySelector('.group--active .tab--active .tab__title')?.textContent ?? null";

/** 100 folders of 500 small files, a few holding the needle, one with a name to find. */
function makeProject(root) {
  const src = join(root, "src");
  for (let f = 0; f < FOLDERS; f++) {
    const folder = join(src, `mod${pad(f, 2)}`);
    mkdirSync(folder, { recursive: true });
    for (let i = 0; i < PER_FOLDER; i++) writeFileSync(join(folder, `item${pad(i, 3)}.ts`), `export const v${f}_${i} = ${i};\n`);
  }
  writeFileSync(join(src, "mod37", "WidgetFactoryPanel.ts"), "export class WidgetFactoryPanel {}\n");
  writeFileSync(join(src, "mod03", "item010.ts"), "// one\n// two\n// three\n// four\nconst a = kivNeedle + 1;\n");
  writeFileSync(join(src, "mod50", "item250.ts"), "// first\n    return kivNeedle;\n");
  writeFileSync(join(src, "mod99", "item499.ts"), "kivNeedle kivNeedle\n");
  writeFileSync(join(root, "README.md"), "# Generated\n");
}

describe("the project tree, go-to-file and find in files on 50,000 files", () => {
  let driver;
  let session;
  let dir;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "kiv-project-"));
    makeProject(dir);
    driver = await startDriver({ LANG: "en_US.UTF-8", LANGUAGE: "", LC_ALL: "" });
    session = await Session.start([dir], { driver });
    await session.waitFor("return performance.getEntriesByName('kiv:ready').length === 1", { timeout: 60000 });
  });
  after(() => cleanUp(
    () => session?.end(),
    () => driver?.stop(),
    () => rmSync(dir, { recursive: true, force: true }),
  ));

  it("opens the tree and scrolls through a folder of 500 files drawing only the rows near the view", async () => {
    const first = await session.waitFor(
      `const rows = document.querySelectorAll('.project-tree--project .row');
       return rows.length > 1 ? { at: performance.now(), shown: performance.getEntriesByName('kiv:shown')[0].startTime } : null;`,
      { timeout: 20000 },
    );
    console.log(`first tree rows ${Math.round(first.at)} ms after the page started, ${Math.round(first.at - first.shown)} ms after the window showed`);
    const names = await session.execute("return [...document.querySelectorAll('.project-tree--project .row .row__name')].map((n) => n.textContent)");
    assert.deepEqual(names.slice(0, 3), [dir.split("/").pop(), "src", "README.md"]);

    await doubleClick(session, rowSelector(join(dir, "src")));
    await session.waitFor(`return document.querySelector(${JSON.stringify(rowSelector(join(dir, "src", "mod05")))}) !== null`);
    await doubleClick(session, rowSelector(join(dir, "src", "mod00")));
    await session.waitFor(`return document.querySelector(${JSON.stringify(rowSelector(join(dir, "src", "mod00", "item000.ts")))}) !== null`);
    const before = await session.execute(
      "const list = document.querySelector('.project-tree--project .project-tree__list'); return { drawn: list.querySelectorAll('.row').length, height: list.scrollHeight, row: list.querySelector('.row').offsetHeight }",
    );
    // The root, src, its 100 folders and the 500 files of mod00, and the README.
    assert.equal(before.height, (3 + FOLDERS + PER_FOLDER) * before.row);
    assert.ok(before.drawn < 80, `drawn ${before.drawn} rows`);
    await shot(session, "project-tree");

    await session.execute("const list = document.querySelector('.project-tree--project .project-tree__list'); list.scrollTop = list.scrollHeight;");
    await session.waitFor(`return document.querySelector(${JSON.stringify(rowSelector(join(dir, "README.md")))}) !== null`);
    assert.equal(await session.execute(`return document.querySelector(${JSON.stringify(rowSelector(join(dir, "src", "mod00", "item000.ts")))})`), null);
    await shot(session, "project-tree-scrolled");
    await session.execute("document.querySelector('.project-tree--project .project-tree__list').scrollTop = 0;");
  });

  it("shows a file made outside the editor", async () => {
    const made = join(dir, "src", "mod00", "aaa-made-outside.txt");
    writeFileSync(made, "hello\n");
    await session.waitFor(`return document.querySelector(${JSON.stringify(rowSelector(made))}) !== null`, { timeout: 10000 });
  });

  it("renames a file inline with F2, keeping the extension out of the selection", async () => {
    const from = join(dir, "src", "mod00", "aaa-made-outside.txt");
    await click(session, rowSelector(from));
    await chord(session, F2);
    const selection = await session.waitFor(
      "const i = document.querySelector('.project-tree--project .row__input'); return i && document.activeElement === i ? [i.value, i.selectionStart, i.selectionEnd] : null",
    );
    assert.deepEqual(selection, ["aaa-made-outside.txt", 0, "aaa-made-outside".length]);
    await keys(session, "aaa-renamed");
    await chord(session, ENTER);
    const to = join(dir, "src", "mod00", "aaa-renamed.txt");
    await session.waitFor(`return document.querySelector(${JSON.stringify(rowSelector(to))}) !== null`);
    assert.ok(existsSync(to) && !existsSync(from));
  });

  it("finds a file by a fuzzy query in go-to-file and opens it", async () => {
    await chord(session, CTRL, SHIFT, "n");
    await session.waitFor("return document.activeElement?.classList.contains('palette__input')");
    await keys(session, "wfpanel");
    const label = await session.waitFor(
      "const item = document.querySelector('.palette__item.is-selected'); return item && document.querySelector('.palette__input').value === 'wfpanel' ? item.querySelector('.palette__label').textContent + ' | ' + item.querySelector('.palette__detail').textContent : null",
      { timeout: 30000 },
    );
    assert.equal(label, "WidgetFactoryPanel.ts | src/mod37/WidgetFactoryPanel.ts");
    await shot(session, "project-goto-file");
    await chord(session, ENTER);
    await session.waitFor(`${activeTitle.replace("return ", "return (")}) === "WidgetFactoryPanel.ts"`, { timeout: 10000 });
  });

  it("streams find-in-files results, opens a hit at its line and replaces in open tabs and on disk", async () => {
    const open = join(dir, "src", "mod50", "item250.ts");
    const closed = [join(dir, "src", "mod03", "item010.ts"), join(dir, "src", "mod99", "item499.ts")];
    await chord(session, CTRL, SHIFT, "f");
    await session.waitFor("return document.activeElement?.classList.contains('fif__pattern')");
    await keys(session, "kivNeedle");
    const summary = await session.waitFor(
      "const s = document.querySelector('.fif__summary')?.textContent ?? ''; return / in /.test(s) && !s.endsWith('…') ? s : null",
      { timeout: 20000 },
    );
    // Matches count lines: the two hits of item499.ts are one line.
    assert.equal(summary, "3 matches in 3 files");
    const rows = await session.execute("return [...document.querySelectorAll('.fif__row')].map((r) => r.querySelector('.fif__file').textContent + ':' + r.querySelector('.fif__line').textContent)");
    assert.deepEqual(rows, ["item010.ts:5", "item250.ts:2", "item499.ts:1"]);
    await session.waitFor("return document.querySelector('.fif__preview-line.is-match')?.textContent.includes('kivNeedle')");
    // The preview draws ligatures as the editor does: only with font_ligatures on, and at once.
    const ligatures = "return getComputedStyle(document.querySelector('.fif__preview-text')).fontVariantLigatures";
    assert.equal(await session.execute(ligatures), "none");
    await session.execute("await window.__KIV_DESKTOP__.setSetting('font_ligatures', true)");
    await session.waitFor(`${ligatures} === 'normal'`);
    await session.execute("await window.__KIV_DESKTOP__.setSetting('font_ligatures', false)");
    await session.waitFor(`${ligatures} === 'none'`);
    await shot(session, "project-find-dialog");

    // The second hit: "    return kivNeedle;" opens at line 2, column 12.
    await chord(session, DOWN);
    await chord(session, ENTER);
    await session.waitFor(`${activeTitle.replace("return ", "return (")}) === "item250.ts"`, { timeout: 10000 });
    const position = await session.waitFor(
      "const b = [...document.querySelectorAll('.status__item')].find((e) => /^\\s*\\d+:\\d+\\s*$/.test(e.textContent)); return b && b.textContent.trim() === '2:12' ? b.textContent.trim() : null",
    );
    assert.equal(position, "2:12");

    await chord(session, CTRL, SHIFT, "r");
    await session.waitFor("return document.querySelector('.fif__replacement') !== null && document.querySelectorAll('.fif__row').length === 3");
    await click(session, ".fif__replacement");
    await keys(session, "kivThread");
    await click(session, ".fif__replace-row .fif__button");
    await session.waitFor("return document.querySelector('.dialog') !== null");
    await shot(session, "project-replace-confirm");
    await chord(session, ENTER);
    await session.waitFor("return [...document.querySelectorAll('.toast')].some((t) => t.textContent.includes('Replaced: 3 in 2 file(s) on disk and 1 open tab(s).'))", { timeout: 15000 });
    assert.equal(readFileSync(closed[0], "utf8"), "// one\n// two\n// three\n// four\nconst a = kivThread + 1;\n");
    assert.equal(readFileSync(closed[1], "utf8"), "kivThread kivThread\n");
    // The open file changed in its tab, not on disk.
    assert.equal(readFileSync(open, "utf8"), "// first\n    return kivNeedle;\n");
    const tab = await session.execute("const t = document.querySelector('.group--active .tab--active'); return { dirty: t.classList.contains('tab--dirty') || t.querySelector('.tab__dirty') !== null, text: document.querySelector('.group--active .cm-content')?.textContent }");
    assert.ok(tab.text.includes("return kivThread;"), tab.text);
    assert.ok(tab.dirty);
    // The search ran again: only the open tab's file still holds the needle on disk.
    await session.waitFor("return /^1 match in 1 file$/.test(document.querySelector('.fif__summary')?.textContent ?? '')", { timeout: 20000 });
    await shot(session, "project-replaced");
    await chord(session, ESCAPE);
  });

  it("moves results to the Find panel and steps through them", async () => {
    await chord(session, CTRL, SHIFT, "f");
    await session.waitFor("return document.activeElement?.classList.contains('fif__pattern')");
    await chord(session, CTRL, "a");
    await keys(session, "v42_1");
    await session.waitFor("return /matches in/.test(document.querySelector('.fif__summary')?.textContent ?? '') && !/…$/.test(document.querySelector('.fif__summary').textContent)", { timeout: 20000 });
    await chord(session, CTRL, ENTER);
    await session.waitFor("return document.querySelector('.find-panel__match') !== null && document.querySelector('.fif') === null");
    // v42_1, v42_10..19, v42_100..199: 1 + 10 + 100 files; the panel draws those in view.
    const heading = await session.execute("return document.querySelector('.find-panel__title').textContent");
    assert.match(heading, /— 111 matches in 111 files$/);
    const drawn = await session.execute("return document.querySelectorAll('.find-panel__match').length");
    assert.ok(drawn > 0 && drawn <= 111, `${drawn} rows drawn`);
    await chord(session, F4);
    await session.waitFor("return document.querySelector('.find-panel__match.is-current') !== null");
    await session.waitFor(`${activeTitle.replace("return ", "return (")}) === "item001.ts"`, { timeout: 10000 });
    await shot(session, "project-find-panel");
  });

  it("shows the outline of the active file in the structure tool", async () => {
    const file = join(dir, "shapes.ts");
    await doubleClick(session, rowSelector(join(dir, "src")));
    await session.waitFor(`return document.querySelector(${JSON.stringify(rowSelector(join(dir, "src", "mod00")))}) === null`);
    writeFileSync(file, "export class Shape {\n  area(): number { return 0; }\n  static make(): Shape { return new Shape(); }\n}\nexport function draw(s: Shape) {}\n");
    // Once the tree shows it, the window has dropped its file index: the next query builds it again.
    await session.waitFor(`return document.querySelector(${JSON.stringify(rowSelector(file))}) !== null`, { timeout: 10000 });
    await chord(session, CTRL, SHIFT, "n");
    await session.waitFor("return document.activeElement?.classList.contains('palette__input')");
    await keys(session, "shapes.ts");
    await session.waitFor("return document.querySelector('.palette__item.is-selected .palette__label')?.textContent === 'shapes.ts'", { timeout: 30000 });
    await chord(session, ENTER);
    await session.waitFor(`${activeTitle.replace("return ", "return (")}) === "shapes.ts"`, { timeout: 10000 });
    await chord(session, ALT, "7");
    const names = await session.waitFor(
      "const n = [...document.querySelectorAll('.structure__row .structure__name')].map((e) => e.textContent); return n.length >= 4 ? n : null",
      { timeout: 10000 },
    );
    assert.deepEqual(names, ["Shape", "area()", "make()", "draw()"]);
    await shot(session, "project-structure");
    await chord(session, ALT, "1");
    await session.waitFor("return document.querySelector('.project-tree--project') !== null");
  });
});

// Overlays give the keyboard back without moving anything: with the caret far down a long
// file, every palette mode, dialog and picker, left by Escape or by running what it offers,
// leaves the editor's scroll position and the caret's row on the screen as they were.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { isDeepStrictEqual } from "node:util";
import { after, before, describe, it } from "node:test";
import { startDriver } from "./webdriver.mjs";
import { ALT, CTRL, END, ENTER, ESCAPE, SHIFT, chord, cleanUp, click, keys, openEditor, painted, shot } from "./lib.mjs";

const LINE = 238;

/** A long PHP class of short methods (no line wraps at any width), `needleSpot` declared on LINE. */
function ledger() {
  const lines = ["<?php", "// Ledger entries.", "", "class Ledger", "{"];
  for (let m = 0; lines.length < 600; m++) {
    const name = lines.length + 1 === LINE ? "needleSpot" : `entry${m}`;
    lines.push(`    public function ${name}(int $n): int`, "    {", `        $total = $n * ${m};`, "        $total += 1;", "        $total -= 2;", "        $total *= 3;", "        return $total;", "    }");
  }
  return `${lines.join("\n")}\n}\n`;
}

/** Where the active editor is scrolled and its caret's line: number, and top row from the scroller's top. */
const place = `const g = document.querySelector('.group--active');
  const scroller = g?.querySelector('.cm-scroller');
  const line = g?.querySelector('.cm-content .cm-activeLine');
  if (!scroller || !line) return null;
  return {
    scrollTop: scroller.scrollTop,
    row: Math.round(line.getBoundingClientRect().top - scroller.getBoundingClientRect().top),
    line: g.querySelector('.cm-lineNumbers .cm-activeLineGutter')?.textContent ?? null,
  };`;

const editorHasKeyboard = "return document.activeElement === document.querySelector('.group--active .cm-content')";

/** Waits until the palette's selected row reads `label` for the typed query. */
const selected = (session, query, label) =>
  session.waitFor(
    `return document.querySelector('.palette__input')?.value === ${JSON.stringify(query)}
       && document.querySelector('.palette__item.is-selected .palette__label')?.textContent === ${JSON.stringify(label)}`,
    { timeout: 20000 },
  );

/** Types `query` into the palette and takes the row `label` once it is first. */
async function pick(session, query, label) {
  await keys(session, query);
  await selected(session, query, label);
  await chord(session, ENTER);
}

const PALETTE = "[data-testid=palette]";

// What opens each overlay, its root while open, and what running it does (an action that
// leaves the caret on its line: a setting, the same file, the symbol or line it is on).
const overlays = [
  ["the action palette running Word wrap", PALETTE, (s) => chord(s, CTRL, SHIFT, "a"), (s) => pick(s, "Word wrap", "Word wrap")],
  ["the action palette running a theme", PALETTE, (s) => chord(s, CTRL, SHIFT, "a"), (s) => pick(s, "Theme: Kiv Papel", "Theme: Kiv Papel")],
  ["go to file", PALETTE, (s) => chord(s, CTRL, SHIFT, "n"), (s) => pick(s, "ledger.php", "ledger.php")],
  ["recent files", PALETTE, (s) => chord(s, CTRL, "e"), (s) => pick(s, "ledger", "ledger.php")],
  ["the file structure", PALETTE, (s) => chord(s, CTRL, "\uE03C"), (s) => pick(s, "needleSpot", "needleSpot")],
  ["go to line", PALETTE, (s) => chord(s, CTRL, "g"), async (s) => {
    await keys(s, String(LINE));
    await chord(s, ENTER);
  }],
  ["find in files", "[data-testid=find-in-files]", (s) => chord(s, CTRL, SHIFT, "f"), async (s) => {
    await keys(s, "needleSpot");
    await s.waitFor("return document.querySelector('.fif__row.is-selected') !== null && /ledger\\.php/.test(document.querySelector('.fif__row.is-selected').textContent)", { timeout: 20000 });
    await chord(s, ENTER);
  }],
  ["the settings dialog", "[data-settings-dialog]", (s) => chord(s, CTRL, ALT, "s"), (s) => click(s, "[data-set-save]", { enabled: true })],
  ["the keybindings dialog", "[data-kb-dialog]", async (s) => {
    await chord(s, CTRL, "k");
    await chord(s, CTRL, "s");
  }, (s) => click(s, ".kb__close")],
  ["the packages dialog", "[data-packages-dialog]", async (s) => {
    await chord(s, CTRL, SHIFT, "a");
    await pick(s, "Packages", "Packages…");
  }, (s) => click(s, "[data-packages-x]")],
];

describe("overlays give the keyboard back where it was", () => {
  let driver;
  let session;
  let dir;
  let start;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "kiv-overlay-"));
    writeFileSync(join(dir, "ledger.php"), ledger());
    writeFileSync(join(dir, "notes.txt"), "other\n");
    driver = await startDriver({ LANG: "en_US.UTF-8", LANGUAGE: "", LC_ALL: "" });
    session = await openEditor(driver, [dir, join(dir, "notes.txt"), join(dir, "ledger.php")]);
    await session.waitFor("return document.querySelector('.group--active .tab--active .tab__title')?.textContent === 'ledger.php'", { timeout: 20000 });
    await click(session, ".group--active .cm-content");
    await session.waitFor(editorHasKeyboard);
    // The whole file parsed (the pinned block reads its outline), then the caret on the
    // method's name far down.
    await chord(session, CTRL, END);
    await session.waitFor(`return document.querySelector('.group--active .cm-lineNumbers .cm-activeLineGutter')?.textContent === '${ledger().split("\n").length}'
      && document.querySelectorAll('.group--active .cm-line span[class]').length > 20`);
    start = await caretFarDown();
    assert.ok(start.scrollTop > 3000, JSON.stringify(start));
  });
  /** Puts the caret on the method's name on LINE with go to line, which centres it; answers the place. */
  async function caretFarDown() {
    await chord(session, CTRL, "g");
    await session.waitFor("return document.activeElement?.classList.contains('palette__input')");
    await keys(session, `${LINE}:21`);
    await chord(session, ENTER);
    await session.waitFor(`${editorHasKeyboard} && document.querySelector('.group--active .cm-lineNumbers .cm-activeLineGutter')?.textContent === '${LINE}'
      && document.querySelector('.group--active .cm-activeLine span[class]') !== null`);
    await session.execute(painted);
    return session.execute(place);
  }

  after(() => cleanUp(
    () => session?.end(),
    () => driver?.stop(),
    () => rmSync(dir, { recursive: true, force: true }),
  ));

  for (const [name, root, open, run] of overlays) {
    for (const [how, leave] of [["Escape", (s) => chord(s, ESCAPE)], ["running it", run]]) {
      it(`${name}, left by ${how}`, async () => {
        // Each row starts where the others did, whatever the one before left.
        let before = await session.execute(place);
        if (!isDeepStrictEqual(before, start)) before = await caretFarDown();
        await open(session);
        await session.waitFor(`const r = document.querySelector(${JSON.stringify(root)}); return r !== null && r.contains(document.activeElement)`, { timeout: 20000 });
        if (how === "Escape") await shot(session, `overlay-${name.replace(/\W+/g, "-")}`);
        await leave(session);
        await session.waitFor(`return document.querySelector(${JSON.stringify(root)}) === null && (() => { ${editorHasKeyboard} })()`, { timeout: 20000 });
        await session.execute(painted);
        if (how !== "Escape") await shot(session, `overlay-${name.replace(/\W+/g, "-")}-after`);
        assert.deepEqual(await session.execute(place), before);
      });
    }
  }
});

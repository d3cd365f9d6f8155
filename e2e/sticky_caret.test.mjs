// The sticky block never covers the caret: moving up and down through three nested blocks
// (a class, its method, a function inside it) in PHP and TypeScript, and jumping to a symbol
// that lands at the top, the caret's line is always below the pinned rows.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startDriver } from "./webdriver.mjs";
import { CTRL, DOWN, ENTER, ESCAPE, UP, chord, cleanUp, click, clickTab, keys, openEditor, painted, shot } from "./lib.mjs";

const BODY = 50;
const pad = (n, comment) => Array.from({ length: n }, (_, i) => `${comment} filler ${i}`);

const files = {
  "accounts.php": [
    "<?php",
    ...pad(30, "//"),
    "class Accounts",
    "{",
    "    public function settle(array $rows): int",
    "    {",
    "        $sum = 0;",
    "        function settleRow(int $row): int",
    "        {",
    "            $v = $row;",
    ...Array.from({ length: BODY }, (_, i) => `            $v += ${i};`),
    "            return $v;",
    "        }",
    "        return $sum;",
    "    }",
    "}",
    ...pad(40, "//"),
  ],
  "accounts.ts": [
    ...pad(30, "//"),
    "export class Accounts {",
    "  settle(rows: number[]): number {",
    "    let sum = 0;",
    "    function settleRow(row: number): number {",
    "      let v = row;",
    ...Array.from({ length: BODY }, (_, i) => `      v += ${i};`),
    "      return v;",
    "    }",
    "    return sum;",
    "  }",
    "}",
    ...pad(40, "//"),
  ],
};

/** The caret's line (its number and top) and the sticky block's rows and bottom, on the screen. */
const look = `const g = document.querySelector('.group--active');
  const block = g?.querySelector('.cm-sticky');
  const line = g?.querySelector('.cm-content .cm-activeLine');
  if (!line) return null;
  const shown = !!block && !block.hidden && block.children.length > 0;
  return {
    line: Number(g.querySelector('.cm-lineNumbers .cm-activeLineGutter')?.textContent),
    caretTop: line.getBoundingClientRect().top,
    rows: shown ? [...block.children].map((r) => r.textContent) : [],
    blockBottom: shown ? block.getBoundingClientRect().bottom : null,
  };`;

describe("the sticky block and the caret", () => {
  let driver;
  let session;
  let dir;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "kiv-sticky-"));
    for (const [name, lines] of Object.entries(files)) writeFileSync(join(dir, name), `${lines.join("\n")}\n`);
    driver = await startDriver({ LANG: "en_US.UTF-8", LANGUAGE: "", LC_ALL: "" });
    session = await openEditor(driver, Object.keys(files).map((n) => join(dir, n)));
  });
  after(() => cleanUp(
    () => session?.end(),
    () => driver?.stop(),
    () => rmSync(dir, { recursive: true, force: true }),
  ));

  /** The caret is on `line` once the page has drawn it: answers what the screen shows then. */
  async function at(line) {
    await session.waitFor(`return document.querySelector('.group--active .cm-lineNumbers .cm-activeLineGutter')?.textContent === '${line}'`);
    await session.execute(painted);
    return session.execute(look);
  }

  const notCovered = (seen, what) => {
    if (seen.blockBottom !== null) assert.ok(seen.caretTop >= seen.blockBottom - 1, `${what}: line ${seen.line} at ${seen.caretTop} under the block to ${seen.blockBottom} (${seen.rows.join(" | ")})`);
  };

  for (const name of Object.keys(files)) {
    it(`${name}: 40 presses up and 40 down through a function in a method in a class, then jumps that land at the top`, async () => {
      const lines = files[name];
      const lineOf = (text) => lines.findIndex((l) => l.includes(text)) + 1;
      await clickTab(session, name);
      await session.waitFor(`return document.querySelector('.group--active .tab--active .tab__title')?.textContent === ${JSON.stringify(name)} && document.querySelectorAll('.group--active .cm-line span[class]').length > 10`, { timeout: 20000 });
      await click(session, ".group--active .cm-content");
      await session.waitFor("return document.activeElement === document.querySelector('.group--active .cm-content')");

      // From the function's last line, up through its body, past its head into the method's.
      const end = lineOf("return $v;") || lineOf("return v;");
      await chord(session, CTRL, "g");
      await session.waitFor("return document.activeElement?.classList.contains('palette__input')");
      await keys(session, String(end));
      await chord(session, ENTER);
      let seen = await at(end);
      let pinned = 0;
      for (let i = 1; i <= 40; i++) {
        await keys(session, UP);
        seen = await at(end - i);
        notCovered(seen, `up ${i}`);
        if (seen.rows.length === 3) pinned++;
      }
      // The caret went to the top of the view and on under the three rows.
      assert.ok(pinned > 10, `the three rows showed on ${pinned} presses`);
      assert.ok(seen.caretTop - seen.blockBottom < 30, `the caret's line stays just below the block: ${JSON.stringify(seen)}`);
      await shot(session, `sticky-caret-${name.replace(".", "-")}`);
      for (let i = 1; i <= 40; i++) {
        await keys(session, DOWN);
        notCovered(await at(end - 40 + i), `down ${i}`);
      }

      // A click on the method's pinned row jumps to its line, which lands at the top.
      await session.execute(painted);
      const method = lineOf("settle(");
      await session.execute(`document.querySelector('.group--active .cm-sticky .sticky-scroll__row[data-index="1"]').dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true }))`);
      seen = await at(method);
      notCovered(seen, "the method's row");

      // Find a symbol above the view: the search scrolls its line in, below the block.
      await chord(session, CTRL, "g");
      await session.waitFor("return document.activeElement?.classList.contains('palette__input')");
      await keys(session, String(end));
      await chord(session, ENTER);
      await at(end);
      await chord(session, CTRL, "f");
      await session.waitFor("return document.activeElement?.closest('.cm-panel') != null");
      await keys(session, "settleRow");
      await chord(session, ENTER);
      await chord(session, ESCAPE);
      seen = await at(lineOf("settleRow"));
      notCovered(seen, "the found function");
      await shot(session, `sticky-caret-${name.replace(".", "-")}-found`);
    });
  }
});

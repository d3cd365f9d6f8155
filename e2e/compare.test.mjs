// The compare views in the real program: `--diff` of two files (blocks against GNU diff's
// hunks, a block copied across and saved in the file's own encoding and line endings, the
// exported patch applied by `patch`, Overwrite after an outside change) and of two folders
// (rows against `diff -rq`).
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Session, startDriver } from "./webdriver.mjs";
import { chord, cleanUp, click, shot } from "./lib.mjs";

/** GNU diff's normal-format hunks as the list labels them: "3 → 3", "· → 6–7". */
function gnuHunks(a, b) {
  const run = spawnSync("diff", [a, b], { encoding: "utf8" });
  const out = [];
  const range = (text) => {
    const [x, y] = text.split(",").map(Number);
    return y === undefined ? `${x}` : `${x}–${y}`;
  };
  for (const line of run.stdout.split("\n")) {
    const m = /^(\d+(?:,\d+)?)([acd])(\d+(?:,\d+)?)$/.exec(line);
    if (!m) continue;
    const left = m[2] === "a" ? "·" : range(m[1]);
    const right = m[2] === "d" ? "·" : range(m[3]);
    out.push(`${left} → ${right}`);
  }
  return out;
}

const ROWS = "return [...document.querySelectorAll('.pane:not([style*=\"none\"]) [data-compare-row] .cmp__rowRange')].map((e) => e.textContent.trim())";

describe("comparing two files given with --diff", () => {
  let driver;
  let session;
  let dir;
  const lines = (n, f) => Array.from({ length: n }, (_, i) => f(i + 1));
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "kiv-compare-"));
    // Distinct lines; the right side changes line 5, adds two after 12, drops 20–21, and changes 30.
    const left = lines(40, (i) => `left line ${i} é`);
    const right = [...left];
    right[29] = "changed thirty é";
    right.splice(19, 2);
    right.splice(12, 0, "added one", "added two");
    right[4] = "changed five é";
    // The left file in windows-1252 with CRLF line endings; the right one in UTF-8 with LF.
    writeFileSync(join(dir, "a.txt"), Buffer.from(left.join("\r\n") + "\r\n", "latin1"));
    writeFileSync(join(dir, "b.txt"), right.join("\n") + "\n");
    driver = await startDriver({ LANG: "en_US.UTF-8", LANGUAGE: "", LC_ALL: "" });
    session = await Session.start(["--diff", join(dir, "a.txt"), join(dir, "b.txt")], { driver });
    await session.waitFor("return performance.getEntriesByName('kiv:ready').length === 1", { timeout: 20000 });
  });
  after(() => cleanUp(
    () => session?.end(),
    () => driver?.stop(),
    () => rmSync(dir, { recursive: true, force: true }),
  ));

  it("lists the blocks GNU diff finds", async () => {
    // The block list shows in a compare at least 980 pixels wide: the side tool goes.
    await session.waitFor("return document.querySelector('.cm-mergeView') !== null", { timeout: 20000 });
    await chord(session, "\uE00A", "1");
    await session.waitFor("return document.querySelectorAll('[data-compare-row]').length > 0", { timeout: 20000 });
    const rows = await session.execute(ROWS);
    // GNU diff reads the left file's CRLF as part of each line: compare against LF copies.
    writeFileSync(join(dir, "a.lf"), readFileSync(join(dir, "a.txt"), "latin1").replaceAll("\r\n", "\n"));
    writeFileSync(join(dir, "b.lf"), readFileSync(join(dir, "b.txt"), "utf8").replace(/é/g, "\u00e9"));
    const expected = gnuHunks(join(dir, "a.lf"), join(dir, "b.lf"));
    assert.deepEqual(rows, expected);
    const title = await session.execute("return document.querySelector('.group--active .tab--active .tab__title')?.textContent");
    assert.equal(title, "a.txt ↔ b.txt");
    const note = await session.execute("return document.querySelector('.cmp__note')?.textContent ?? ''");
    assert.match(note, /CRLF on the left, LF on the right/);
    assert.equal(await session.execute("return document.querySelector('.cmp__badge--edited')"), null, "nothing is edited at open");
    await shot(session, "compare-text");
  });

  it("copies a block to the left and saves it in the file's encoding and line endings", async () => {
    // The first block: line 5 changed. Its "«" marker in the right pane copies it to the left.
    await session.execute(`
      const pane = document.querySelectorAll('.cm-mergeViewEditor')[1];
      const marker = pane.querySelector('.cmp__copy');
      marker.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));`);
    await session.waitFor("return document.querySelector('.tab--active')?.classList.contains('tab--dirty') || document.querySelector('.cmp__badge--edited') !== null", { timeout: 5000 });
    await session.execute("document.querySelectorAll('.cm-mergeViewEditor .cm-content')[0].focus()");
    await chord(session, "\uE009", "s");
    await session.waitFor("return document.querySelector('.cmp__badge--edited') === null", { timeout: 10000 });
    const bytes = readFileSync(join(dir, "a.txt"));
    const text = bytes.toString("latin1");
    assert.ok(text.includes("changed five \u00e9\r\n"), "the copied line is written in windows-1252 with CRLF");
    assert.ok(!bytes.includes(Buffer.from("é", "utf8")), "no UTF-8 bytes were written");
    assert.equal(text.split("\r\n").length, 41);
    assert.ok(!/[^\r]\n/.test(text), "every line ends with CRLF");
  });

  it("exports a patch that `patch` applies", async () => {
    const patchText = await session.execute(`
      const panes = document.querySelectorAll('.cm-mergeViewEditor .cm-content');
      const a = panes[0].cmTile.root.view.state.doc.toString();
      const b = panes[1].cmTile.root.view.state.doc.toString();
      const headers = { "Content-Type": "application/json", "Kiv-Invoke-Key": window.__KIV_INTERNALS__.invokeKey };
      const r = await fetch("ipc://localhost/diff_unified", { method: "POST", headers, body: JSON.stringify({ old: a, new: b, oldName: "a.txt", newName: "b.txt" }) });
      return JSON.parse(await r.text());`);
    writeFileSync(join(dir, "p.diff"), patchText);
    writeFileSync(join(dir, "target.txt"), readFileSync(join(dir, "a.txt"), "latin1").replaceAll("\r\n", "\n"));
    execFileSync("patch", ["-s", join(dir, "target.txt"), join(dir, "p.diff")]);
    assert.equal(readFileSync(join(dir, "target.txt"), "utf8"), readFileSync(join(dir, "b.txt"), "utf8"));
  });

  it("leaves the focus to the palette opened as its tab is clicked", async () => {
    // The compare focuses a side a frame after its tab is clicked; the palette opened in between keeps it.
    const focused = await session.execute(`
      document.querySelector('.tab--active').dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 }));
      window.__KIV_PLATFORM__.runCommand('navigate.findAction');
      for (let i = 0; i < 4; i++) await new Promise((r) => requestAnimationFrame(r));
      return document.activeElement?.className;`);
    assert.match(focused, /palette__input/);
    await chord(session, "\uE00C");
    await session.waitFor("return document.querySelector('.palette') === null");
  });

  it("overwrites a file changed outside with the compare's text after asking", async () => {
    writeFileSync(join(dir, "b.txt"), "changed outside\n");
    await session.execute(`
      const view = document.querySelectorAll('.cm-mergeViewEditor .cm-content')[1].cmTile.root.view;
      view.dispatch({ changes: { from: 0, insert: "typed here\\n" } });
      view.focus();`);
    await chord(session, "\uE009", "s");
    await session.waitFor("return document.querySelector('.dialog__title')?.textContent.includes('changed on disk')", { timeout: 10000 });
    await shot(session, "compare-overwrite");
    await session.execute("[...document.querySelectorAll('.dialog__button')].find((b) => b.textContent.trim() === 'Overwrite').click()");
    await session.waitFor("return document.querySelector('.cmp__badge--edited') === null", { timeout: 10000 });
    const text = readFileSync(join(dir, "b.txt"), "utf8");
    assert.ok(text.startsWith("typed here\nleft line 1 é\n"), text.slice(0, 60));
  });
});

describe("comparing two folders given with --diff", () => {
  let driver;
  let session;
  let dir;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "kiv-compare-dirs-"));
    const make = (rel, text) => {
      mkdirSync(join(dir, rel, ".."), { recursive: true });
      writeFileSync(join(dir, rel), text);
    };
    make("A/same.txt", "same\n");
    make("B/same.txt", "same\n");
    make("A/src/diff.txt", "one\n");
    make("B/src/diff.txt", "two\n");
    make("A/only-left.txt", "l\n");
    make("B/only-right.txt", "r\n");
    make("A/node_modules/x.js", "1\n");
    make("B/node_modules/x.js", "2\n");
    make("A/.git/HEAD", "a\n");
    make("B/sub/deep.txt", "d\n");
    driver = await startDriver({ LANG: "en_US.UTF-8", LANGUAGE: "", LC_ALL: "" });
    session = await Session.start(["--diff", join(dir, "A"), join(dir, "B")], { driver });
    await session.waitFor("return performance.getEntriesByName('kiv:ready').length === 1", { timeout: 20000 });
  });
  after(() => cleanUp(
    () => session?.end(),
    () => driver?.stop(),
    () => rmSync(dir, { recursive: true, force: true }),
  ));

  it("shows the rows `diff -rq` reports, without the skipped folders", async () => {
    await session.waitFor("return document.querySelectorAll('.fcmp__row').length > 0", { timeout: 20000 });
    const rows = await session.execute("return [...document.querySelectorAll('.fcmp__row')].map((r) => r.dataset.kind + ' ' + r.dataset.rel)");
    const skip = [".git", ".svn", ".hg", ".idea", "__pycache__", "node_modules", "vendor", "dist", "build", ".next", ".nuxt"];
    const run = spawnSync("diff", ["-rq", ...skip.flatMap((s) => ["-x", s]), join(dir, "A"), join(dir, "B")], { encoding: "utf8" });
    const expected = [];
    for (const line of run.stdout.trim().split("\n")) {
      let m = /^Files (.*) and (.*) differ$/.exec(line);
      if (m) {
        expected.push(`different ${m[1].slice(join(dir, "A").length + 1)}`);
        continue;
      }
      m = /^Only in (.*): (.*)$/.exec(line);
      if (m) {
        const side = m[1].startsWith(join(dir, "A")) ? "left" : "right";
        const base = side === "left" ? join(dir, "A") : join(dir, "B");
        const rel = (m[1] === base ? "" : `${m[1].slice(base.length + 1)}/`) + m[2];
        expected.push(`${side} ${rel}`);
      }
    }
    // diff -rq names a folder found on one side only, not what it holds.
    const shown = rows.filter((r) => !rows.some((o) => o !== r && r.split(" ")[1].startsWith(`${o.split(" ")[1]}/`) && o.split(" ")[0] === r.split(" ")[0]));
    assert.deepEqual([...shown].sort(), [...expected].sort());
    assert.ok(!rows.some((r) => r.includes("node_modules") || r.includes(".git")));
    await shot(session, "compare-folders");
  });

  it("opens the text compare of a differing pair with a click", async () => {
    await click(session, '.fcmp__row[data-rel="src/diff.txt"]');
    await session.waitFor("return document.querySelector('.group--active .tab--active .tab__title')?.textContent === 'diff.txt (A ↔ B)'", { timeout: 10000 });
  });
});


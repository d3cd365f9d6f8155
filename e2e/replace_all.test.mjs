// Replace all in files in the real program: an open tab, a CRLF tab, a closed file and a file in
// a large-file tab all end byte for byte as ripgrep's --replace makes a copy of them, for
// whole words with accents, a word ending in one, a word beginning with a sign, "$" at line
// ends and white space that could join lines.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Session, startDriver } from "./webdriver.mjs";
import { SHIFT, CTRL, chord, element, click, clickTab, cleanUp } from "./lib.mjs";

const SHOTS = process.env.KIV_SCREENSHOTS;

async function fill(session, selector, text) {
  const el = await element(session, selector);
  await session.cmd("POST", `/element/${el}/clear`, {});
  // The page's model hears of the clearing too: a render in between would put the old text back.
  await session.execute("const f = document.querySelector(arguments[0]); f.value = ''; f.dispatchEvent(new Event('input', { bubbles: true }));", selector);
  if (text !== "") await session.cmd("POST", `/element/${el}/value`, { text });
}

/** What ripgrep makes of a copy of the file with the same options. */
function rgReplace(file, work, { pattern, regex, wholeWord }, replacement) {
  const copy = join(work, `rg-${file.split("/").pop()}`);
  copyFileSync(file, copy);
  const args = ["--no-config", "--passthru", "--no-line-number", "--no-filename", "--color", "never", "--ignore-case", "--replace", replacement];
  if (!regex) args.push("--fixed-strings");
  if (wholeWord) args.push("--word-regexp");
  try {
    return execFileSync("rg", [...args, "--regexp", pattern, copy]);
  } catch (error) {
    // No match: ripgrep exits with 1 and still prints every line.
    return error.stdout;
  }
}

describe("replace all in files", () => {
  let driver;
  let session;
  let proj;
  let work;
  const base = "est está\ncafé au lait, CAFÉ\nthe test est\nax\necho $user;\nx$user y\na \nb a  b\n";
  before(async () => {
    driver = await startDriver({ LANG: "en_US.UTF-8", LANGUAGE: "", LC_ALL: "" });
    // A line longer than this opens the file in the large-file view.
    mkdirSync(join(driver.config, "kiv-code"), { recursive: true });
    writeFileSync(join(driver.config, "kiv-code", "settings.json"), '{"large_file_long_line_chars": 1000}\n');
    proj = join(driver.home, "proj");
    work = join(driver.home, "work");
    mkdirSync(proj);
    mkdirSync(work);
    writeFileSync(join(proj, "open.txt"), base);
    writeFileSync(join(proj, "closed.txt"), base);
    writeFileSync(join(proj, "crlf.txt"), base.replaceAll("\n", "\r\n"));
    writeFileSync(join(proj, "big.log"), `${"filler ".repeat(200)}\n${base}`);
    session = await Session.start([proj, join(proj, "open.txt"), join(proj, "crlf.txt"), join(proj, "big.log")], { driver });
    await session.waitFor(
      "return performance.getEntriesByName('kiv:ready').length === 1 && document.querySelectorAll('.tab').length === 3 && !!document.querySelector('.large')",
      { timeout: 30000 },
    );
  });
  after(() => cleanUp(
    () => session?.end(),
    () => driver?.stop(),
  ));

  const rounds = [
    { name: "whole words with accents", pattern: "est", regex: false, wholeWord: true, replacement: "X" },
    { name: "a word ending in an accent", pattern: "café", regex: false, wholeWord: true, replacement: "tea" },
    { name: "$ at line ends of LF and CRLF files", pattern: "x$", regex: true, wholeWord: false, replacement: "Z" },
    { name: "a whole word that begins with a sign", pattern: "$user", regex: false, wholeWord: true, replacement: "R" },
    { name: "white space that could join lines", pattern: "a\\s+b", regex: true, wholeWord: false, replacement: "J" },
  ];
  for (const round of rounds) {
    it(`changes tabs, closed files and large files alike: ${round.name}`, async () => {
      const files = ["open.txt", "closed.txt", "crlf.txt", "big.log"].map((f) => join(proj, f));
      const expected = files.map((f) => rgReplace(f, work, round, round.replacement));
      await chord(session, CTRL, SHIFT, "r");
      await session.waitFor("return !!document.querySelector('.fif__replacement')");
      for (const [label, on] of [["W", round.wholeWord], [".*", round.regex]]) {
        const pressed = await session.execute(
          `return [...document.querySelectorAll('.fif__toggle')].find((b) => b.textContent === ${JSON.stringify(label)}).getAttribute('aria-pressed') === 'true'`,
        );
        if (pressed !== on) {
          await session.execute(`[...document.querySelectorAll('.fif__toggle')].find((b) => b.textContent === ${JSON.stringify(label)}).click()`);
        }
      }
      await fill(session, ".fif__pattern:not(.fif__replacement)", round.pattern);
      await fill(session, ".fif__replacement", round.replacement);
      await session.waitFor("const s = document.querySelector('.fif__summary')?.textContent ?? ''; return document.querySelectorAll('.fif__row').length > 0 && !s.endsWith('…')", { timeout: 20000 });
      if (SHOTS) await session.screenshot(join(SHOTS, `replace-all-${rounds.indexOf(round)}.png`));
      await click(session, ".fif__button--primary");
      await session.waitFor("return [...document.querySelectorAll('.dialog__button')].some((b) => b.textContent.trim() === 'Replace all')");
      await session.execute("[...document.querySelectorAll('.dialog__button')].find((b) => b.textContent.trim() === 'Replace all').click()");
      await session.waitFor("return [...document.querySelectorAll('.toast__text')].some((t) => t.textContent.startsWith('Replaced:'))", { timeout: 20000 });
      await session.execute("document.querySelectorAll('.toast').forEach((t) => t.remove())");
      await chord(session, "\uE00C");
      await session.waitFor("return !document.querySelector('.fif')");
      for (const title of ["open.txt", "crlf.txt"]) {
        await clickTab(session, title);
        await chord(session, CTRL, "s");
        await session.waitFor("return document.querySelector('.group--active .tab--active .tab__dirty') === null", { timeout: 10000 });
      }
      files.forEach((f, i) => assert.equal(readFileSync(f, "latin1"), expected[i].toString("latin1"), `${f.split("/").pop()} after ${round.name}`));
    });
  }
});

describe("replace all in many open tabs, then a crash", () => {
  let driver;
  after(() => driver?.stop());

  it("brings back every tab's text as it was on screen after idle tabs were unloaded and the program was killed", async () => {
    driver = await startDriver({ LANG: "en_US.UTF-8", LANGUAGE: "", LC_ALL: "" });
    const proj = join(driver.home, "many");
    mkdirSync(proj);
    const names = Array.from({ length: 25 }, (_, i) => `f${String(i + 1).padStart(2, "0")}.txt`);
    for (const [i, name] of names.entries()) writeFileSync(join(proj, name), `est está ${i + 1}\n`);
    let session = await Session.start([proj, ...names.map((n) => join(proj, n))], { driver });
    try {
      await session.waitFor("return performance.getEntriesByName('kiv:ready').length === 1 && document.querySelectorAll('.tab').length === 25", { timeout: 30000 });
      await chord(session, CTRL, SHIFT, "r");
      await session.waitFor("return !!document.querySelector('.fif__replacement')");
      await session.execute("[...document.querySelectorAll('.fif__toggle')].find((b) => b.textContent === 'W').click()");
      await fill(session, ".fif__pattern:not(.fif__replacement)", "est");
      await fill(session, ".fif__replacement", "X");
      await session.waitFor("return document.querySelectorAll('.fif__row').length === 25", { timeout: 20000 });
      await click(session, ".fif__button--primary");
      await session.waitFor("return [...document.querySelectorAll('.dialog__button')].some((b) => b.textContent.trim() === 'Replace all')");
      await session.execute("[...document.querySelectorAll('.dialog__button')].find((b) => b.textContent.trim() === 'Replace all').click()");
      await session.waitFor("return [...document.querySelectorAll('.toast__text')].some((t) => t.textContent.includes('25 open tab(s)'))", { timeout: 60000 });
      await chord(session, "\uE00C");
      await session.waitFor("return !document.querySelector('.fif')");
      // Another tab comes forward: the idle ones are unloaded while the session is kept.
      await clickTab(session, names[0]);
      await session.waitFor(
        `const r = await window.__KIV_FRAMEWORK__.invoke("session_read", { window: null });
         const tabs = (r?.groups ?? []).flatMap((g) => g.tabs);
         return tabs.length === 25 && tabs.every((t) => t.dirty === true && typeof t.buffer === "string") && r.mru?.[0] === tabs.find((t) => t.name === ${JSON.stringify(names[0])})?.id;`,
        { timeout: 30000 },
      );
      for (const pid of session.pids) process.kill(pid, "SIGKILL");
    } finally {
      await session.end();
    }
    session = await Session.start([], { driver });
    try {
      await session.waitFor("return performance.getEntriesByName('kiv:ready').length === 1 && document.querySelectorAll('.tab').length === 25", { timeout: 30000 });
      for (const [i, name] of names.entries()) {
        await clickTab(session, name);
        await session.waitFor(`return document.querySelector('.group--active .cm-line')?.textContent === ${JSON.stringify(`X está ${i + 1}`)}`, { timeout: 10000 });
      }
    } finally {
      await session.end();
    }
  });
});

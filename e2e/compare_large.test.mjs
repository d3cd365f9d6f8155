// The large-file compare in the real program: `--diff` of two 64 MB files shows the job's
// progress and then the blocks the files differ by.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Session, startDriver } from "./webdriver.mjs";

const SHOTS = process.env.KIV_SCREENSHOTS;
const shot = (session, name) => (SHOTS ? session.screenshot(join(SHOTS, `${name}.png`)) : Promise.resolve());

describe("comparing two 64 MB files given with --diff", () => {
  let driver;
  let session;
  let dir;
  const LINES = 2_600_000;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "kiv-compare-large-"));
    const line = (i) => `line ${String(i).padStart(9, "0")} of the large compare\n`;
    const left = [];
    const right = [];
    for (let i = 0; i < LINES; i++) {
      left.push(line(i));
      if (i === 1000) right.push("changed in the middle of nowhere\n");
      else if (i === 2_000_000) continue;
      else right.push(line(i));
      if (i === 2_500_000) right.push("added after 2.5 million\n");
    }
    writeFileSync(join(dir, "left.log"), left.join(""));
    writeFileSync(join(dir, "right.log"), right.join(""));
    driver = await startDriver({ LANG: "en_US.UTF-8", LANGUAGE: "", LC_ALL: "" });
    session = await Session.start(["--diff", join(dir, "left.log"), join(dir, "right.log")], { driver });
    await session.waitFor("return performance.getEntriesByName('kiv:shown').length === 1", { timeout: 20000 });
  });
  after(async () => {
    await session?.end();
    driver?.stop();
    rmSync(dir, { recursive: true, force: true });
  });

  it("shows progress, then the three blocks", async () => {
    let sawProgress = false;
    const until = Date.now() + 120_000;
    for (;;) {
      const state = await session.execute(
        "return { progress: document.querySelector('[data-large-progress]')?.textContent ?? null, rows: document.querySelectorAll('[data-hunk]').length }",
      );
      if (state.progress && /Comparing… \d+%/.test(state.progress)) sawProgress = true;
      if (state.rows > 0) break;
      assert.ok(Date.now() < until, "the compare finished in two minutes");
      await new Promise((r) => setTimeout(r, 50));
    }
    assert.ok(sawProgress, "the progress showed while comparing");
    const rows = await session.execute("return [...document.querySelectorAll('[data-hunk] .cmp__rowRange')].map((e) => e.textContent.trim())");
    assert.deepEqual(rows, ["1,001 → 1,001", "2,000,001 → ·", "· → 2,500,001"]);
    const summary = await session.execute("return document.querySelector('[data-compare-summary]').textContent.replace(/\\s+/g, ' ').trim()");
    assert.equal(summary, "Block 1 of 3 · +1 −1 ~1");
    await shot(session, "compare-large");
  });
});

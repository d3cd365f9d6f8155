// A file given on the command line takes the keyboard at once: a user who starts the editor
// from a terminal types into the file without clicking first, with a fresh home and with one
// used before.
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Session, startDriver } from "./webdriver.mjs";
import { cleanUp, keys } from "./lib.mjs";

const SHOTS = process.env.KIV_SCREENSHOTS;

describe("a file given on the command line", () => {
  let driver;
  let dir;
  before(async () => {
    driver = await startDriver({ LANG: "en_US.UTF-8", LANGUAGE: "", LC_ALL: "" });
    dir = mkdtempSync(join(tmpdir(), "kiv-focus-"));
  });
  after(() => cleanUp(
    () => driver?.stop(),
    () => rmSync(dir, { recursive: true, force: true }),
  ));

  for (const round of ["a fresh home", "a home used before"]) {
    it(`has the keyboard as soon as it shows, with ${round}`, async () => {
      const file = join(dir, `notes-${round.split(" ").pop()}.txt`);
      writeFileSync(file, "first line\n");
      const session = await Session.start([file], { driver });
      try {
        await session.waitFor(
          `return performance.getEntriesByName('kiv:ready').length === 1 &&
             document.querySelector('.group--active .tab--active .tab__title')?.textContent === ${JSON.stringify(file.split("/").pop())} &&
             document.querySelector('.group--active .cm-line') !== null`,
          { timeout: 20000 },
        );
        await session.waitFor("return document.activeElement?.classList.contains('cm-content') === true", { timeout: 5000 });
        await keys(session, "typed ");
        await session.waitFor(`return document.querySelector('.group--active .cm-line')?.textContent === "typed first line"`, { timeout: 5000 });
        if (SHOTS) await session.screenshot(join(SHOTS, "launch-focus.png"));
      } finally {
        await session.end();
      }
    });
  }
});

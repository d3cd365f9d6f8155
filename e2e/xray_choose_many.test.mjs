// A folder holding twelve Node packages side by side, with the Node X-ray of packages/
// installed: Alt+8 offers all twelve, the choice scrolls within the panel so the last ones can
// be reached, and the last one opens its report.
import assert from "node:assert/strict";
import { cpSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { startDriver } from "./webdriver.mjs";
import { english } from "./home.mjs";
import { click, shot, startSession, cleanUp, rowSelector, askForXray } from "./lib.mjs";

const ROOT = join(dirname(fileURLToPath(import.meta.url)), "..");
const NAMES = Array.from({ length: 12 }, (_, i) => `service-${String(i + 1).padStart(2, "0")}`);
// Whether the element's middle is inside the choice's visible box and is the element itself there.
const reachable = (selector) => `const el = document.querySelector(${JSON.stringify(selector)});
  const box = document.querySelector('[data-an-choose]').getBoundingClientRect();
  const r = el.getBoundingClientRect();
  const x = r.left + r.width / 2, y = r.top + r.height / 2;
  return y > box.top && y < box.bottom && el.contains(document.elementFromPoint(x, y));`;

describe("a folder holding twelve Node packages", () => {
  let driver;
  let session;
  let dir;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "kiv-e2e-choose-many-"));
    for (const name of NAMES) {
      mkdirSync(join(dir, name));
      writeFileSync(join(dir, name, "package.json"), JSON.stringify({ name, version: "1.0.0", scripts: { start: "node index.js" } }, null, 2));
    }
    driver = await startDriver(english);
    const pkg = join(driver.home, ".local", "share", "kiv-code", "Packages", "node-xray");
    mkdirSync(pkg, { recursive: true });
    cpSync(join(ROOT, "packages", "node-xray"), pkg, { recursive: true });
    const manifest = JSON.parse(readFileSync(join(pkg, "package.json"), "utf8"));
    writeFileSync(join(pkg, ".kiv-package.json"), JSON.stringify({ id: "node-xray", type: "analyzer", version: manifest.version, name: manifest.name }));
    session = await startSession(driver, [dir]);
    await session.waitFor(`return !!document.querySelector(${JSON.stringify(rowSelector(dir))})`, { timeout: 30000 });
  });
  after(() => cleanUp(
    () => session?.end(),
    () => driver?.stop(),
    () => rmSync(dir, { recursive: true, force: true }),
  ));

  it("offers all twelve, and the last ones are reached by scrolling the choice", async () => {
    await askForXray(session, dir);
    await session.waitFor("return document.querySelectorAll('[data-an-choose] .an__candidate').length === 12", { timeout: 60000 });
    const roots = await session.execute("return [...document.querySelectorAll('[data-an-choose] .an__candidate .an__muted')].map((s) => s.textContent)");
    assert.deepEqual(roots, NAMES.map((n) => join(dir, n)));
    const last = "[data-an-choose] .an__candidate:last-of-type";
    // The panel is shorter than the list: the choice scrolls rather than cutting it off.
    assert.equal(await session.execute(reachable("[data-an-choose] .an__candidate:first-of-type")), true);
    assert.equal(await session.execute("const c = document.querySelector('[data-an-choose]'); return c.scrollHeight > c.clientHeight"), true);
    await session.execute("const c = document.querySelector('[data-an-choose]'); c.scrollTop = c.scrollHeight");
    await session.waitFor(reachable(last));
    await shot(session, "xray-choose-many-end");
    await click(session, last);
    await session.waitFor("return !!document.querySelector('[data-an-nav=overview]')", { timeout: 60000 });
    const picked = await session.execute("const s = document.querySelector('.an-head__select'); return s.options[s.selectedIndex].textContent.trim()");
    assert.equal(picked, "service-12: Node X-ray");
    await shot(session, "xray-choose-many-opened");
  });
});

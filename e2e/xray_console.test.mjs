// The Node X-ray's console in the real program, over a project whose dev server prints its
// address, then a line a second, and keeps running: once the question is answered the run
// shows the server's first lines while it still runs, and Stop ends it.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startDriver } from "./webdriver.mjs";
import { english, installAnalyzerOfCheckout } from "./home.mjs";
import { click, shot, startSession, cleanUp, rowSelector, askForXray } from "./lib.mjs";

const status = "return document.querySelector('[data-an-run] [data-an-run-status]')?.innerText.trim() ?? null";
const live = "return [...document.querySelectorAll('[data-an-run] [data-an-run-live]')].map((p) => p.innerText).join('\\n')";

describe("a dev server run from the Node X-ray's console", () => {
  let driver;
  let session;
  let dir;
  let app;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "kiv-e2e-xray-console-"));
    app = join(dir, "server");
    mkdirSync(app);
    writeFileSync(join(app, "package.json"), JSON.stringify({ name: "server", version: "1.0.0", scripts: { dev: "node dev.js" } }, null, 2));
    writeFileSync(join(app, "package-lock.json"), JSON.stringify({ name: "server", version: "1.0.0", lockfileVersion: 3, packages: { "": { name: "server", version: "1.0.0" } } }));
    writeFileSync(join(app, "dev.js"), "console.log('Local: http://127.0.0.1:5173/');\nlet n = 0;\nsetInterval(() => console.log(`tick ${++n}`), 1000);\n");
    driver = await startDriver(english);
    installAnalyzerOfCheckout(driver, "node-xray");
    session = await startSession(driver, [app]);
    await session.waitFor(`return !!document.querySelector(${JSON.stringify(rowSelector(app))})`, { timeout: 30000 });
  });
  after(() => cleanUp(
    () => session?.end(),
    () => driver?.stop(),
    () => rmSync(dir, { recursive: true, force: true }),
  ));

  it("shows the server's first line while it runs, and Stop ends it", async () => {
    await askForXray(session, app);
    await session.waitFor("return !!document.querySelector(\"[data-an-nav='console']\")", { timeout: 60000 });
    await click(session, "[data-an-nav='console']");
    await session.waitFor("return [...document.querySelectorAll('.an-console__action')].some((b) => b.innerText.includes('run dev'))");
    await session.execute("[...document.querySelectorAll('.an-console__action')].find((b) => b.innerText.includes('run dev')).click()");
    await session.waitFor("return document.querySelector('.dialog__message')?.innerText ?? null");
    await session.execute("[...document.querySelectorAll('.dialog__button')].find((b) => b.textContent.trim() === 'Run').click()");
    await session.waitFor(`${live.replace("return ", "return (")}).includes('Local: http://127.0.0.1:5173/')`, { timeout: 30000 });
    assert.equal(await session.execute(status), "running…");
    assert.ok(await session.execute("return !!document.querySelector('[data-an-run] [data-an-run-stop]')"));
    await shot(session, "xray-console-live");
    await click(session, "[data-an-run] [data-an-run-stop]");
    await session.waitFor(`return (${status.replace("return ", "")}) === 'stopped'`, { timeout: 30000 });
    assert.equal(await session.execute("return document.querySelector('[data-an-run] [data-an-run-stop]')"), null);
    await shot(session, "xray-console-stopped");
  });
});

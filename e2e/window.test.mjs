import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Session, invokeScript, waitForExit } from "./webdriver.mjs";
import { cleanUp, pageProcesses, programWindows, waitUntil } from "./lib.mjs";

describe("the main window", () => {
  let session;
  before(async () => {
    session = await Session.start();
    await session.waitFor("return /0\\.8\\.3$/.test(document.querySelector('.status [data-testid=core-memory]')?.title ?? '')");
  });
  after(() => session?.end());

  it("is the one window, labelled main, 1280 × 800, showing the booted page", async () => {
    assert.equal((await session.handles()).length, 1);
    assert.equal(await session.execute("return window.__KIV_INTERNALS__.metadata.currentWindow.label"), "main");
    const rect = await session.windowRect();
    assert.deepEqual([rect.width, rect.height], [1280, 800]);
    assert.equal(await session.execute("return document.title"), "Kiv Zova");
    assert.match(await session.execute("return document.querySelector('.status [data-testid=core-memory]').title"), / 0\.8\.3$/);
  });

  it("cannot be made smaller than 800 × 500", async () => {
    await session.setWindowRect({ width: 400, height: 300 });
    // The window takes the smallest size it allows instead: wait for the change to land.
    let rect;
    await waitUntil(async () => (rect = await session.windowRect()).width !== 1280 || rect.height !== 800, 30000, "the window resized");
    assert.ok(rect.width >= 800 && rect.height >= 500, `got ${rect.width} × ${rect.height}`);
    await session.setWindowRect({ width: 1280, height: 800 });
  });

  it("paints the dark background before and behind the page", async () => {
    const color = await session.execute("return getComputedStyle(document.body).backgroundColor");
    assert.equal(color, "rgb(30, 31, 34)");
  });
});

describe("commands from the page", () => {
  let session;
  before(async () => {
    session = await Session.start();
    await session.waitFor("return window.__KIV_INTERNALS__ !== undefined && document.readyState === 'complete'");
  });
  after(() => session?.end());

  it("round-trips a command as JSON", async () => {
    const r = await session.execute(invokeScript("core_version"));
    assert.deepEqual(r, { status: 200, type: "application/json", body: '"0.8.3"' });
  });

  it("answers an unknown name with the framework's text", async () => {
    const r = await session.execute(invokeScript("no_such_command"));
    assert.equal(r.status, 400);
    assert.equal(JSON.parse(r.body), "Command no_such_command not found");
  });

  it("refuses a call without the page's key", async () => {
    const r = await session.execute(invokeScript("core_version", {}, { key: false }));
    assert.equal(r.status, 403);
  });

  it("reports the version through the framework's app module", async () => {
    const r = await session.execute(invokeScript("plugin:app|version"));
    assert.equal(JSON.parse(r.body), "0.8.3");
  });
});

describe("the content security policy", () => {
  let session;
  before(async () => {
    session = await Session.start();
    await session.waitFor("return document.readyState === 'complete'");
  });
  after(() => session?.end());

  it("refuses an inline script in the served page", async () => {
    const outcome = await session.execute(`
      const violated = new Promise((resolve) =>
        document.addEventListener("securitypolicyviolation", (e) => resolve(e.violatedDirective), { once: true }));
      const script = document.createElement("script");
      script.textContent = "window.__inlineRan = true;";
      document.body.appendChild(script);
      const directive = await violated;
      return { ran: window.__inlineRan === true, directive };`);
    assert.equal(outcome.ran, false);
    assert.match(outcome.directive ?? "", /^script-src/);
  });

  it("loads the bundled module scripts it allows", async () => {
    const scripts = await session.execute(
      "return Array.from(document.querySelectorAll('script[type=module]')).map((s) => s.src)");
    assert.ok(scripts.length >= 1);
    assert.ok(scripts.every((src) => src.startsWith("kiv://localhost/assets/")), scripts.join(", "));
    assert.ok(await session.execute("return document.querySelector('#app').children.length > 0"));
  });
});

// A window's page can die under it (its web process crashed or was killed): the window
// loads the page again each time, and a close asked then closes it once the page is back.
// The driver drops its session with the page, so the window is watched through X from then on.
describe("a window whose page died", () => {
  const folder = mkdtempSync(join(tmpdir(), "kiv-e2e-crash-"));
  const base = join(folder, "base");
  mkdirSync(base);
  const titles = (pid) => programWindows(pid).map((w) => w.title);
  const markTitle = (pid, title) => {
    for (const w of programWindows(pid).filter((w) => w.title === "base — Kiv Zova")) {
      execFileSync("xprop", ["-id", w.id, "-set", "WM_NAME", title]);
      execFileSync("xprop", ["-id", w.id, "-f", "_NET_WM_NAME", "8u", "-set", "_NET_WM_NAME", title]);
    }
  };
  const killPage = async (program) => {
    const [page] = pageProcesses(program);
    assert.ok(page, "the window's web process");
    process.kill(page, "SIGKILL");
    await waitUntil(() => !pageProcesses(program).includes(page), 10000, "the web process has gone");
    return page;
  };
  let session;
  after(() => cleanUp(
    () => session?.end(),
    () => rmSync(folder, { recursive: true, force: true }),
  ));

  it("is loaded again each time, and closes when asked while it was gone", async () => {
    session = await Session.start([base]);
    await session.waitFor("return document.title === 'base — Kiv Zova'");
    const [program] = session.pids;
    await waitUntil(() => titles(program).includes("base — Kiv Zova"), 30000, "the window's title");
    // Four times it comes back. The title is marked while no page is there, so only a page
    // booted after the crash gives it again.
    for (let round = 1; round <= 4; round++) {
      await killPage(program);
      markTitle(program, `after crash ${round}`);
      await waitUntil(() => titles(program).includes(`after crash ${round}`), 10000, `the title after crash ${round}`);
      await waitUntil(() => titles(program).includes("base — Kiv Zova"), 60000, `the page booted again after crash ${round}`);
    }
    await killPage(program);
    // Marked as in the rounds above, so that a window still there says whether a page came back.
    markTitle(program, "after the last crash");
    // Asked once, while the page is gone or going: the page that comes back closes the window.
    const close = (ids) => execFileSync("/usr/bin/python3", [join(import.meta.dirname, "fixtures/close_window.py"), ...ids]);
    // A window that comes or goes meanwhile fails a reading of the list: the next one is whole.
    let ids = [];
    await waitUntil(() => (ids = programWindows(program).map((w) => w.id)).length >= 1, 30000, "the program's window");
    close(ids);
    try {
      await waitForExit([program], 120000);
    } catch (error) {
      throw new Error(`${error.message}; closed ${ids.join(", ")}; its windows now: ${JSON.stringify(programWindows(program))}`);
    }
  });
});

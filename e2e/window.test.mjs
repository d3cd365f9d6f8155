import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { Session, invokeScript } from "./webdriver.mjs";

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
    await new Promise((r) => setTimeout(r, 300));
    const rect = await session.windowRect();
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
      const directive = await Promise.race([violated, new Promise((r) => setTimeout(() => r(null), 2000))]);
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

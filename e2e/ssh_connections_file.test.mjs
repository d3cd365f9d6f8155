// A "connections.json" with a trailing comma typed by hand, in the real program: the error is
// shown, the file is never written over by the next change, and a ".bad" copy is kept.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { it } from "node:test";
import { Session, startDriver } from "./webdriver.mjs";

const SHOTS = process.env.KIV_SCREENSHOTS;

it("a connections file that cannot be parsed survives a change", async () => {
  const driver = await startDriver({ LANG: "en_US.UTF-8", LANGUAGE: "", LC_ALL: "" });
  let session;
  try {
    const folder = join(driver.config, "kiv-code");
    mkdirSync(folder, { recursive: true });
    const text = '{\n  "connections": [\n    { "id": "a", "host": "a.example" },\n  ]\n}\n';
    writeFileSync(join(folder, "connections.json"), text);
    session = await Session.start([], { driver });
    await session.waitFor("return performance.getEntriesByName('kiv:ready').length === 1 && !!window.__KIV_SSH__ && window.__KIV_SSH__.store.store.loaded", { timeout: 30000 });
    await session.waitFor("return [...document.querySelectorAll('.toast')].some((t) => t.textContent.includes('connections.json.bad'))", { timeout: 20000 });
    if (SHOTS) await session.screenshot(join(SHOTS, "ssh-connections-broken.png"));
    await session.execute("return window.__KIV_SSH__.store.upsert({ id: 'b', host: 'b.example', name: 'b', favorite: true })");
    assert.equal(readFileSync(join(folder, "connections.json"), "utf8"), text);
    assert.equal(readFileSync(join(folder, "connections.json.bad"), "utf8"), text);
  } finally {
    await session?.end();
    driver.stop();
  }
});

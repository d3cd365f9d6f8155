// A "connections.json" typed by hand, in the real program: one with a trailing comma shows the
// error, is never written over by the next change, and a ".bad" copy is kept; one with a
// record without an id, a key of the user's own and unknown fields keeps them all through a
// star and a new connection.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { it } from "node:test";
import { Session, startDriver } from "./webdriver.mjs";
import { click, shot } from "./lib.mjs";
import { typeInto } from "./ssh_page.mjs";

const SHOTS = process.env.KIV_SCREENSHOTS;

/** Runs `test(session, folder)` in the program started over a configuration folder whose "connections.json" is `text`. */
async function withConnectionsFile(text, test) {
  const driver = await startDriver({ LANG: "en_US.UTF-8", LANGUAGE: "", LC_ALL: "" });
  let session;
  try {
    const folder = join(driver.config, "kiv-code");
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, "connections.json"), text);
    session = await Session.start([], { driver });
    await session.waitFor("return performance.getEntriesByName('kiv:ready').length === 1 && !!window.__KIV_SSH__ && window.__KIV_SSH__.store.store.loaded", { timeout: 60000 });
    await test(session, folder);
  } finally {
    await session?.end();
    driver.stop();
  }
}

it("a connections file that cannot be parsed survives a change", async () => {
  const text = '{\n  "connections": [\n    { "id": "a", "host": "a.example" },\n  ]\n}\n';
  await withConnectionsFile(text, async (session, folder) => {
    await session.waitFor("return [...document.querySelectorAll('.toast')].some((t) => t.textContent.includes('connections.json.bad'))", { timeout: 20000 });
    if (SHOTS) await session.screenshot(join(SHOTS, "ssh-connections-broken.png"));
    await session.execute("return window.__KIV_SSH__.store.upsert({ id: 'b', host: 'b.example', name: 'b', favorite: true })");
    assert.equal(readFileSync(join(folder, "connections.json"), "utf8"), text);
    assert.equal(readFileSync(join(folder, "connections.json.bad"), "utf8"), text);
  });
});

it("a connections file typed by hand keeps what the program does not know through a star and a new connection", async () => {
  const hand = {
    mine: { owner: "ana" },
    connections: [
      "production first",
      { name: "prod", host: "prod.example", user: "deploy", note: "ask Ana first" },
      { id: "later", name: "to fill in" },
    ],
  };
  await withConnectionsFile(JSON.stringify(hand, null, 2), async (session, folder) => {
    await session.execute("window.__KIV_SSH__.showPanel()");
    const id = await session.waitFor("return window.__KIV_SSH__.store.store.list.find((r) => r.name === 'prod')?.id ?? null");
    await click(session, `.connections__row[data-id="${id}"] .connections__star`);
    await session.waitFor(`return document.querySelector('.connections__row[data-id="${id}"] .connections__star').classList.contains('is-on')`);
    await click(session, ".connections__new");
    await typeInto(session, ".connection-dialog__host", "root@new.example:2222");
    await session.execute("document.querySelector('.connection-dialog__name').focus();");
    await click(session, ".connection-dialog__save", { enabled: true });
    await session.waitFor("return !document.querySelector('.connection-dialog') && document.querySelectorAll('.connections__row').length === 3");
    await shot(session, "ssh-connections-by-hand");
    const saved = JSON.parse(readFileSync(join(folder, "connections.json"), "utf8"));
    assert.deepEqual(Object.keys(saved), ["mine", "connections"]);
    assert.deepEqual(saved.mine, { owner: "ana" });
    assert.equal(saved.connections[0], "production first");
    assert.equal(saved.connections.length, 4);
    assert.deepEqual(
      saved.connections.slice(1).map((r) => [r.id === id, r.name, r.host, r.note, r.favorite, r.port]),
      [
        [true, "prod", "prod.example", "ask Ana first", true, 22],
        [false, "to fill in", "", undefined, false, 22],
        [false, "new.example", "new.example", undefined, false, 2222],
      ],
    );
    assert.equal(saved.connections[2].id, "later");
  });
});

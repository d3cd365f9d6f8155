// The PHP rename on a server marked read-only, in the real program against the test sshd: the
// dialog lists the server's places, Enter changes the open tab (unsaved), and no file on the
// server is written or renamed; the read-only notice and the files left unrenamed are shown.
import assert from "node:assert/strict";
import { cpSync, mkdirSync, readFileSync, readdirSync, statSync } from "node:fs";
import { dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { startDriver } from "./webdriver.mjs";
import { ENTER, SHIFT, chord, keys, shot, startSession, cleanUp } from "./lib.mjs";
import { S, doubleClick, openKeyFolder, toastWith } from "./ssh_page.mjs";
import { startSshd } from "./sshd.mjs";

const ROOT = join(dirname(fileURLToPath(import.meta.url)), "..");
const F6 = "\uE036";
const view = "document.querySelector('.group--active .cm-content')?.cmTile?.root?.view";

/** Every file below `dir` with its bytes and modification time, by relative path. */
function tree(dir) {
  const out = {};
  const walk = (d) => {
    for (const e of readdirSync(d, { withFileTypes: true })) {
      const p = join(d, e.name);
      if (e.isDirectory()) walk(p);
      else out[relative(dir, p)] = `${statSync(p).mtimeMs} ${readFileSync(p, "utf8")}`;
    }
  };
  walk(dir);
  return out;
}

describe("the PHP rename on a read-only server", () => {
  let sshd;
  let env;
  let driver;
  let session;
  let site;
  let id;
  before(async () => {
    sshd = startSshd("kiv-e2e-sshd-");
    env = sshd.env;
    site = join(env.REMOTE_HOME, "site");
    mkdirSync(site, { recursive: true });
    cpSync(join(ROOT, "testdata", "rename", "app"), site, { recursive: true });
    sshd.own();
    if (process.env.KIV_SCREENSHOTS) mkdirSync(process.env.KIV_SCREENSHOTS, { recursive: true });
    driver = await startDriver({ LANG: "en_US.UTF-8", LANGUAGE: "", LC_ALL: "" });
    session = await startSession(driver, [], { ready: "return !!window.__KIV_SSH__ && window.__KIV_SSH__.store.store.loaded" });
    id = await openKeyFolder(session, env, { name: "Shop (live)", remotePath: site, readOnly: true });
    await session.waitFor(`${S} return s.store.live.has(${JSON.stringify(id)});`, { timeout: 20000 });
  });
  after(() => cleanUp(
    () => session?.end(),
    () => driver?.stop(),
    () => sshd?.stop(),
  ));

  it("changes the open tab only and says why the server was left alone", async () => {
    const root = `ssh://${id}${site}`;
    await doubleClick(session, `.row[data-path="${root}/main.php"]`);
    await session.waitFor(`return (${view}?.state.doc.toString() ?? '').includes('Circle::unit')`, { timeout: 20000 });
    const before = tree(site);
    await session.execute(`const v = ${view}; const at = v.state.doc.toString().indexOf('Circle::unit') + 2;
      v.focus(); v.dispatch({ selection: { anchor: at } });`);
    await chord(session, SHIFT, F6);
    await session.waitFor("return document.querySelector('.php-rename__field') !== null && document.activeElement === document.querySelector('.php-rename__field')", { timeout: 60000 });
    // The places are the server's files.
    const files = await session.execute("return [...document.querySelectorAll('.php-rename__file')].map((f) => f.textContent)");
    assert.ok(files.some((f) => f.includes("Circle.php")), files.join(" | "));
    await keys(session, "Disc");
    await session.waitFor("return !document.querySelector('.php-rename__button--primary').disabled");
    await shot(session, "php-rename-server-dialog");
    await keys(session, ENTER);
    await session.waitFor("return document.querySelector('.php-rename') === null", { timeout: 5000 });
    await toastWith(session, "Shop (live) is marked read-only: nothing is written on that server.");
    await toastWith(session, "Not renamed");
    await toastWith(session, "The class’s file was not renamed");
    const text = await session.execute(`return ${view}.state.doc.toString()`);
    assert.ok(text.includes("Disc::unit()") && text.includes("use App\\Model\\Disc;"), text);
    await session.waitFor("return document.querySelector('.group--active .tab--active .tab__dirty') !== null", { timeout: 5000 });
    const toasts = await session.execute("return [...document.querySelectorAll('.toast__text')].map((t) => t.textContent)");
    const skipped = toasts.find((t) => t.startsWith("Not renamed"));
    assert.ok(skipped.includes("Circle.php") && !skipped.includes("main.php"), toasts.join(" | "));
    await shot(session, "php-rename-server-done");
    // Nothing on the server changed: every file has its bytes and time, the class file its name.
    assert.deepEqual(tree(site), before);
  });
});

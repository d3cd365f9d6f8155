// Server files read whole or refused, in the real program against the test sshd with SFTP
// through the test proxy: a server that sends empty DATA before the size it reported fails the
// open (no tab holds part of the file, so no save can write the part over it) and the
// download (the local file stays as it was); a save onto a link on the server writes the file
// the link names; a download over a private local file keeps it private.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { chmodSync, existsSync, lstatSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { startDriver } from "./webdriver.mjs";
import { CTRL, keys, origin, pointer, shot, startSession } from "./lib.mjs";
import { S, doubleClick, openKeyFolder, readEnv, toastWith, waitUntil } from "./ssh_page.mjs";

const ROOT = join(dirname(fileURLToPath(import.meta.url)), "..");
const SSHD = join(ROOT, "scripts", "test_sshd.sh");
const PROXY = join(dirname(process.env.KIV_ZOVA_BIN ?? ""), "..", "core", "kiv-test-sftp-proxy");
const view = "document.querySelector('.group--active .cm-content')?.cmTile?.root?.view";

/** `size` bytes of numbered lines, as a configuration file might hold. */
function lines(size) {
  let out = "";
  for (let n = 0; out.length < size; n++) out += `$config['key_${n}'] = 'value ${n}';\n`;
  return out.slice(0, size);
}

const CONFIG = lines(4006);
const toastTexts = (session) => session.execute("return [...document.querySelectorAll('.toast__text')].map((t) => t.textContent.trim())");

describe("server files read whole or refused", { skip: existsSync(PROXY) ? false : `no test proxy at ${PROXY}` }, () => {
  let sshd;
  let env;
  let rules;
  let driver;
  let session;
  let id;
  let root;
  const put = (relative, content, mode = 0o644) => {
    const path = join(env.REMOTE_HOME, relative);
    mkdirSync(dirname(path), { recursive: true });
    writeFileSync(path, content);
    chmodSync(path, mode);
    if (env.MADE_USER) execFileSync("chown", ["-R", env.MADE_USER, env.REMOTE_HOME]);
    return path;
  };
  before(async () => {
    sshd = mkdtempSync(join(tmpdir(), "kiv-e2e-sshd-"));
    rules = join(sshd, "rules");
    writeFileSync(rules, "", { mode: 0o666 });
    const serve = `${PROXY} ${rules} ${join(sshd, "proxy.log")} /usr/lib/openssh/sftp-server -d ${join(sshd, "home")}`;
    execFileSync(SSHD, ["start", sshd, "--owner", String(process.pid), "--sftp-command", serve], { stdio: "ignore" });
    chmodSync(rules, 0o666);
    env = readEnv(sshd);
    const site = join(env.REMOTE_HOME, "site");
    put("site/index.php", "<?php\n");
    put("site/config.php", CONFIG);
    put("shared/app.env", "APP_DEBUG=false\n", 0o640);
    symlinkSync("../shared/app.env", join(site, "app.env"));
    if (env.MADE_USER) execFileSync("chown", ["-h", env.MADE_USER, join(site, "app.env")]);
    put("site/secrets.json", '{"token":"new"}\n');
    if (process.env.KIV_SCREENSHOTS) mkdirSync(process.env.KIV_SCREENSHOTS, { recursive: true });
    driver = await startDriver({ LANG: "en_US.UTF-8", LANGUAGE: "", LC_ALL: "" });
    session = await startSession(driver, [], { ready: "return !!window.__KIV_SSH__ && window.__KIV_SSH__.store.store.loaded" });
    id = await openKeyFolder(session, env, { name: "Shop", remotePath: site });
    await session.waitFor(`${S} return s.store.live.has(${JSON.stringify(id)});`, { timeout: 20000 });
    root = `ssh://${id}${site}`;
  });
  after(async () => {
    await session?.end();
    driver?.stop();
    if (sshd) {
      spawnSync(SSHD, ["stop", sshd], { stdio: "ignore" });
      rmSync(sshd, { recursive: true, force: true });
    }
  });

  it("a file the server sends short of its size never opens, and opens whole once it is sent", async () => {
    const text = CONFIG;
    const path = join(env.REMOTE_HOME, "site", "config.php");
    await session.waitFor(`return !!document.querySelector('.row[data-path="${root}/config.php"]')`, { timeout: 20000 });
    writeFileSync(rules, "empty-data\n");
    await doubleClick(session, `.row[data-path="${root}/config.php"]`);
    await toastWith(session, "the read ended after 0 of 4006 bytes");
    await shot(session, "ssh-read-short");
    assert.deepEqual(await session.execute("return [...document.querySelectorAll('.tab .tab__title')].map((t) => t.textContent)"), [], "no tab holds part of the file");
    assert.equal(readFileSync(path, "utf8"), text);

    writeFileSync(rules, "");
    // A click elsewhere first, so that the next two count as a double-click of their own.
    await pointer(session, [{ type: "pointerMove", origin: await origin(session, `.row[data-path="${root}/index.php"]`), x: 0, y: 0 }, { type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 }]);
    await doubleClick(session, `.row[data-path="${root}/config.php"]`);
    await session.waitFor(`return (${view}?.state.doc.toString() ?? '') === ${JSON.stringify(text)}`, { timeout: 20000 });
    await session.execute(`const v = ${view}; v.focus(); v.dispatch({ selection: { anchor: 0 } });`);
    await keys(session, "// ");
    await keys(session, [CTRL, "s"]);
    await waitUntil(() => readFileSync(path, "utf8") === `// ${text}`, 20000);
  });

  it("a save onto a link on the server writes the file the link names", async () => {
    const real = join(env.REMOTE_HOME, "shared", "app.env");
    const link = join(env.REMOTE_HOME, "site", "app.env");
    await doubleClick(session, `.row[data-path="${root}/app.env"]`);
    await session.waitFor(`return (${view}?.state.doc.toString() ?? '') === 'APP_DEBUG=false\\n'`, { timeout: 20000 });
    await session.execute(`const v = ${view}; v.focus(); v.dispatch({ selection: { anchor: 0 } });`);
    await keys(session, "# ");
    await keys(session, [CTRL, "s"]);
    await waitUntil(() => readFileSync(real, "utf8") === "# APP_DEBUG=false\n", 20000);
    assert.ok(lstatSync(link).isSymbolicLink(), "the link stays a link");
    assert.equal(statSync(real).mode & 0o777, 0o640);
    assert.deepEqual((await toastTexts(session)).filter((t) => t.includes("app.env")), []);
    await shot(session, "ssh-save-through-link");
  });

  it("a download keeps a private local file private, and one the server sends short leaves the file as it was", async () => {
    const local = mkdtempSync(join(tmpdir(), "kiv-e2e-download-"));
    try {
      const remote = join(env.REMOTE_HOME, "site", "secrets.json");
      const mine = join(local, "secrets.json");
      writeFileSync(mine, '{"token":"old"}\n', { mode: 0o600 });
      chmodSync(mine, 0o600);
      const download = () =>
        session.execute(
          `${S} s.queue.queueTransfer({ direction: "download", connection: ${JSON.stringify(id)}, sources: [${JSON.stringify(remote)}], target: ${JSON.stringify(local)}, targetUri: ${JSON.stringify(local)} });`,
        );
      const overwrite = async () => {
        await session.waitFor("return [...document.querySelectorAll('.dialog__button')].some((b) => b.textContent.trim() === 'Replace')", { timeout: 20000 });
        await session.execute("[...document.querySelectorAll('.dialog__button')].find((b) => b.textContent.trim() === 'Replace').click();");
      };

      writeFileSync(rules, "empty-data\n");
      await download();
      await overwrite();
      await session.waitFor("return [...document.querySelectorAll('.transfer__error')].some((t) => t.textContent.includes('the read ended after 0 of 16 bytes'))", { timeout: 60000 });
      await shot(session, "ssh-download-short");
      writeFileSync(rules, "");
      assert.equal(readFileSync(mine, "utf8"), '{"token":"old"}\n');
      await session.execute(`${S} for (const j of [...s.queue.jobs]) s.queue.dismissTransfer(j.id);`);

      await download();
      await overwrite();
      await toastWith(session, "1 file downloaded from Shop to", 60000);
      assert.equal(readFileSync(mine, "utf8"), '{"token":"new"}\n');
      assert.equal(statSync(mine).mode & 0o777, 0o600, "the local file stays private");
    } finally {
      rmSync(local, { recursive: true, force: true });
    }
  });
});

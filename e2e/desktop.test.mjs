// Desktop integration in the real program: an update found on a loopback HTTPS service
// (throwaway CA, package signed by minisign) shows the ready toast and installs into the
// AppImage when the last window closes; a manual check that fails names what failed; a
// mandatory update asks with a dialog; the file
// associations dialog applies the choices and the next start makes the one-time offer.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { createServer } from "node:https";
import { createServer as createNetServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Session, startDriver, waitForExit } from "./webdriver.mjs";
import { cleanUp, shot } from "./lib.mjs";

const toastText = "return [...document.querySelectorAll('.toast__text')].map((t) => t.textContent).join('|')";
const clickToastAction = (label) =>
  `const b = [...document.querySelectorAll('.toast__action')].find((b) => b.textContent.trim() === ${JSON.stringify(label)}); if (b) b.click(); return !!b;`;

describe("desktop integration", () => {
  let dir;
  let server;
  let base;
  const routes = new Map();
  let env;
  const image = () => join(dir, "Kiv_Zova-x86_64.AppImage");

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "kiv-desktop-"));
    execFileSync("openssl", ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "1",
      "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", join(dir, "key.pem"), "-out", join(dir, "ca.pem")], { stdio: "ignore" });
    execFileSync("minisign", ["-G", "-W", "-f", "-p", join(dir, "k.pub"), "-s", join(dir, "k.sec")], { stdio: "ignore" });
    writeFileSync(join(dir, "package.bin"), "NEW IMAGE 0.9.0\n");
    execFileSync("minisign", ["-S", "-s", join(dir, "k.sec"), "-m", join(dir, "package.bin"), "-t", "timestamp:1 version:0.9.0"], { stdio: "ignore" });
    server = createServer({ key: readFileSync(join(dir, "key.pem")), cert: readFileSync(join(dir, "ca.pem")) }, (req, res) => {
      const body = routes.get(req.url);
      if (typeof body === "number") {
        res.writeHead(body).end();
        return;
      }
      if (body === undefined) {
        res.writeHead(404).end();
        return;
      }
      res.writeHead(200, { "content-length": Buffer.byteLength(body) }).end(body);
    });
    await new Promise((r) => server.listen(0, "127.0.0.1", r));
    base = `https://127.0.0.1:${server.address().port}`;
    env = {
      LANG: "en_US.UTF-8", LANGUAGE: "", LC_ALL: "",
      KIV_ZOVA_UPDATE_BASE: base,
      KIV_ZOVA_UPDATE_PUBKEY: readFileSync(join(dir, "k.pub")).toString("base64"),
      KIV_ZOVA_UPDATE_CA: join(dir, "ca.pem"),
      APPIMAGE: image(),
    };
  });
  after(() => cleanUp(
    () => server?.close(),
    () => rmSync(dir, { recursive: true, force: true }),
  ));

  const publish = (extra = {}) => {
    const signature = readFileSync(join(dir, "package.bin.minisig")).toString("base64");
    routes.set("/updates/stable/linux-x86_64.json", JSON.stringify({ version: "0.9.0", notes: "n", ...extra,
      platforms: { "linux-x86_64": { url: `${base}/pkg`, signature } } }));
    routes.set("/pkg", readFileSync(join(dir, "package.bin"), "latin1"));
  };
  const start = async (driver) => {
    const session = await Session.start([], { driver });
    await session.waitFor("return performance.getEntriesByName('kiv:ready').length === 1", { timeout: 20000 });
    await session.waitFor("return !!window.__KIV_DESKTOP__", { timeout: 10000 });
    return session;
  };

  it("shows the ready toast and installs into the AppImage when the last window closes", async () => {
    publish();
    writeFileSync(image(), "OLD IMAGE\n");
    chmodSync(image(), 0o751);
    const driver = await startDriver(env);
    const session = await start(driver);
    try {
      await session.execute("window.__KIV_DESKTOP__.checkForUpdates(true)");
      await session.waitFor(`return (${toastText.slice(7)}).includes('Kiv Zova 0.9.0 is ready to install.')`, { timeout: 20000 });
      await shot(session, "update-ready");
      assert.ok(await session.execute(clickToastAction("When Kiv Zova closes")));
      await session.waitFor(`return (${toastText.slice(7)}).includes('Version 0.9.0 will be installed when Kiv Zova closes.')`, { timeout: 5000 });
      assert.equal(readFileSync(image(), "utf8"), "OLD IMAGE\n");
      const pids = session.pids;
      // Quits as File > Exit does: the close sequence of the last window installs.
      await session.execute("window.__KIV_DESKTOP__.exit(); return true").catch(() => {});
      await waitForExit(pids, 30000);
      await session.end();
      assert.equal(readFileSync(image(), "utf8"), "NEW IMAGE 0.9.0\n");
      assert.equal(statSync(image()).mode & 0o7777, 0o751);
    } finally {
      driver.stop();
    }
  });

  it("a manual check that fails says what failed when it fails: a name not found, a refused connection, an HTTP status", async () => {
    const probe = createNetServer();
    await new Promise((r) => probe.listen(0, "127.0.0.1", r));
    const refused = probe.address().port;
    await new Promise((r) => probe.close(r));
    for (const name of ["linux-x86_64.json", "latest.json"]) routes.set(`/updates/stable/${name}`, 500);
    const cases = [
      ["https://kiv-updates.invalid", "Could not check for updates: the name kiv-updates.invalid was not found."],
      [`https://127.0.0.1:${refused}`, "Could not check for updates: the update server refused the connection."],
      [base, "Could not check for updates: the update server answered HTTP 500."],
    ];
    for (const [at, said] of cases) {
      const driver = await startDriver({ ...env, KIV_ZOVA_UPDATE_BASE: at });
      const session = await start(driver);
      try {
        await session.execute("window.__KIV_DESKTOP__.checkForUpdates(true)");
        // The first failure text that shows is the one that names the cause.
        const shown = await session.waitFor(`const t = ${toastText.slice(7)}; return /Could not|did not answer/.test(t) ? t : null`, { timeout: 20000 });
        assert.equal(shown, said, at);
        if (at === base) await shot(session, "update-check-failed");
      } finally {
        await session.end();
        driver.stop();
      }
    }
    routes.delete("/updates/stable/latest.json");
  });

  it("asks with a dialog for a mandatory update", async () => {
    publish({ min_version: "0.9.0" });
    writeFileSync(image(), "OLD IMAGE\n");
    const driver = await startDriver(env);
    const session = await start(driver);
    try {
      await session.execute("window.__KIV_DESKTOP__.checkForUpdates(false)");
      await session.waitFor("return document.body.textContent.includes('Update needed')", { timeout: 20000 });
      assert.ok((await session.execute("return document.body.textContent")).includes("Version 0.9.0 fixes an important problem of 0.8.3"));
      await shot(session, "update-mandatory");
    } finally {
      await session.end();
      driver.stop();
    }
  });

  it("applies the associations from the dialog and offers the defaults once at the next start", async () => {
    const driver = await startDriver(env);
    let session = await start(driver);
    try {
      await session.execute("window.__KIV_DESKTOP__.openAssociationsDialog()");
      await session.waitFor("return document.querySelectorAll('[data-assoc-group]').length === 6", { timeout: 10000 });
      await session.execute("document.querySelector('[data-assoc-group=web] [data-assoc-details]').click()");
      await session.waitFor("return document.querySelector('[data-assoc-ext=\".php\"]') !== null");
      await session.execute("document.querySelector('[data-assoc-ext=\".php\"]').click()");
      await session.execute(`const i = document.querySelector('[data-assoc-extra]'); i.value = '.tpl, TWIG'; i.dispatchEvent(new Event('input'));`);
      await shot(session, "associations-dialog");
      const line = await session.execute("return document.querySelector('[data-assoc-defaults]').textContent");
      assert.match(line, /^System default: none \(0 of 62\)$/);
      await session.execute("document.querySelector('[data-assoc-apply]').click()");
      await session.waitFor(`return (${toastText.slice(7)}).includes('Associations applied: 61 extensions')`, { timeout: 20000 });
      const entry = readFileSync(join(driver.home, ".local/share/applications/Kiv_Zova-x86_64.desktop"), "utf8");
      assert.ok(entry.includes("text/x-kivcode-tpl;text/x-kivcode-twig;"), entry);
      assert.ok(entry.includes("StartupWMClass=kiv-code\n"));
      const settings = readFileSync(join(driver.config, "kiv-code", "settings.json"), "utf8");
      assert.ok(settings.includes('"associations_exclude": [".php"]'), settings);
      await session.end();
      session = await start(driver);
      await session.waitFor(`return (${toastText.slice(7)}).includes('Use Kiv Zova as the default for PHP, web, SQL and JSON?')`, { timeout: 30000 });
      await shot(session, "associations-offer");
      assert.ok(await session.execute(clickToastAction("Make default")));
      await session.waitFor(`return (${toastText.slice(7)}).includes('Kiv Zova is now the default for 18 extensions.')`, { timeout: 20000 });
      assert.ok(existsSync(join(driver.config, "mimeapps.list")));
    } finally {
      await session.end();
      driver.stop();
    }
  });
});

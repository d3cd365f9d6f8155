// No secret of a real Laravel application's .env or boot shows anywhere in the analysis panel of
// the real program, locally and on the test sshd: the application is scripts/laravel_app.sh's,
// given by scripts/laravel_secrets.sh an APP_URL and redirect targets with passwords, keys named
// like STRIPE_SK, GITHUB_PAT and JWT, and a provider whose boot writes a secret. The whole page's
// text and markup (tooltips included) is read after the overview, the routes from the code and
// from the running application, a redirect's detail, the environment and a boot that fails.
import assert from "node:assert/strict";
import { cpSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { startDriver } from "./webdriver.mjs";
import { english } from "./home.mjs";
import { startSshd } from "./sshd.mjs";
import { openServerWindow } from "./ssh_page.mjs";
import { click, keys, shot, startSession, cleanUp, rowSelector, askForXray } from "./lib.mjs";

const ROOT = join(dirname(fileURLToPath(import.meta.url)), "..");
const PACKAGE = "laravel-xray";
// Whole secrets and the pieces a half-masked one would leave.
const SECRETS = ["db-password-never-shown", "mail-password-never-shown", "sk_test_secret_never_shown", "a2l2LXpvdmEtdGVzdC1hcHBsaWNhdGlvbi1rZXktMzI=",
  "redis-password-never-shown", "St4ging", "ss%2Fw0rd", "ss/w0rd", "L3gacy", "pa#ss/w3b", "sk_live_stripe_sk_never_shown", "ghp_github_pat_never_shown",
  "jwt-never-shown", "l1teral-pw-never-shown"];
const rows = "[...document.querySelectorAll('[data-an-table] tbody tr')]";

function makeApplication(dir) {
  execFileSync(join(ROOT, "scripts", "laravel_app.sh"), [dir], { stdio: "ignore" });
  execFileSync(join(ROOT, "scripts", "laravel_secrets.sh"), [dir], { stdio: "ignore" });
}

function setBootWrites(app, on) {
  const env = join(app, ".env");
  writeFileSync(env, readFileSync(env, "utf8").replace(/^SHOP_BOOT_WRITES=.*$/m, `SHOP_BOOT_WRITES=${on}`));
}

/** The package as the packages dialog installs it: its files and the saved catalog entry. */
function installPackage(driver) {
  const dir = join(driver.home, ".local", "share", "kiv-code", "Packages", PACKAGE);
  mkdirSync(dir, { recursive: true });
  cpSync(join(ROOT, "packages", PACKAGE), dir, { recursive: true });
  const manifest = JSON.parse(readFileSync(join(dir, "package.json"), "utf8"));
  writeFileSync(join(dir, ".kiv-package.json"), JSON.stringify({ id: PACKAGE, type: "analyzer", version: "1.0.0", name: manifest.name }));
}

/** The whole page, as text and as markup, holds none of the secrets. */
async function expectNoSecret(session, where) {
  const [text, markup] = await session.execute("return [document.body.innerText, document.body.innerHTML]");
  for (const s of SECRETS) {
    assert.ok(!text.includes(s), `${where}: the page shows ${s}`);
    assert.ok(!markup.includes(s), `${where}: the page's markup holds ${s}`);
  }
}

/** Every view of the panel that shows what the application tells, each checked; `app` is its folder on this machine. */
async function walkThePanel(session, app, name) {
  const facts = await session.waitFor("return document.querySelector('[data-an-info]')?.innerText ?? null", { timeout: 90000 });
  assert.match(facts, /URL\s+https:\/\/••••••@shop\.test/);
  await expectNoSecret(session, "overview");
  await shot(session, `${name}-overview`);

  await click(session, "[data-an-nav='section:routes']");
  await session.waitFor(`return ${rows}.some((r) => r.innerText.includes('old-shop'))`, { timeout: 60000 });
  await expectNoSecret(session, "routes from the code");
  await click(session, "[data-an-live-source]");
  await session.waitFor(`return ${rows}.some((r) => r.innerText.includes('App\\\\Http\\\\Controllers\\\\PostController@show'))`, { timeout: 90000 });
  await expectNoSecret(session, "routes of the running application");
  await session.execute(`${rows}.find((r) => /\\blegacy\\b/.test(r.innerText)).querySelector('td').click()`);
  const detail = await session.waitFor("return document.querySelector('[data-an-view=item]')?.innerText ?? null");
  assert.match(detail, /https:\/\/••••••@legacy\.shop\.test\/start/);
  await expectNoSecret(session, "a redirect's detail");
  await shot(session, `${name}-redirect`);
  await click(session, "[data-an-back]");

  await click(session, "[data-an-nav='section:env']");
  const env = await session.waitFor("const t = document.querySelector('[data-an-table]'); return t && /GITHUB_PAT/.test(t.innerText) ? t.innerText : null");
  for (const key of ["STRIPE_SK", "GITHUB_PAT", "JWT"]) assert.match(env, new RegExp(`${key}\\s+••••••`));
  assert.match(env, /LEGACY_SITE\s+https:\/\/••••••@legacy\.shop\.test\/start/);
  await expectNoSecret(session, "environment");

  // A boot that writes its secret to the read-only database fails with the SQL shown, masked.
  setBootWrites(app, true);
  try {
    await click(session, "[data-an-nav=overview]");
    await click(session, "[data-an-live] .an-block__head button");
    const error = await session.waitFor("return document.querySelector('[data-an-live] .an__error')?.innerText ?? null", { timeout: 90000 });
    assert.match(error, /cache/);
    assert.match(error, /••••••/);
    await expectNoSecret(session, "a boot that failed");
    await shot(session, `${name}-boot-failed`);
  } finally {
    setBootWrites(app, false);
  }
}

describe("the Laravel X-ray masks every secret of the application", () => {
  let driver;
  let session;
  let dir;
  let app;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "kiv-e2e-laravel-mask-"));
    app = join(dir, "shop");
    makeApplication(app);
    driver = await startDriver(english);
    installPackage(driver);
    session = await startSession(driver, [app]);
    await session.waitFor(`return !!document.querySelector(${JSON.stringify(rowSelector(app))})`, { timeout: 30000 });
  });
  after(() => cleanUp(
    () => session?.end(),
    () => driver?.stop(),
    () => rmSync(dir, { recursive: true, force: true }),
  ));

  it("shows none on this machine", async () => {
    await askForXray(session, app);
    await walkThePanel(session, app, "laravel-mask");
  });
});

describe("the Laravel X-ray masks every secret of an application on a server", () => {
  let sshd;
  let driver;
  let session;
  let app;
  before(async () => {
    sshd = startSshd("kiv-e2e-laravel-mask-ssh-");
    app = join(sshd.env.REMOTE_HOME, "sites", "shop");
    makeApplication(app);
    sshd.own();
    driver = await startDriver(english);
    installPackage(driver);
    let id;
    ({ session, id } = await openServerWindow(driver, sshd.env, { name: "Laravel box", remotePath: join(sshd.env.REMOTE_HOME, "sites") }, app));
    await session.execute(`window.__KIV_PLATFORM__.runCommand("analysis.analyzeHere", { path: ${JSON.stringify(`ssh://${id}${app}`)} })`);
  });
  after(() => cleanUp(
    () => session?.end(),
    () => driver?.stop(),
    () => sshd?.stop(),
  ));

  it("shows none from the server", async () => {
    await walkThePanel(session, app, "laravel-mask-ssh");
  });
});

// The analysis panel on a server: a project folder that belongs to another account than the
// SSH user asks who runs PHP once; the answer is kept for the project and not asked again.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { Session, startDriver } from "./webdriver.mjs";
import { openKeyFolder, readEnv } from "./ssh_page.mjs";
import { cleanUp, domClick, shot } from "./lib.mjs";

const ROOT = join(dirname(fileURLToPath(import.meta.url)), "..");
const SSHD = join(ROOT, "scripts", "test_sshd.sh");
const asRoot = !!process.getuid && process.getuid() === 0;

const rules = { id: "laravel-remote", name: "Laravel", detect: { files: ["artisan"] }, generic: false, sections: [], runtime: { kind: "php", bridge: "bridge.php", console: ["artisan"], consoleName: "artisan" } };
const BRIDGE = `<?php echo "@@KIV@@" . json_encode(['laravel' => '11.0', 'env' => 'remote', 'user' => trim(shell_exec('id -un') ?? '')]) . "@@KIV@@";`;

describe("the analysis panel on a server", { skip: asRoot ? false : "a folder of another server user needs root" }, () => {
  let dir;
  let env;
  let driver;
  let session;
  let id;
  let theirs;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "kiv-e2e-sshan-"));
    execFileSync(SSHD, ["start", dir, "--owner", String(process.pid)], { stdio: "ignore" });
    env = readEnv(dir);
    const home = join(env.REMOTE_HOME, "work");
    mkdirSync(home, { recursive: true });
    if (env.MADE_USER) execFileSync("chown", ["-R", env.MADE_USER, env.REMOTE_HOME]);
    // Owned by root, readable by the SSH user.
    theirs = join(home, "theirs");
    mkdirSync(theirs);
    writeFileSync(join(theirs, "artisan"), "<?php\n");
    chmodSync(theirs, 0o755);
    driver = await startDriver({ LANG: "en_US.UTF-8", LANGUAGE: "", LC_ALL: "" });
    const pkg = join(driver.home, ".local", "share", "kiv-code", "Packages", "laravel-remote");
    mkdirSync(pkg, { recursive: true });
    writeFileSync(join(pkg, ".kiv-package.json"), JSON.stringify({ version: "1.0.0" }));
    writeFileSync(join(pkg, "package.json"), JSON.stringify({ type: "analyzer", name: "Laravel X-ray", analyzer: "rules.json" }));
    writeFileSync(join(pkg, "rules.json"), JSON.stringify(rules));
    writeFileSync(join(pkg, "bridge.php"), BRIDGE);
    session = await Session.start([], { driver });
    await session.waitFor("return performance.getEntriesByName('kiv:ready').length === 1 && !!window.__KIV_SSH__ && window.__KIV_SSH__.store.store.loaded", { timeout: 30000 });
    id = await openKeyFolder(session, env, { name: "PHP box", remotePath: home });
    await session.waitFor(`return !!document.querySelector('.row[data-path="ssh://${id}${theirs}"]');`, { timeout: 30000 });
  });
  after(() => cleanUp(
    () => session?.end(),
    () => driver?.stop(),
    () => {
      if (dir) {
        spawnSync(SSHD, ["stop", dir], { stdio: "ignore" });
        rmSync(dir, { recursive: true, force: true });
      }
    },
  ));

  it("asks who runs PHP once and keeps the answer", async () => {
    const target = `ssh://${id}${theirs}`;
    await session.execute(`window.__KIV_PLATFORM__.runCommand("analysis.analyzeHere", { path: ${JSON.stringify(target)} })`);
    const ask = await session.waitFor("return document.querySelector('[data-an-live]')?.innerText.includes('Choose who runs PHP') ? document.querySelector('[data-an-live]').innerText : null", { timeout: 60000 });
    assert.match(ask, new RegExp(`Connected as ${env.MADE_USER || env.USER}, the folder belongs to root`));
    await shot(session, "analysis-ssh-ask");
    await domClick(session, "[data-an-choose-runner]");
    await session.waitFor("return [...document.querySelectorAll('.dialog__button')].some((b) => b.textContent.includes('(connected)'))");
    await session.execute("[...document.querySelectorAll('.dialog__button')].find((b) => b.textContent.includes('(connected)')).click()");
    const facts = await session.waitFor("return document.querySelector('[data-an-info]')?.innerText ?? null", { timeout: 60000 });
    assert.match(facts, /remote/);
    assert.match(await session.execute("return document.querySelector('[data-an-runas]').textContent"), new RegExp(`as ${env.MADE_USER || env.USER}`));
    // Analysed again: the stored answer holds, nothing is asked.
    await domClick(session, "[data-an-refresh]");
    await session.waitFor("return !!document.querySelector('[data-an-info]')", { timeout: 60000 });
    assert.equal(await session.execute("return !!document.querySelector('[data-an-choose-runner]') || !!document.querySelector('.dialog__button')"), false);
    await shot(session, "analysis-ssh-kept");
  });
});

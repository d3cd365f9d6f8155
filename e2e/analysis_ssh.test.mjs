// The analysis panel on a server: a project folder that belongs to another account than the
// SSH user asks who runs PHP once; the answer is kept for the project and not asked again.
import assert from "node:assert/strict";
import { chmodSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startDriver } from "./webdriver.mjs";
import { english, installAnalyzer } from "./home.mjs";
import { startSshd } from "./sshd.mjs";
import { openServerWindow } from "./ssh_page.mjs";
import { cleanUp, domClick, shot } from "./lib.mjs";

const asRoot = !!process.getuid && process.getuid() === 0;

const rules = { id: "laravel-remote", name: "Laravel", detect: { files: ["artisan"] }, generic: false, sections: [], runtime: { kind: "php", bridge: "bridge.php", console: ["artisan"], consoleName: "artisan" } };
const BRIDGE = `<?php echo "@@KIV@@" . json_encode(['laravel' => '11.0', 'env' => 'remote', 'user' => trim(shell_exec('id -un') ?? '')]) . "@@KIV@@";`;

describe("the analysis panel on a server", { skip: asRoot ? false : "a folder of another server user needs root" }, () => {
  let sshd;
  let env;
  let driver;
  let session;
  let id;
  let theirs;
  before(async () => {
    sshd = startSshd("kiv-e2e-sshan-");
    env = sshd.env;
    const home = join(env.REMOTE_HOME, "work");
    mkdirSync(home, { recursive: true });
    sshd.own();
    // Owned by root, readable by the SSH user.
    theirs = join(home, "theirs");
    mkdirSync(theirs);
    writeFileSync(join(theirs, "artisan"), "<?php\n");
    chmodSync(theirs, 0o755);
    driver = await startDriver(english);
    installAnalyzer(driver, "laravel-remote", "Laravel X-ray", rules, { "bridge.php": BRIDGE });
    ({ session, id } = await openServerWindow(driver, env, { name: "PHP box", remotePath: home }, theirs));
  });
  after(() => cleanUp(
    () => session?.end(),
    () => driver?.stop(),
    () => sshd?.stop(),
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

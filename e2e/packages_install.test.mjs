// Installs through the packages dialog from a signed catalog on loopback, npm fetching from a
// loopback registry (scripts/test_npm_registry.mjs) that serves a tiny fake language server:
// a registry that answers 404 or refuses the connection leaves nothing, and the toast and the card
// say npm's reason; the install works once it answers; a Cancel while npm waits on a silent
// registry, two windows sharing one install, quitting the editor and killing it leave no process
// and no package; the Laravel X-ray installs from the same catalog.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { Session, startDriver } from "./webdriver.mjs";
import { serveCatalog, writeCatalog } from "./catalogFolder.mjs";
import { dataFolder, english, removeFolder, writeConfig, writeFiles } from "./home.mjs";
import { kill, parentOf, workingIn } from "./processes.mjs";
import { cleanUp, openEditor, shot, waitUntil } from "./lib.mjs";

const ROOT = join(dirname(fileURLToPath(import.meta.url)), "..");
const SERVER = "kiv-fake-server";
const toastTexts = "[...document.querySelectorAll('.toast__text')].map((t) => t.textContent)";
const card = (id) => `document.querySelector('[data-package="${id}"]')`;

/** A language package whose server npm fetches from the registry. */
const language = (id, name) => ({
  id,
  type: "language",
  name,
  version: "1.0.0",
  files: {
    "package.json": {
      type: "language",
      name,
      npm: { [SERVER]: "1.0.0" },
      servers: [{ id: "fake", name, command: ["node", "${runtime}/node_modules/kiv-fake-server/lib/server.js", "--stdio"], languages: ["python"] }],
    },
  },
});

/** The X-ray as the project's packages/ folder holds it. */
function xray() {
  const dir = join(ROOT, "packages", "laravel-xray");
  const manifest = JSON.parse(readFileSync(join(dir, "package.json"), "utf8"));
  const files = {};
  for (const name of readdirSync(dir)) files[name] = readFileSync(join(dir, name));
  return { id: "laravel-xray", type: manifest.type, name: manifest.name, version: manifest.version, files };
}

/** The loopback npm registry, and how to change what it answers. */
async function startRegistry() {
  const child = spawn("node", [join(ROOT, "scripts", "test_npm_registry.mjs"), `${SERVER}@1.0.0=lib/server.js`], { stdio: ["pipe", "pipe", "inherit"] });
  const port = await new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const m = /^port (\d+)\n/.exec(out);
      if (m) resolve(Number(m[1]));
    });
    child.on("exit", (code) => reject(new Error(`the registry ended (${code})`)));
  });
  const url = `http://127.0.0.1:${port}/`;
  return {
    url,
    mode: async (mode) => assert.equal((await fetch(`${url}-/mode/${mode}`, { method: "POST" })).status, 200),
    stop: () => child.kill(),
  };
}

/** A loopback port nothing listens on: a connection to it is refused. */
async function closedPort() {
  const probe = createServer();
  await new Promise((resolve) => probe.listen(0, "127.0.0.1", resolve));
  const { port } = probe.address();
  await new Promise((resolve) => probe.close(resolve));
  return port;
}

describe("installing from the catalog through the dialog", () => {
  let driver, session, work, server, registry, packages, npmrc;
  /** npm reads its registry from this file at every run. */
  const useRegistry = (url) => writeFileSync(npmrc, `registry=${url}\n`);
  const failureOn = (id) => session.execute(`return ${card(id)}?.querySelector('[data-package-failure]')?.textContent ?? null`);

  const openDialog = async () => {
    await session.execute("return window.__KIV_PLATFORM__.runCommand('app.packages')");
    await session.waitFor(`return ${card("fake")} !== null`, { timeout: 20000 });
    await session.execute("document.querySelector('[data-packages-tab=\"all\"]').click()");
  };
  /** Clicks a package's Install once the catalog's tab has drawn its card. */
  const install = async (id) => {
    await session.waitFor(`return ${card(id)}?.querySelector('[data-package-install]') ?? null`, { timeout: 20000 });
    await session.execute(`${card(id)}.querySelector('[data-package-install]').click()`);
  };
  const toastWith = (text, timeout = 120000) => session.waitFor(`return ${toastTexts}.find((t) => t.includes(${JSON.stringify(text)})) ?? null`, { timeout });
  const dismissToasts = () => session.execute("document.querySelectorAll('.toast .card__close').forEach((b) => b.click())");
  /** Nothing of the package is there, and nothing runs in the packages folder. */
  const assertAbsent = (id) => {
    assert.equal(existsSync(join(packages, id)), false, `${id} is not installed`);
    assert.equal(existsSync(join(packages, "runtime", id)), false, `${id} has no runtime folder`);
    assert.deepEqual(existsSync(packages) ? readdirSync(packages).filter((n) => n.includes(id)) : [], [], "no scratch folder is left");
    assert.deepEqual(workingIn(packages), [], "no process runs in the packages folder");
  };
  /** Waits until npm runs in the packages folder. */
  const npmRuns = () => waitUntil(() => workingIn(packages).length > 0, 60000, "npm runs");

  before(async () => {
    work = mkdtempSync(join(tmpdir(), "kiv-packages-install-"));
    const catalog = join(work, "catalog");
    writeCatalog(catalog, [language("fake", "Fake Python"), language("slow", "Slow Python"), language("twin", "Twin Python"), xray()]);
    server = await serveCatalog(catalog);
    registry = await startRegistry();
    npmrc = join(work, "npmrc");
    useRegistry(registry.url);
    driver = await startDriver({ ...english, npm_config_userconfig: npmrc, npm_config_cache: join(work, "npm-cache"), npm_config_fetch_retries: "0" });
    packages = join(dataFolder(driver), "kiv-code", "Packages");
    writeConfig(driver, { "settings.json": { packages_source: `http://127.0.0.1:${server.address().port}` } });
    const project = writeFiles(join(work, "project"), { "a.py": "x = 1\n" });
    session = await openEditor(driver, [join(project, "a.py")]);
  });

  after(() => cleanUp(() => session?.end(), () => driver?.stop(), () => server?.close(), () => registry?.stop(), () => removeFolder(work)));

  it("a registry that answers 404 leaves nothing, and the toast says npm's reason", async () => {
    await registry.mode("404");
    await openDialog();
    await install("fake");
    const toast = await toastWith("Could not install fake");
    assert.match(toast, /npm could not install the language server:\n/);
    assert.match(toast, /404 Not Found - GET http:\/\/127\.0\.0\.1:\d+\/kiv-fake-server/);
    assert.doesNotMatch(toast, /^\s+at /m, "no stack trace");
    await session.waitFor(`return ${card("fake")}.querySelector('[data-package-install]') !== null`);
    assertAbsent("fake");
    await shot(session, "packages-install-failed");
    // The card keeps npm's reason once the toast is gone.
    await dismissToasts();
    await session.waitFor(`return ${toastTexts}.length === 0`);
    assert.match(await failureOn("fake"), /Could not install fake: .*\n?.*404 Not Found - GET http:\/\/127\.0\.0\.1:\d+\/kiv-fake-server/s);
  });

  it("a registry that refuses the connection: the toast and the card name the refused connection", async () => {
    const port = await closedPort();
    useRegistry(`http://127.0.0.1:${port}/`);
    await install("fake");
    await session.waitFor(`return ${card("fake")}.querySelector('[data-package-failure]') === null`);
    const toast = await toastWith("Could not install fake");
    assert.match(toast, new RegExp(`request to http://127\\.0\\.0\\.1:${port}/kiv-fake-server failed, reason: connect ECONNREFUSED 127\\.0\\.0\\.1:${port}`));
    assert.match(toast, /code ECONNREFUSED/);
    assert.doesNotMatch(toast, /address: |requiredBy|^\s+at |[{}]\s*$/m, "none of npm's error object or stack");
    await shot(session, "packages-install-refused");
    await dismissToasts();
    await session.waitFor(`return ${toastTexts}.length === 0`);
    assert.match(await failureOn("fake"), /reason: connect ECONNREFUSED/);
    await shot(session, "packages-install-refused-card");
    assertAbsent("fake");
    useRegistry(registry.url);
  });

  it("works once the registry answers", async () => {
    await dismissToasts();
    await registry.mode("ok");
    await install("fake");
    assert.equal(await toastWith("installed."), "“Fake Python” installed.");
    assert.ok(existsSync(join(packages, "runtime", "fake", "node_modules", SERVER, "lib", "server.js")));
    await session.waitFor(`return ${card("fake")}.querySelector('[data-package-remove]') !== null`);
  });

  it("a server that went missing fails, the file's mark says so, and the card offers the install again", async () => {
    await dismissToasts();
    await session.waitFor(`return ${card("fake")}.querySelector('[data-package-server]')?.textContent ?? null`, { timeout: 30000 });
    rmSync(join(packages, "runtime", "fake", "node_modules", SERVER), { recursive: true });
    await session.execute("return window.__KIV_PLATFORM__.runCommand('zova.restartServers')");
    await session.waitFor(`return ${card("fake")}.querySelector('[data-package-reinstall]') !== null`, { timeout: 30000 });
    assert.notEqual(await session.execute("return document.querySelector('[data-crumbs-server-failed]')"), null, "the file's mark shows the failed server");
    // What is missing, not the tail of Node's error object.
    const said = await session.waitFor(`return ${card("fake")}.querySelector('[data-package-server]')?.textContent.match(/Cannot find module .*server\\.js/)?.[0] ?? null`, { timeout: 30000 });
    assert.doesNotMatch(said, /requireStack|Node\.js v/);
    await shot(session, "packages-install-again");
    await dismissToasts();
    await session.execute(`${card("fake")}.querySelector('[data-package-reinstall]').click()`);
    assert.equal(await toastWith("installed."), "“Fake Python” installed.");
    assert.ok(existsSync(join(packages, "runtime", "fake", "node_modules", SERVER, "lib", "server.js")));
    await session.waitFor(`return ${card("fake")}.querySelector('[data-package-server]')?.textContent === "Fake Python · ready"`, { timeout: 30000 });
    assert.equal(await session.execute("return document.querySelector('[data-crumbs-server-failed]')"), null);
  });

  it("a Cancel while npm waits on a silent registry leaves nothing and no process", async () => {
    await dismissToasts();
    await registry.mode("silent");
    await install("slow");
    await npmRuns();
    await session.waitFor(`return ${card("slow")}.querySelector('[data-package-cancel]') !== null`);
    await shot(session, "packages-install-cancel");
    await session.execute(`${card("slow")}.querySelector('[data-package-cancel]').click()`);
    assert.equal(await toastWith("cancelled", 30000), "The install of slow was cancelled; nothing changed.");
    await session.waitFor(`return ${card("slow")}.querySelector('[data-package-install]') !== null`);
    assertAbsent("slow");
  });

  it("installs the Laravel X-ray", async () => {
    await dismissToasts();
    await install("laravel-xray");
    await toastWith("installed.", 30000);
    await session.waitFor(`return ${card("laravel-xray")}.querySelector('[data-package-remove]') !== null`);
    assert.ok(existsSync(join(packages, "laravel-xray", "bridge.php")));
  });

  it("two windows see the one install of a package: either's Cancel ends it, and either's change shows in the other", async () => {
    await dismissToasts();
    await registry.mode("silent");
    const [main] = await session.handles();
    await install("twin");
    await npmRuns();
    const other = await session.newWindow();
    await session.switchTo(other);
    await session.waitFor("return performance.getEntriesByName('kiv:ready').length === 1", { timeout: 30000 });
    await openDialog();
    // The install the first window runs shows here with its Cancel, and this Cancel ends it.
    await session.waitFor(`return ${card("twin")}.querySelector('[data-package-cancel]') !== null`, { timeout: 30000 });
    await shot(session, "packages-two-windows");
    await session.execute(`${card("twin")}.querySelector('[data-package-cancel]').click()`);
    await session.waitFor(`return ${card("twin")}.querySelector('[data-package-install]') !== null`, { timeout: 30000 });
    await waitUntil(() => workingIn(packages).length === 0, 30000, "npm ended");
    await session.switchTo(main);
    assert.equal(await toastWith("cancelled", 30000), "The install of twin was cancelled; nothing changed.");
    await session.waitFor(`return ${card("twin")}.querySelector('[data-package-install]') !== null`);
    assertAbsent("twin");
    // An install in the second window shows as installed in the first.
    await dismissToasts();
    await registry.mode("ok");
    await session.switchTo(other);
    await install("twin");
    await toastWith("installed.", 60000);
    await session.switchTo(main);
    await session.waitFor(`return ${card("twin")}.querySelector('[data-package-remove]') !== null`, { timeout: 30000 });
    assert.equal(await session.execute(`return ${card("twin")}.querySelector('[data-package-busy]')`), null);
    await session.switchTo(other);
    await session.execute("window.close()");
    await session.switchTo(main);
    await registry.mode("silent");
  });

  it("quitting the editor while npm runs leaves no process and no package", async () => {
    await install("slow");
    await npmRuns();
    await session.end();
    session = null;
    await waitUntil(() => workingIn(packages).length === 0, 30000, "npm ended with the editor");
    assert.equal(existsSync(join(packages, "slow")), false);
    assert.equal(existsSync(join(packages, "runtime", "slow")), false);
    // The next run finds the earlier packages as they were.
    session = await Session.start([], { driver });
    await session.waitFor("return performance.getEntriesByName('kiv:ready').length === 1", { timeout: 30000 });
    assert.ok(existsSync(join(packages, "runtime", "fake", "node_modules", SERVER)));
  });

  it("an editor killed with SIGKILL while npm runs leaves no npm, and its next start no scratch folder", async () => {
    await registry.mode("silent");
    await openDialog();
    await install("slow");
    await npmRuns();
    const [npm] = workingIn(packages);
    const editor = parentOf(npm);
    assert.ok(editor, "npm's parent is the editor");
    assert.ok(readdirSync(join(packages, "runtime")).includes(".tmp-slow"), "npm works in its scratch folder");
    kill(editor, "SIGKILL");
    await waitUntil(() => workingIn(packages).length === 0, 30000, "npm ended with the killed editor");
    await session.end().catch(() => {});
    session = await Session.start([], { driver });
    await session.waitFor("return performance.getEntriesByName('kiv:ready').length === 1", { timeout: 30000 });
    const scratch = () => [packages, join(packages, "runtime")].flatMap((dir) => readdirSync(dir).filter((n) => n.startsWith(".tmp-") || n.startsWith(".old-")));
    await waitUntil(() => scratch().length === 0, 30000, "the start swept the scratch folders");
    assert.equal(existsSync(join(packages, "slow")), false);
    assert.ok(existsSync(join(packages, "runtime", "fake", "node_modules", SERVER)), "the installed package is as it was");
  });
});

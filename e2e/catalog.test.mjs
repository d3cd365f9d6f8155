// The catalog that comes with the editor, in the program built with the project's own key and
// with npm offline (the test cache): the dialog lists it with nothing set, the TypeScript
// package installs from it and its server marks a type error, the VS Code keys package
// changes a binding, and a catalog signed by another key is refused. In the test build's own
// program: an index signed before one the source already gave is refused, in the dialog and
// for an install, and nothing older is installed.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { Session, startDriver } from "./webdriver.mjs";
import { dataFolder, english, packageFolder, removeFolder, writeConfig, writeFiles } from "./home.mjs";
import { CACHE, TSCONFIG, needsCache } from "./lspPackage.mjs";
import { CTRL, ESCAPE, chord, cleanUp, keys, openEditor, shot, startSession } from "./lib.mjs";

const HERE = dirname(fileURLToPath(import.meta.url));
const TEST_KEY = join(HERE, "fixtures", "catalog-key", "kiv-test.key");
const RELEASE_KEY_PROGRAM = process.env.KIV_ZOVA_BIN ? join(dirname(process.env.KIV_ZOVA_BIN), "kiv-zova-release-key") : "";
const SHIPPED = JSON.parse(readFileSync(join(HERE, "..", "packages", "index.json"), "utf8"));

const card = (id) => `document.querySelector('[data-package="${id}"]')`;
const toasts = "[...document.querySelectorAll('.toast__text')].map((t) => t.textContent)";
const errorLine = "return document.querySelector('[data-packages-error]')?.textContent.trim() ?? null";

/** A catalog folder of one theme package at `version`, signed with the test key at `seconds`. */
function writeCatalog(dir, version, seconds) {
  const files = { "package.json": JSON.stringify({ type: "theme", name: "Test Night", themes: ["night.json"] }), "night.json": '{ "name": "Test Night", "type": "dark", "ui": { "bg": "#0b1d3a" } }' };
  const list = [];
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(join(dir, "night", version), { recursive: true });
    writeFileSync(join(dir, "night", version, path), text);
    list.push({ path, size: Buffer.byteLength(text), sha256: createHash("sha256").update(text).digest("hex") });
  }
  writeFileSync(join(dir, "index.json"), JSON.stringify({ format: 1, packages: [{ id: "night", version, type: "theme", name: "Test Night", files: list }] }, null, 2));
  execFileSync("minisign", ["-S", "-s", TEST_KEY, "-m", join(dir, "index.json"), "-x", join(dir, "index.minisig"), "-t", `timestamp:${seconds}\tfile:index.json\thashed`], { stdio: "ignore" });
  writeFileSync(join(dir, "index.json.sig"), readFileSync(join(dir, "index.minisig")).toString("base64"));
}

async function openPackages(session, tab = "all") {
  await session.execute("return window.__KIV_PLATFORM__.runCommand('app.packages')");
  await session.waitFor(`return document.querySelector('[data-packages-tab="${tab}"]')`);
  await session.execute(`document.querySelector('[data-packages-tab="${tab}"]').click()`);
}

describe("the catalog that comes with the editor", { skip: (!existsSync(RELEASE_KEY_PROGRAM) && "the test build makes kiv-zova-release-key") || needsCache(".filled-tsls-4.4.1") }, () => {
  let driver;
  let session;
  let work;
  let settingsFile;

  before(async () => {
    work = mkdtempSync(join(tmpdir(), "kiv-catalog-"));
    driver = await startDriver({ ...english, npm_config_offline: "true", npm_config_cache: CACHE });
    settingsFile = join(writeConfig(driver, { "settings.json": { theme: "Kiv Grafite" } }), "settings.json");
    const project = writeFiles(join(work, "project"), { "tsconfig.json": TSCONFIG, "a.ts": "const count: number = 'many';\nexport { count };\n" });
    session = await openEditor(driver, [join(project, "a.ts")], { program: RELEASE_KEY_PROGRAM });
  });

  after(() => cleanUp(() => session?.end(), () => driver?.stop(), () => removeFolder(work)));

  it("lists every package of the installed catalog when no source is set", async () => {
    await openPackages(session);
    await session.waitFor(`return document.querySelectorAll('[data-package]').length === ${SHIPPED.packages.length}`, { timeout: 20000 });
    const ids = await session.execute("return [...document.querySelectorAll('[data-package]')].map((e) => e.dataset.package).sort()");
    assert.deepEqual(ids, SHIPPED.packages.map((p) => p.id).sort());
    assert.equal(await session.execute("return document.querySelector('.pkgs__source').textContent"), "Official packages installed with the editor, signed by Kiv.");
    assert.equal(await session.execute("return document.querySelector('[data-packages-error]')"), null);
    assert.equal(await session.execute(`return ${card("vscode-keys")}.querySelector('.pkgs__type').textContent`), "Shortcuts");
    await shot(session, "catalog-installed-dark");
  });

  it("installs the TypeScript package from it, whose server marks the type error", async () => {
    await session.execute(`${card("typescript")}.querySelector('[data-package-install]').click()`);
    const toast = await session.waitFor(`return ${toasts}.find((t) => t.includes('installed')) ?? null`, { timeout: 180000 });
    assert.equal(toast, "“TypeScript and JavaScript” installed.");
    const marked = await session.waitFor("const m = document.querySelector('.group--active .cm-lintRange-error'); return m ? m.textContent : null", { timeout: 90000 });
    assert.equal(marked, "count");
  });

  it("installs the VS Code keys, whose Ctrl+P goes to a file once the profile is chosen", async () => {
    await session.execute(`${card("vscode-keys")}.querySelector('[data-package-install]').click()`);
    await session.waitFor(`return ${toasts}.includes('“VS Code keys” installed.')`, { timeout: 30000 });
    const options = await session.waitFor("const s = document.querySelector('[data-packages-profile]'); return s ? [...s.options].map((o) => o.textContent) : null");
    assert.deepEqual(options, ["Kiv Zova (PhpStorm)", "VS Code keys"]);
    await session.execute("const s = document.querySelector('[data-packages-profile]'); s.value = 'vscode-keys'; s.dispatchEvent(new Event('change'))");
    await shot(session, "catalog-keys-dark");
    await session.execute("document.querySelector('[data-packages-close]').click()");
    await session.waitFor("return document.querySelector('[data-packages-dialog]') === null");
    // The profile's bindings apply after its files are read: the palette lists them once they do.
    await session.execute("return window.__KIV_PLATFORM__.runCommand('navigate.findAction')");
    await session.waitFor("return document.activeElement?.classList.contains('palette__input')");
    // Reset zoom has keys of the profile's alone; Ctrl+P is Go to file's second binding.
    await keys(session, "Reset zoom");
    await session.waitFor("const item = document.querySelector('.palette__item.is-selected'); return item?.querySelector('.palette__label')?.textContent === 'Reset zoom' && !!item.querySelector('.palette__keys')?.textContent");
    await chord(session, ESCAPE);
    await session.waitFor("return document.querySelector('.palette') === null");
    await session.execute("document.querySelector('.group--active .cm-content').focus()");
    await chord(session, CTRL, "p");
    await session.waitFor("return document.activeElement?.classList.contains('palette__input')");
    assert.equal(JSON.parse(readFileSync(settingsFile, "utf8")).keymap_profile, "vscode-keys");
  });

  it("refuses a catalog that another key signed", async () => {
    const other = join(work, "other");
    writeCatalog(other, "1.0.0", 2000000000);
    await session.end();
    writeFileSync(settingsFile, JSON.stringify({ ...JSON.parse(readFileSync(settingsFile, "utf8")), packages_source: other }));
    session = await Session.start([], { driver, program: RELEASE_KEY_PROGRAM });
    await session.waitFor("return performance.getEntriesByName('kiv:ready').length === 1", { timeout: 30000 });
    await openPackages(session);
    assert.equal(await session.waitFor(errorLine), "Could not read the list of packages: The signature was created with a different key than the one provided");
    assert.equal(await session.execute("return document.querySelector('.pkgs__source').textContent"), `Official packages from ${other}, signed by Kiv.`);
    await shot(session, "catalog-other-key");
  });
});

describe("an older index after a newer one", () => {
  let driver;
  let session;
  let work;

  before(async () => {
    work = mkdtempSync(join(tmpdir(), "kiv-catalog-old-"));
    writeCatalog(join(work, "catalog"), "1.1.0", 2000000000);
    driver = await startDriver(english);
    writeConfig(driver, { "settings.json": { packages_source: join(work, "catalog") } });
    session = await startSession(driver);
  });

  after(() => cleanUp(() => session?.end(), () => driver?.stop(), () => removeFolder(work)));

  it("is refused with its signing times, and an install from it installs nothing", async () => {
    await openPackages(session);
    assert.equal(await session.waitFor(`return ${card("night")}?.querySelector('.pkgs__version').textContent ?? null`, { timeout: 20000 }), "v1.1.0");
    writeCatalog(join(work, "catalog"), "1.0.0", 1900000000);
    await session.execute("document.querySelector('[data-packages-refresh]').click()");
    const refused = "this list was signed 2030-03-17 17:46:40 UTC, and this source gave a list signed 2033-05-18 03:33:20 UTC before: an older list is refused";
    assert.equal(await session.waitFor(errorLine), `Could not read the list of packages: ${refused}`);
    assert.equal(await session.execute("return document.querySelector('[data-packages-earlier]')?.textContent.trim() ?? null"), "The list shown is the earlier one.");
    assert.equal(await session.execute("return document.querySelector('.pkgs__source').textContent"), `Official packages from ${join(work, "catalog")}, signed by Kiv.`);
    await shot(session, "catalog-older-refused");
    // The card still offers what the newer list held; installing fetches the list again.
    await session.execute(`${card("night")}.querySelector('[data-package-install]').click()`);
    const toast = await session.waitFor(`return ${toasts}.find((t) => t.startsWith('Could not install')) ?? null`, { timeout: 30000 });
    assert.equal(toast, `Could not install night: ${refused}`);
    assert.ok(!existsSync(packageFolder(dataFolder(driver), "night")));
  });
});

describe("the installed catalog in Portuguese", { skip: !existsSync(RELEASE_KEY_PROGRAM) && "the test build makes kiv-zova-release-key" }, () => {
  let driver;
  let session;

  before(async () => {
    driver = await startDriver({ LANG: "pt_BR.UTF-8", LANGUAGE: "", LC_ALL: "" });
    writeConfig(driver, { "settings.json": { theme: "Kiv Papel" } });
    session = await Session.start([], { driver, program: RELEASE_KEY_PROGRAM });
    await session.waitFor("return performance.getEntriesByName('kiv:ready').length === 1", { timeout: 30000 });
  });

  after(() => cleanUp(
    () => session?.end(),
    () => driver?.stop(),
  ));

  it("names where the packages come from and describes them in the interface language", async () => {
    await openPackages(session);
    await session.waitFor(`return ${card("php")} !== null`, { timeout: 20000 });
    assert.equal(await session.execute("return document.querySelector('.pkgs__source').textContent"), "Pacotes oficiais instalados com o editor, assinados pela Kiv.");
    assert.equal(await session.execute(`return ${card("solarized")}.querySelector('.pkgs__type').textContent`), "Tema");
    assert.match(await session.execute(`return ${card("php")}.querySelector('.pkgs__desc').textContent`), /^Avisos de erro, autocompletar/);
    await shot(session, "catalog-installed-pt-light");
  });
});

// Packages in the real program: a catalog signed with the test build's key and served on
// loopback is installed from through the dialog (npm offline from the test cache), the
// TypeScript server then marks errors, its snippets expand in the editor, a theme package
// recolours the window, removal is refused while another package depends on one, and
// turning the package off withdraws its server and snippets.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startDriver } from "./webdriver.mjs";
import { serveCatalog, writeCatalog } from "./catalogFolder.mjs";
import { english, removeFolder, writeConfig, writeFiles } from "./home.mjs";
import { CACHE, TSCONFIG, needsCache } from "./lspPackage.mjs";
import { CTRL, ESCAPE, SHIFT, chord, cleanUp, keys, openEditor, shot, startSession, waitUntil } from "./lib.mjs";


const toastTexts = "return [...document.querySelectorAll('.toast__text')].map((t) => t.textContent)";
const card = (id) => `document.querySelector('[data-package="${id}"]')`;

async function clickAt(session, script) {
  // Tooltips are placed after they are drawn: wait until the element lies inside the window.
  const r = await session.waitFor(`const e = ${script}; if (!e) return null; const b = e.getBoundingClientRect(); if (b.width === 0 || b.left < 0 || b.top < 0 || b.bottom > innerHeight || b.right > innerWidth) return null; return { x: Math.round(b.left + b.width / 2), y: Math.round(b.top + b.height / 2) }`);
  await session.cmd("POST", "/actions", {
    actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [
      { type: "pointerMove", origin: "viewport", x: r.x, y: r.y },
      { type: "pointerDown", button: 0 },
      { type: "pointerUp", button: 0 },
    ] }],
  });
}

const typescript = {
  id: "typescript",
  type: "language",
  name: "TypeScript",
  description: { en: "Errors, completion and go to definition for TypeScript.", "pt-BR": "Erros, autocompletar e definição para TypeScript." },
  version: "5.3.0",
  requires: { node: ">=18" },
  files: {
    "package.json": {
      type: "language",
      name: "TypeScript",
      requires: { node: ">=18" },
      npm: { "typescript-language-server": "5.3.0", typescript: "5.9.3" },
      servers: [{ id: "tsls", name: "TypeScript", command: ["node", "${runtime}/node_modules/typescript-language-server/lib/cli.mjs", "--stdio"], languages: ["typescript"] }],
      snippets: { typescript: "snippets/typescript.json" },
    },
    // Comments and a trailing comma: snippet files are JSON with comments.
    "snippets/typescript.json": '{\n  // a log line\n  "Log value": { "prefix": ["logv"], "body": ["console.log(${1:value});$0"], "description": "Log a value" },\n}\n',
  },
};
const extras = {
  id: "ts-extras",
  type: "language",
  name: "TypeScript extras",
  description: "More TypeScript snippets.",
  version: "1.0.0",
  depends: ["typescript"],
  files: { "package.json": { type: "language", name: "TypeScript extras", depends: ["typescript"] } },
};
const keymap = {
  id: "keys",
  type: "keymap",
  name: "Test keys",
  description: "Ctrl+Alt+P opens the packages.",
  version: "1.0.0",
  files: {
    "package.json": { type: "keymap", name: "Test keys", keymap: { windows: "windows.json", linux: "linux.json" } },
    "windows.json": '[{ "keys": "ctrl+alt+w", "command": "app.packages" }]',
    "linux.json": '[{ "keys": "ctrl+alt+p", "command": "app.packages" }]',
  },
};
const theme = {
  id: "night",
  type: "theme",
  name: "Test Night",
  description: "A deep blue theme.",
  version: "1.0.0",
  files: {
    "package.json": { type: "theme", name: "Test Night", themes: ["themes/night.json"] },
    "themes/night.json": '{ "name": "Test Night", "type": "dark", "ui": { "bg": "#0b1d3a", "bg-raised": "#12284d", "text": "#dfe8ff" } }',
  },
};

describe("packages", { skip: needsCache() }, () => {
  let driver;
  let session;
  let work;
  let server;
  let catalog;
  let settingsFile;
  const writeSettings = (extra) => writeFileSync(settingsFile, JSON.stringify({ packages_source: `http://127.0.0.1:${server.address().port}`, ...extra }));

  before(async () => {
    work = mkdtempSync(join(tmpdir(), "kiv-packages-"));
    catalog = join(work, "catalog");
    mkdirSync(catalog);
    writeCatalog(catalog, [typescript, extras, theme, keymap]);
    server = await serveCatalog(catalog);
    driver = await startDriver({ ...english, npm_config_offline: "true", npm_config_cache: CACHE });
    settingsFile = join(writeConfig(driver, {}), "settings.json");
    // The theme in use comes with a package that is not installed yet.
    writeSettings({ theme: "Test Night" });
    const project = writeFiles(join(work, "project"), { "tsconfig.json": TSCONFIG, "a.ts": "const count: number = 'many';\nexport { count };\n\n" });
    session = await openEditor(driver, [join(project, "a.ts")]);
  });

  after(() => cleanUp(() => session?.end(), () => driver?.stop(), () => server?.close(), () => removeFolder(work)));

  it("lists the signed catalog in the dialog and installs the TypeScript package with npm", async () => {
    await session.execute("return window.__KIV_PLATFORM__.runCommand('app.packages')");
    await session.waitFor(`return ${card("typescript")} !== null`, { timeout: 20000 });
    assert.equal(await session.execute("return document.querySelector('[data-packages-tab=\"all\"]').getAttribute('aria-selected')"), "true");
    const names = await session.execute("return [...document.querySelectorAll('[data-package] .pkgs__name')].map((e) => e.textContent)");
    assert.deepEqual(names, ["Test keys", "TypeScript", "TypeScript extras", "Test Night"]);
    const node = await session.waitFor("return document.querySelector('[data-packages-node]')?.textContent.trim() ?? null");
    assert.match(node, /^Node\.js v?\d+\.\d+\.\d+ \(.+node\), used by the language servers\.$/);
    assert.match(await session.execute(`return ${card("typescript")}.textContent`), /Uses Node\.js 18 or newer: found/);
    assert.equal(await session.execute("return document.querySelector('.pkgs__source').textContent"), `Official packages from http://127.0.0.1:${server.address().port}, signed by Kiv.`);
    await shot(session, "packages-catalog-dark");

    await session.execute(`${card("typescript")}.querySelector('[data-package-install]').click()`);
    const busy = await session.waitFor(`return ${card("typescript")}.querySelector('[data-package-busy]')?.textContent ?? null`);
    assert.ok(busy.length > 0);
    const toast = await session.waitFor(`return (${toastTexts.slice(7)}).find((t) => t.includes('installed')) ?? null`, { timeout: 180000 });
    assert.equal(toast, "“TypeScript” installed.");
    await session.waitFor(`return ${card("typescript")}.querySelector('[data-package-remove]') !== null`);
    assert.ok(existsSync(join(driver.home, ".local", "share", "kiv-code", "Packages", "runtime", "typescript", "node_modules", "typescript-language-server")));
  });

  it("runs the installed server on the open file, whose card shows it", async () => {
    const marked = await session.waitFor("const m = document.querySelector('.group--active .cm-lintRange-error'); return m ? m.textContent : null", { timeout: 60000 });
    assert.equal(marked, "count");
    await session.execute("document.querySelector('[data-packages-tab=\"installed\"]').click()");
    const line = await session.waitFor(`return ${card("typescript")}.querySelector('[data-package-server]')?.textContent ?? null`);
    assert.equal(line, "TypeScript · ready");
  });

  it("applies the theme of an installed theme package that the settings name", async () => {
    await session.execute("document.querySelector('[data-packages-tab=\"all\"]').click()");
    await session.execute(`${card("night")}.querySelector('[data-package-install]').click()`);
    await session.waitFor(`return (${toastTexts.slice(7)}).includes('“Test Night” installed.')`, { timeout: 30000 });
    const bg = await session.waitFor("const v = getComputedStyle(document.documentElement).getPropertyValue('--ui-bg').trim(); return v === '#0b1d3a' ? v : null", { timeout: 10000 });
    assert.equal(bg, "#0b1d3a");
    await shot(session, "packages-installed-night");
  });

  it("refuses to remove a package another one depends on", async () => {
    await session.execute(`${card("ts-extras")}.querySelector('[data-package-install]').click()`);
    await session.waitFor(`return (${toastTexts.slice(7)}).includes('“TypeScript extras” installed.')`, { timeout: 30000 });
    await session.execute(`${card("typescript")}.querySelector('[data-package-remove]').click()`);
    const confirm = await session.waitFor("return [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Remove the package') ? true : null");
    assert.ok(confirm);
    await shot(session, "packages-remove-question");
    await session.execute("[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Remove the package').click()");
    const refused = await session.waitFor(`return (${toastTexts.slice(7)}).find((t) => t.startsWith('This package is used by')) ?? null`);
    assert.equal(refused, "This package is used by: TypeScript extras. Remove those first.");
    assert.ok(existsSync(join(driver.home, ".local", "share", "kiv-code", "Packages", "typescript", "package.json")));
    await session.execute("document.querySelector('[data-packages-close]').click()");
    await session.waitFor("return document.querySelector('[data-packages-dialog]') === null");
  });

  it("expands a package snippet in the editor", async () => {
    await session.execute("document.querySelector('.group--active .cm-content').focus()");
    await chord(session, CTRL, "\uE010"); // Ctrl+End: the empty last line
    await keys(session, "logv");
    await clickAt(session, "[...document.querySelectorAll('.cm-tooltip-autocomplete li')].find((li) => li.textContent.startsWith('logv'))");
    const line = await session.waitFor("const l = document.querySelector('.group--active .cm-activeLine')?.textContent; return l && l.startsWith('console') ? l : null");
    assert.equal(line, "console.log(value);");
    const selected = await session.execute("return getSelection().toString()");
    assert.equal(selected, "value");
    await keys(session, "count");
    const typed = await session.waitFor("const l = document.querySelector('.group--active .cm-activeLine')?.textContent; return l === 'console.log(count);' ? l : null");
    assert.equal(typed, "console.log(count);");
  });

  it("turning the package off removes its server and its snippets", async () => {
    const offered = "const l = [...document.querySelectorAll('.cm-tooltip-autocomplete li')].map((li) => li.textContent); return l.length ? l : null";
    await keys(session, "\uE006l"); // End, Enter, then the prefix's first letter
    await chord(session, CTRL, " ");
    assert.ok((await session.waitFor(offered)).some((l) => l.startsWith("logv")));

    await session.execute("return window.__KIV_PLATFORM__.runCommand('app.packages')");
    await session.waitFor(`return ${card("typescript")}?.querySelector('[data-package-toggle]') ? true : null`);
    await session.execute(`${card("typescript")}.querySelector('[data-package-toggle]').click()`);
    await session.waitFor(`return ${card("typescript")}.classList.contains('pkgs__card--off')`);
    await session.waitFor("return document.querySelector('.group--active .cm-lintRange-error') === null", { timeout: 30000 });
    assert.deepEqual(JSON.parse(readFileSync(settingsFile, "utf8")).packages_disabled, ["typescript"]);
    await session.execute("document.querySelector('[data-packages-close]').click()");
    await session.execute("document.querySelector('.group--active .cm-content').focus()");
    await session.waitFor("return document.querySelector('.cm-tooltip-autocomplete') === null");
    await chord(session, CTRL, " ");
    // The language's own answers are left ("let"); the snippet is gone.
    const labels = await session.waitFor(offered);
    assert.ok(!labels.some((l) => l.startsWith("logv")), labels.join("|"));
  });

  it("shows the installed list in the light theme", async () => {
    await session.end();
    writeSettings({ theme: "Kiv Papel", packages_disabled: ["typescript"] });
    session = await startSession(driver);
    await session.execute("return window.__KIV_PLATFORM__.runCommand('app.packages')");
    // Opened right at the start, it waits for the installed list and stays on Installed.
    await session.waitFor(`return ${card("night")} !== null && ${card("typescript")}.classList.contains('pkgs__card--off')`, { timeout: 20000 });
    assert.equal(await session.execute("return document.querySelector('[data-packages-tab=\"installed\"]').getAttribute('aria-selected')"), "true");
    const badge = await session.execute(`return ${card("typescript")}.querySelector('.pkgs__badge').textContent`);
    assert.equal(badge, "off");
    await shot(session, "packages-installed-light");
  });

  it("updates a package to the catalog's newer version and removes one nothing depends on", async () => {
    writeCatalog(catalog, [typescript, extras, { ...theme, version: "1.1.0" }, keymap]);
    await session.execute("document.querySelector('[data-packages-refresh]').click()");
    const badge = await session.waitFor(`return ${card("night")}.querySelector('.pkgs__badge--new')?.textContent ?? null`);
    assert.equal(badge, "new version 1.1.0");
    await session.execute(`${card("night")}.querySelector('[data-package-update]').click()`);
    await session.waitFor(`return ${card("night")}.querySelector('.pkgs__version').textContent === 'v1.1.0' && !${card("night")}.querySelector('[data-package-update]')`, { timeout: 30000 });

    await session.execute(`${card("ts-extras")}.querySelector('[data-package-remove]').click()`);
    await session.waitFor("return [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Remove the package') ? true : null");
    await session.execute("[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Remove the package').click()");
    await session.waitFor(`return ${card("ts-extras")} === null`, { timeout: 30000 }).catch(async (e) => {
      throw new Error(`${e.message}: ${await session.execute(`return JSON.stringify([${toastTexts.slice(7)}, ${card("ts-extras")}?.textContent, document.querySelector('[data-packages-tab="installed"]').getAttribute('aria-selected')])`)}`);
    });
    assert.ok(!existsSync(join(driver.home, ".local", "share", "kiv-code", "Packages", "ts-extras")));

    await keys(session, "\uE00C"); // Escape closes the dialog
    await session.waitFor("return document.querySelector('[data-packages-dialog]') === null");
  });

  it("uses the key map of the profile chosen in the dialog", async () => {
    await session.execute("return window.__KIV_PLATFORM__.runCommand('app.packages')");
    await session.waitFor("return document.querySelector('[data-packages-tab=\"all\"]')").then(() => session.execute("document.querySelector('[data-packages-tab=\"all\"]').click()"));
    await session.execute(`${card("keys")}.querySelector('[data-package-install]').click()`);
    await session.waitFor(`return (${toastTexts.slice(7)}).includes('“Test keys” installed.')`, { timeout: 30000 });
    const options = await session.waitFor("const s = document.querySelector('[data-packages-profile]'); return s ? [...s.options].map((o) => o.textContent) : null");
    assert.deepEqual(options, ["Kiv Zova (PhpStorm)", "Test keys"]);
    await session.execute("const s = document.querySelector('[data-packages-profile]'); s.value = 'keys'; s.dispatchEvent(new Event('change'))");
    const written = async () => JSON.parse(readFileSync(settingsFile, "utf8")).keymap_profile;
    await waitUntil(async () => (await written()) === "keys", 30000, "the profile in settings.json");
    await shot(session, "packages-keymap-light");
    await session.execute("document.querySelector('[data-packages-close]').click()");
    await session.waitFor("return document.querySelector('[data-packages-dialog]') === null");
    // The profile's bindings apply after its files are read: the palette lists them once they do.
    await chord(session, CTRL, SHIFT, "a");
    await session.waitFor("return document.activeElement?.classList.contains('palette__input')");
    await keys(session, "Packages");
    await session.waitFor("const item = document.querySelector('.palette__item.is-selected'); return item?.querySelector('.palette__label')?.textContent === 'Packages…' && item.querySelector('.palette__keys')?.textContent === 'Ctrl+Alt+P'");
    await chord(session, ESCAPE);
    await session.waitFor("return document.querySelector('.palette') === null");
    await chord(session, CTRL, "\uE00A", "p"); // Ctrl+Alt+P, the profile's binding on this platform
    await session.waitFor("return document.querySelector('[data-packages-dialog]') !== null");
  });
});

describe("packages dialog in Portuguese", () => {
  let driver;
  let session;
  let work;
  let server;

  before(async () => {
    work = mkdtempSync(join(tmpdir(), "kiv-packages-pt-"));
    writeCatalog(work, [typescript, theme]);
    server = await serveCatalog(work);
    driver = await startDriver({ LANG: "pt_BR.UTF-8", LANGUAGE: "", LC_ALL: "" });
    writeConfig(driver, { "settings.json": { packages_source: `http://127.0.0.1:${server.address().port}`, theme: "Kiv Papel" } });
    session = await startSession(driver);
  });

  after(() => cleanUp(() => session?.end(), () => driver?.stop(), () => server?.close(), () => removeFolder(work)));

  it("shows the catalog with the texts and descriptions of the interface language", async () => {
    await session.execute("return window.__KIV_PLATFORM__.runCommand('app.packages')");
    await session.waitFor(`return ${card("typescript")} !== null`, { timeout: 20000 });
    const tabs = await session.execute("return [...document.querySelectorAll('[data-packages-tab]')].map((b) => b.textContent.trim())");
    assert.deepEqual(tabs, ["Instalados", "Todos"]);
    const text = await session.execute(`return ${card("typescript")}.querySelector('.pkgs__desc').textContent`);
    assert.equal(text, "Erros, autocompletar e definição para TypeScript.");
    assert.equal(await session.execute(`return ${card("night")}.querySelector('.pkgs__type').textContent`), "Tema");
    await session.execute("document.querySelector('[data-packages-tab=\"installed\"]').click()");
    assert.equal(await session.execute("return document.querySelector('[data-packages-empty]').textContent"), "Nenhum pacote instalado. Veja a aba Todos.");
    await session.execute("document.querySelector('[data-packages-tab=\"all\"]').click()");
    await shot(session, "packages-catalog-pt-light");
  });
});

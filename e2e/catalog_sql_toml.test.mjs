// The SQL and TOML packages of the catalog that comes with the editor, installed through the
// Packages dialog with npm offline (the test cache that scripts/deps.sh fills): each one's
// server marks the error of an open file.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startDriver } from "./webdriver.mjs";
import { english, removeFolder, writeConfig, writeFiles } from "./home.mjs";
import { CACHE, needsCache } from "./lspPackage.mjs";
import { cleanUp, clickTab, openEditor, shot } from "./lib.mjs";

const RELEASE_KEY_PROGRAM = process.env.KIV_ZOVA_BIN ? join(dirname(process.env.KIV_ZOVA_BIN), "kiv-zova-release-key") : "";
const card = (id) => `document.querySelector('[data-package="${id}"]')`;
const toasts = "[...document.querySelectorAll('.toast__text')].map((t) => t.textContent)";
const mark = "const m = document.querySelector('.group--active .cm-lintRange-error'); return m ? m.textContent : null";

async function install(session, id, name) {
  await session.execute("return window.__KIV_PLATFORM__.runCommand('app.packages')");
  await session.waitFor(`return ${card(id)} !== null`, { timeout: 20000 });
  await session.execute(`${card(id)}.querySelector('[data-package-install]').click()`);
  const toast = await session.waitFor(`return ${toasts}.find((t) => t === '“${name}” installed.' || t.startsWith('Could not install ${id}')) ?? null`, { timeout: 180000 });
  assert.equal(toast, `“${name}” installed.`);
  await session.execute("document.querySelector('[data-packages-close]').click()");
  await session.waitFor("return document.querySelector('[data-packages-dialog]') === null");
}

describe("the SQL and TOML packages from the catalog", { skip: (!existsSync(RELEASE_KEY_PROGRAM) && "the test build makes kiv-zova-release-key") || needsCache(".filled-sql-toml") }, () => {
  let driver;
  let session;
  let work;

  before(async () => {
    work = mkdtempSync(join(tmpdir(), "kiv-catalog-sql-toml-"));
    driver = await startDriver({ ...english, npm_config_offline: "true", npm_config_cache: CACHE });
    writeConfig(driver, { "settings.json": { theme: "Kiv Grafite" } });
    const project = writeFiles(join(work, "project"), {
      "Cargo.toml": '[package]\nname = "shop"\nversion = = "0.1.0"\n',
      "report.sql": "SELECT id, name FROM users WHERE ORDER BY id;\n",
    });
    session = await openEditor(driver, [project, join(project, "Cargo.toml"), join(project, "report.sql")], { program: RELEASE_KEY_PROGRAM });
  });

  after(() => cleanUp(() => session?.end(), () => driver?.stop(), () => removeFolder(work)));

  it("SQL: sql-language-server marks where its parser stops, the BY of a WHERE with no condition", async () => {
    await clickTab(session, "report.sql");
    await install(session, "sql", "SQL");
    const marked = await session.waitFor(mark, { timeout: 90000 });
    assert.equal(marked, "B");
    await shot(session, "catalog-sql-error");
  });

  it("TOML: Taplo marks the doubled equals sign", async () => {
    await clickTab(session, "Cargo.toml");
    await install(session, "toml", "TOML");
    const marked = await session.waitFor(mark, { timeout: 90000 });
    assert.equal(marked, "=");
    await shot(session, "catalog-toml-error");
  });
});

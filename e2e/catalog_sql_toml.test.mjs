// The SQL and TOML packages of the catalog that comes with the editor, installed through the
// Packages dialog with npm offline (the test cache that scripts/deps.sh fills): each one's
// server marks the error of an open file, and the SQL one leaves real dumps of its three dialects
// unmarked.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { startDriver } from "./webdriver.mjs";
import { english, removeFolder, writeConfig, writeFiles } from "./home.mjs";
import { CACHE, needsCache } from "./lspPackage.mjs";
import { CTRL, END, ENTER, cleanUp, clickTab, keys, openEditor, shot } from "./lib.mjs";

const RELEASE_KEY_PROGRAM = process.env.KIV_ZOVA_BIN ? join(dirname(process.env.KIV_ZOVA_BIN), "kiv-zova-release-key") : "";
const card = (id) => `document.querySelector('[data-package="${id}"]')`;
const toasts = "[...document.querySelectorAll('.toast__text')].map((t) => t.textContent)";
const DUMPS = join(dirname(fileURLToPath(import.meta.url)), "fixtures", "sql-dumps");
const errorCount = "document.querySelector('.crumbs__count--error')?.textContent.trim()";
// The numbers of the lines that hold an error mark.
const markedLines =
  "[...new Set([...document.querySelectorAll('.group--active .cm-lintRange-error')].map((m) => [...m.closest('.cm-content').children].indexOf(m.closest('.cm-line')) + 1))]";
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

describe("the SQL and TOML packages from the catalog", { skip: (!existsSync(RELEASE_KEY_PROGRAM) && "the test build makes kiv-zova-release-key") || needsCache(".filled-sql-toml-2") }, () => {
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
      "two.sql": "SELECT id FROM users WHERE ORDER BY id;\nSELECT 1;\n\nSELECT name FROM users WHERE GROUP BY name;\n",
      // The ";" inside an E'…' string, after its escaped quote, ends no statement.
      "notes.pg.sql": "-- PostgreSQL database dump\n\nINSERT INTO notes VALUES (1, E'it\\'s; here');\nSELECT id FROM notes WHERE ORDER BY id;\n",
    });
    // sqlite3's own dump of a small shop: its PRAGMA and transaction framing, a quote doubled, a blob, a trigger.
    const db = join(work, "shop.db");
    execFileSync("sqlite3", [db, `CREATE TABLE users(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, email TEXT UNIQUE);
      CREATE TABLE orders(id INTEGER PRIMARY KEY, user_id INTEGER REFERENCES users(id) ON DELETE CASCADE, total REAL DEFAULT 0, note BLOB);
      INSERT INTO users(name, email) VALUES ('Ana', 'ana@example.com'), ('O''Brien; Ltd', NULL);
      INSERT INTO orders VALUES (1, 1, 9.5, x'00ff');
      CREATE INDEX orders_user ON orders(user_id);
      CREATE VIEW totals AS SELECT user_id, sum(total) AS s FROM orders GROUP BY user_id;
      CREATE TRIGGER users_gone AFTER DELETE ON users BEGIN DELETE FROM orders WHERE user_id = old.id; END;`]);
    writeFiles(project, { "shop.sqlite.sql": execFileSync("sqlite3", [db, ".dump"], { encoding: "utf8" }) });
    for (const name of ["shop.pg.sql", "shop.mysql.sql"]) copyFileSync(join(DUMPS, name), join(project, name));
    const files = ["Cargo.toml", "report.sql", "two.sql", "notes.pg.sql", "shop.sqlite.sql", "shop.pg.sql", "shop.mysql.sql"];
    session = await openEditor(driver, [project, ...files.map((f) => join(project, f))], { program: RELEASE_KEY_PROGRAM });
    // The files open one after the other: a tab clicked too early is not there yet.
    const titles = "[...document.querySelectorAll('.tab__title')].map((t) => t.textContent)";
    await session.waitFor(`const t = ${titles}; return ${JSON.stringify(files)}.every((f) => t.includes(f))`);
  });

  after(() => cleanUp(() => session?.end(), () => driver?.stop(), () => removeFolder(work)));

  it("SQL: a file that names no dialect is marked where none of the three accepts it, at the BY of a WHERE with no condition", async () => {
    await clickTab(session, "report.sql");
    await install(session, "sql", "SQL");
    const marked = await session.waitFor(mark, { timeout: 90000 });
    assert.equal(marked, "B");
    await shot(session, "catalog-sql-error");
  });

  // Each broken statement has its own mark, on its own line, and no other line has one.
  for (const [name, lines] of [["two.sql", [1, 4]], ["notes.pg.sql", [4]]]) {
    it(`SQL: ${name} is marked on line${lines.length > 1 ? "s" : ""} ${lines.join(" and ")} only`, async () => {
      await clickTab(session, name);
      await session.waitFor(`return ${markedLines}.length > 0`, { timeout: 60000 });
      assert.deepEqual(await session.execute(`return ${markedLines}`), lines);
      await shot(session, `catalog-sql-${name.replace(/\./g, "-")}`);
    });
  }

  // A statement with an error typed at the end of each dump: the one error counted is that one,
  // marked where the dialect's parser stops, so the dump itself has none.
  for (const name of ["shop.sqlite.sql", "shop.pg.sql", "shop.mysql.sql"]) {
    it(`SQL: ${name} has no mark, and an error typed at its end is marked`, async () => {
      await clickTab(session, name);
      await session.execute("document.querySelector('.group--active .cm-content').focus()");
      const typed = "SELECT id FROM users WHERE ORDER BY id;";
      await keys(session, [CTRL, END], ENTER, typed);
      // The server marks the line as it is typed too: the mark that counts is the whole line's.
      await session.waitFor(
        `const m = document.querySelector('.group--active .cm-lintRange-error'); return ${errorCount} === '1 error' && m?.textContent === 'B' && m.closest('.cm-line').textContent === ${JSON.stringify(typed)}`,
        { timeout: 60000 },
      );
      await shot(session, `catalog-sql-${name.replace(/\./g, "-")}`);
    });
  }

  it("TOML: Taplo marks the doubled equals sign", async () => {
    await clickTab(session, "Cargo.toml");
    await install(session, "toml", "TOML");
    const marked = await session.waitFor(mark, { timeout: 90000 });
    assert.equal(marked, "=");
    await shot(session, "catalog-toml-error");
  });
});

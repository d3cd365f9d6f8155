// The project analysis panel in the real program: with no analyzer package the empty state
// offers the Packages window; with a test analyzer package in the data folder, Alt+8 over a
// tree folder opens the overview of a Laravel-shaped project, a section filters, sorts and
// stops at 2,000 rows, a model's detail shows its fields; a second analyzer recognising the
// same folder gives the choice view; the panel's height survives a restart.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startDriver } from "./webdriver.mjs";
import { installAnalyzer } from "./home.mjs";
import { askForXray, click, pointer, setValue, shot, startSession, cleanUp, rowSelector } from "./lib.mjs";

const BIG = 2150;

const laravelRules = {
  id: "laravel-test",
  name: { en: "Laravel", "pt-BR": "Laravel" },
  detect: { files: ["artisan", "composer.json"] },
  generic: false,
  version: [{ json: { file: "composer.json", pointer: "/require/laravel~1framework" } }],
  facts: [{ id: "php", label: { en: "PHP" }, from: [{ json: { file: "composer.json", pointer: "/require/php" } }] }],
  sections: [
    {
      id: "models",
      name: "Models",
      icon: "database",
      group: "data",
      columns: [{ field: "name" }, { field: "table", label: "Table", kind: "zova" }, { field: "traits", label: "Traits", kind: "count" }],
      live: { detail: "model" },
      source: {
        kind: "files",
        read: true,
        include: ["app/Models/**/*.php"],
        match: "extends Model",
        name: { regex: "class (\\w+)" },
        line: "^class ",
        fields: { table: { path: "stem", transform: "snakePlural" }, traits: { regex: "use (\\w+);", all: true, whole: true } },
      },
    },
    { id: "big", name: "Generated", icon: "boxes", group: "zova", columns: [{ field: "name" }], source: { kind: "files", include: ["big/*.txt"], name: { path: "stem" } } },
  ],
  runtime: { kind: "web" },
};
const frontRules = { id: "front-test", name: "Vue", detect: { files: ["package.json"] }, generic: false, sections: [] };

function makeProject(root) {
  mkdirSync(join(root, "app", "Models"), { recursive: true });
  writeFileSync(join(root, "artisan"), "#!/usr/bin/env php\n<?php\n");
  writeFileSync(join(root, "composer.json"), JSON.stringify({ require: { php: "^8.2", "laravel/framework": "^11.0" } }));
  writeFileSync(join(root, "app", "Models", "User.php"), "<?php\nnamespace App\\Models;\n\nclass User extends Model\n{\n    use HasFactory;\n    use Notifiable;\n}\n");
  writeFileSync(join(root, "app", "Models", "OrderItem.php"), "<?php\nnamespace App\\Models;\n\nclass OrderItem extends Model\n{\n}\n");
  mkdirSync(join(root, "big"));
  for (let i = 1; i <= BIG; i++) writeFileSync(join(root, "big", `item${i}.txt`), "");
}

const panelText = "return document.querySelector('.tool-window--bottom')?.innerText ?? ''";

describe("the project analysis panel", () => {
  let driver;
  let session;
  let dir;
  let project;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "kiv-analysis-"));
    project = join(dir, "shop");
    makeProject(project);
    driver = await startDriver({ LANG: "en_US.UTF-8", LANGUAGE: "", LC_ALL: "" });
  });
  after(() => cleanUp(
    () => session?.end(),
    () => driver?.stop(),
    () => rmSync(dir, { recursive: true, force: true }),
  ));

  const start = async () => {
    session = await startSession(driver, [project]);
    await session.waitFor(`return !!document.querySelector(${JSON.stringify(rowSelector(project))})`, { timeout: 30000 });
  };
  it("without an analyzer package, Alt+8 shows the empty state with the Packages button", async () => {
    await start();
    await askForXray(session, project);
    await session.waitFor("return !!document.querySelector('[data-an-empty=noPackage] [data-an-open-packages]')");
    await shot(session, "analysis-no-package");
    // Drag the panel's top edge up by 100 pixels: its height is kept for the next start.
    const before = await session.execute("return document.querySelector('.tool-window--bottom').getBoundingClientRect().height");
    const edge = await session.execute("const b = document.querySelector('.tool-window--bottom .tool-window__resize').getBoundingClientRect(); return { x: Math.round(b.left + 200), y: Math.round(b.top + b.height / 2) }");
    await pointer(session, [
      { type: "pointerMove", origin: "viewport", x: edge.x, y: edge.y },
      { type: "pointerDown", button: 0 },
      { type: "pointerMove", origin: "viewport", x: edge.x, y: edge.y - 100, duration: 100 },
      { type: "pointerUp", button: 0 },
    ]);
    const height = await session.execute("return document.querySelector('.tool-window--bottom').getBoundingClientRect().height");
    assert.ok(Math.abs(height - before - 100) <= 2, `${before} → ${height}`);
    await click(session, "[data-an-open-packages]");
    await session.waitFor("return !!document.querySelector('[data-packages-x]')");
    await click(session, "[data-packages-x]");
    await session.end();
    session = null;
    installAnalyzer(driver, "laravel-test", { en: "Laravel X-ray" }, laravelRules);
    await start();
    await session.waitFor("return true");
    await askForXray(session, project);
    await session.waitFor("return !!document.querySelector('[data-an-view=overview]')", { timeout: 30000 });
    const after = await session.execute("return document.querySelector('.tool-window--bottom').getBoundingClientRect().height");
    assert.ok(Math.abs(after - height) <= 2, `height after restart ${after}, before ${height}`);
  });

  it("Alt+8 over the project folder opens the overview with facts and section tiles", async () => {
    const text = await session.execute(panelText);
    assert.match(text, /Laravel/);
    assert.match(text, /\^11\.0/);
    assert.match(text, /About the project/i);
    assert.match(text, /PHP\s+\^8\.2/);
    assert.ok(await session.execute("return !!document.querySelector('[data-an-tile=models]') && !!document.querySelector('[data-an-tile=big]')"));
    assert.match(await session.execute("return document.querySelector('[data-an-head]').innerText"), /shop/);
    await shot(session, "analysis-overview");
    // Alt+8 over a folder inside the target hides the panel.
    await askForXray(session, project);
    await session.waitFor("return !document.querySelector('[data-an-view]')");
    await askForXray(session, project);
    await session.waitFor("return !!document.querySelector('[data-an-view=overview]')");
  });

  it("a section of 2,150 items shows 2,000 rows, filters and sorts in numeric order", async () => {
    await click(session, "[data-an-tile=big]");
    await session.waitFor("return document.querySelectorAll('[data-an-table] tbody tr').length === 2000", { timeout: 20000 });
    assert.match(await session.execute("return document.querySelector('[data-an-more]').textContent"), /150 more items/);
    await setValue(session, "[data-an-filter]", "item2");
    await session.waitFor("return document.querySelector('[data-an-shown]').textContent.replace(/\\s+/g, ' ').trim() === '" + `${1 + 10 + 100 + 151} / ${BIG}` + "'");
    // Sort by name ascending: item2 comes before item20 and item10-like names in numeric order.
    await click(session, "[data-an-table] thead th");
    const firstRows = await session.execute("return [...document.querySelectorAll('[data-an-table] tbody tr')].slice(0, 3).map((r) => r.cells[0].textContent)");
    assert.deepEqual(firstRows, ["item2", "item20", "item21"]);
    assert.equal(await session.execute("return document.querySelector('[data-an-table] thead th').getAttribute('aria-sort')"), "ascending");
    await click(session, "[data-an-table] thead th");
    const lastFirst = await session.execute("return document.querySelector('[data-an-table] tbody tr').cells[0].textContent");
    assert.equal(lastFirst, "item2150");
    await shot(session, "analysis-section");
    await setValue(session, "[data-an-filter]", "nothing-like-this");
    await session.waitFor("return document.querySelector('[data-an-none]')?.textContent === 'Nothing matches the filter.'");
  });

  it("a model's detail shows its fields and links back to its section", async () => {
    await click(session, "[data-an-nav='section:models']");
    await session.waitFor("return document.querySelectorAll('[data-an-table] tbody tr').length === 2");
    const cells = await session.execute("return [...document.querySelectorAll('[data-an-table] tbody tr')].map((r) => [...r.cells].slice(0, 3).map((c) => c.textContent))");
    assert.deepEqual(cells, [["OrderItem", "order_items", ""], ["User", "users", "2"]]);
    await click(session, "[data-an-table] tbody tr:nth-child(2) td");
    await session.waitFor("return !!document.querySelector('[data-an-view=item]')");
    const detail = await session.execute("return document.querySelector('[data-an-view=item]').innerText");
    assert.match(detail, /User/);
    assert.match(detail, /HasFactory/);
    assert.match(detail, /app\/Models\/User\.php:4/);
    await shot(session, "analysis-item");
    await click(session, "[data-an-back]");
    await session.waitFor("return !!document.querySelector(\"[data-an-view='section:models']\")");
  });

  it("a second analyzer of the same folder gives the choice view", async () => {
    writeFileSync(join(project, "package.json"), JSON.stringify({ name: "shop", dependencies: { vue: "^3" } }));
    await session.end();
    session = null;
    installAnalyzer(driver, "front-test", "Vue X-ray", frontRules);
    await start();
    await askForXray(session, project);
    await session.waitFor("return document.querySelectorAll('[data-an-choose] .an__candidate').length === 2", { timeout: 30000 });
    const names = await session.execute("return [...document.querySelectorAll('[data-an-choose] .an__candidate b')].map((b) => b.textContent)");
    assert.deepEqual([...names].sort(), ["Laravel X-ray", "Vue X-ray"]);
    await shot(session, "analysis-choose");
    await click(session, "[data-an-choose] .an__candidate");
    await session.waitFor("return !!document.querySelector('[data-an-view=overview]') && !!document.querySelector('[data-an-head] select')", { timeout: 30000 });
    await shot(session, "analysis-choose-head");
  });
});

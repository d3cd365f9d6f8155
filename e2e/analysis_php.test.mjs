// The running project in the analysis panel, on real php over SQLite: a test analyzer package
// with its own bridge, a Laravel-shaped project with an artisan of the test's own. The overview
// reads the running project's facts; the console runs commands with their exit status and
// stops one; the database view lists tables, pages a table 100 rows at a time and runs a
// query; the queues view shows waiting and failed jobs; a model's detail reads its table.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startDriver } from "./webdriver.mjs";
import { english, installAnalyzer } from "./home.mjs";
import { ENTER, ESCAPE, cleanUp, click, keys, setValue, shot, startSession, rowSelector, askForXray } from "./lib.mjs";


const rules = {
  id: "laravel-run",
  name: "Laravel",
  detect: { files: ["artisan"] },
  generic: false,
  sections: [
    {
      id: "models",
      name: "Models",
      icon: "database",
      group: "data",
      live: { detail: "model" },
      source: { kind: "files", read: true, include: ["app/Models/*.php"], match: "extends Model", name: { regex: "class (\\w+)" } },
    },
  ],
  runtime: { kind: "php", bridge: "bridge.php", console: ["artisan"], consoleName: "artisan" },
  actions: [{ group: "info", args: ["about"], label: "About" }],
};

// The bridge answers from the project's SQLite database; the working folder is the project.
const BRIDGE = String.raw`<?php
$action = $argv[1] ?? '';
$params = json_decode(base64_decode($argv[2] ?? ''), true);
$db = new PDO('sqlite:' . getcwd() . '/database/database.sqlite');
$db->setAttribute(PDO::ATTR_ERRMODE, PDO::ERRMODE_EXCEPTION);
$count = fn ($t) => (int) $db->query('select count(*) from "' . $t . '"')->fetchColumn();
$columns = function ($t) use ($db) {
  return array_map(fn ($c) => ['name' => $c['name'], 'type' => $c['type'], 'nullable' => !$c['notnull'], 'default' => $c['dflt_value'], 'auto' => (bool) $c['pk'], 'comment' => null],
    $db->query('pragma table_info("' . $t . '")')->fetchAll(PDO::FETCH_ASSOC));
};
switch ($action) {
  case 'info':
    $out = ['laravel' => '11.0', 'php' => PHP_VERSION, 'env' => 'testing', 'db' => ['ok' => true, 'driver' => 'sqlite', 'database' => 'database/database.sqlite']];
    break;
  case 'tables':
    $names = $db->query("select name from sqlite_master where type = 'table' order by name")->fetchAll(PDO::FETCH_COLUMN);
    $out = ['driver' => 'sqlite', 'database' => getcwd() . '/database/database.sqlite', 'tables' => array_map(fn ($n) => ['name' => $n, 'rows' => $count($n), 'exact' => true], $names)];
    break;
  case 'query':
    $sql = isset($params['table']) ? 'select * from "' . $params['table'] . '"' : trim($params['sql']);
    if (!preg_match('/^(select|with)\b/i', $sql)) { $out = ['error' => 'readOnly']; break; }
    $t = microtime(true);
    $st = $db->query($sql . ' limit ' . ((int) $params['limit'] + 1) . ' offset ' . (int) $params['offset']);
    $rows = $st->fetchAll(PDO::FETCH_NUM);
    $more = count($rows) > (int) $params['limit'];
    $rows = array_slice($rows, 0, (int) $params['limit']);
    $cols = [];
    for ($i = 0; $i < $st->columnCount(); $i++) $cols[] = ['name' => $st->getColumnMeta($i)['name']];
    $out = ['columns' => $cols, 'rows' => $rows, 'sql' => $sql, 'offset' => (int) $params['offset'], 'more' => $more, 'ms' => (int) ((microtime(true) - $t) * 1000)];
    break;
  case 'columns':
    $out = ['columns' => $columns($params['table']), 'indexes' => [['name' => 'primary', 'columns' => ['id'], 'primary' => true]], 'foreign' => []];
    break;
  case 'model':
    $out = ['table' => 'users', 'connection' => 'sqlite', 'primaryKey' => 'id', 'rows' => $count('users'), 'timestamps' => false, 'schema' => ['columns' => $columns('users'), 'indexes' => [], 'foreign' => []], 'fillable' => ['name']];
    break;
  case 'queues':
    $out = ['default' => 'database', 'driver' => 'database',
      'pending' => $db->query('select queue, count(*) as count, min(created) as oldest from jobs group by queue')->fetchAll(PDO::FETCH_ASSOC),
      'failedCount' => $count('failed_jobs'),
      'failed' => array_map(fn ($r) => ['name' => $r['name'], 'fields' => ['queue' => $r['queue'], 'failedAt' => $r['failed_at'], 'exception' => $r['exception'], 'id' => (string) $r['id']]],
        $db->query('select * from failed_jobs')->fetchAll(PDO::FETCH_ASSOC))];
    break;
  default:
    $out = ['error' => 'unknown'];
}
echo "@@KIV@@" . json_encode($out) . "@@KIV@@";
`;

const ARTISAN = String.raw`<?php
$cmd = $argv[1] ?? 'list';
if ($cmd === 'about') { echo "\033[32mLaravel\033[0m 11.0\r\n"; exit(0); }
if ($cmd === 'fail') { fwrite(STDERR, "failed hard\n"); exit(1); }
if ($cmd === 'wait') { sleep(120); exit(0); }
echo "unknown $cmd\n";
exit(2);
`;

function makeProject(root) {
  mkdirSync(join(root, "app", "Models"), { recursive: true });
  mkdirSync(join(root, "database"));
  writeFileSync(join(root, "artisan"), ARTISAN);
  writeFileSync(join(root, "composer.json"), JSON.stringify({ require: { php: "^8.2", "laravel/framework": "^11.0" } }));
  writeFileSync(join(root, "app", "Models", "User.php"), "<?php\nnamespace App\\Models;\n\nclass User extends Model\n{\n}\n");
  const setup = [
    "$db = new PDO('sqlite:' . $argv[1]);",
    "$db->exec('create table users (id integer primary key, name text not null, email text)');",
    "$db->exec('create table jobs (id integer primary key, queue text, created text)');",
    "$db->exec('create table failed_jobs (id integer primary key, name text, queue text, failed_at text, exception text)');",
    "$db->beginTransaction();",
    "for ($i = 1; $i <= 250; $i++) $db->exec(\"insert into users (name, email) values ('user$i', \" . ($i % 7 ? \"'u$i@example.test'\" : 'null') . ')');",
    "$db->commit();",
    "$db->exec(\"insert into jobs (queue, created) values ('default', '2026-01-01 10:00'), ('default', '2026-01-01 11:00'), ('mail', '2026-01-02 09:00')\");",
    "$db->exec(\"insert into failed_jobs (name, queue, failed_at, exception) values ('App\\\\Jobs\\\\SendMail', 'mail', '2026-01-03 08:00', 'RuntimeException: boom')\");",
  ].join("\n");
  execFileSync("php", ["-r", setup, join(root, "database", "database.sqlite")]);
}

const runStatus = "return [...document.querySelectorAll('[data-an-run] [data-an-run-status]')].map((s) => s.textContent.trim())";

describe("the running project in the analysis panel", () => {
  let driver;
  let session;
  let dir;
  let project;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "kiv-analysis-php-"));
    project = join(dir, "shop");
    makeProject(project);
    driver = await startDriver(english);
    installAnalyzer(driver, "laravel-run", "Laravel X-ray", rules, { "bridge.php": BRIDGE });
    session = await startSession(driver, [project]);
    await session.waitFor(`return !!document.querySelector(${JSON.stringify(rowSelector(project))})`, { timeout: 30000 });
  });
  after(() => cleanUp(
    () => session?.end(),
    () => driver?.stop(),
    () => rmSync(dir, { recursive: true, force: true }),
  ));

  it("the overview reads the running project's facts with the found PHP", async () => {
    await askForXray(session, project);
    const facts = await session.waitFor("return document.querySelector('[data-an-info]')?.innerText ?? null", { timeout: 60000 });
    assert.match(facts, /testing/);
    assert.match(facts, /sqlite · database\/database\.sqlite/);
    assert.ok(await session.execute("return !!document.querySelector('[data-an-php]')"));
    await shot(session, "analysis-php-overview");
  });

  it("the console runs commands with their status, cleans colours and stops a run", async () => {
    await click(session, "[data-an-nav=console]");
    await setValue(session, "[data-an-console-input]", "php artisan about");
    await keys(session, ENTER);
    await session.waitFor(`const s = (() => { ${runStatus} })(); return s.length === 1 && /^ok in/.test(s[0])`, { timeout: 30000 });
    assert.equal(await session.execute("return document.querySelector('[data-an-run] .an-run__out').textContent"), "Laravel 11.0");
    await setValue(session, "[data-an-console-input]", "fail");
    await keys(session, ENTER);
    await session.waitFor(`const s = (() => { ${runStatus} })(); return s.length === 2 && /^exited with 1 in/.test(s[0])`, { timeout: 30000 });
    await setValue(session, "[data-an-console-input]", "wait");
    await keys(session, ENTER);
    await click(session, "[data-an-run-stop]");
    await session.waitFor(`const s = (() => { ${runStatus} })(); return s.length === 3 && s[0] === 'stopped'`, { timeout: 30000 });
    await shot(session, "analysis-php-console");
  });

  it("the database view pages a table by 100 and runs a query", async () => {
    await click(session, "[data-an-nav=data]");
    await click(session, "[data-an-table-name=users]", { timeout: 30000 });
    await session.waitFor("return document.querySelectorAll('[data-an-grid] tbody tr').length === 100", { timeout: 30000 });
    await click(session, "[data-an-more-rows]", { enabled: true });
    await session.waitFor("return document.querySelectorAll('[data-an-grid] tbody tr').length === 200", { timeout: 30000 });
    assert.equal(await session.execute("return document.querySelectorAll('[data-an-grid] tbody tr')[6].cells[3].textContent"), "NULL");
    await shot(session, "analysis-php-data");
    await click(session, "[data-an-structure]");
    await session.waitFor("return document.querySelector('[data-an-view=data]').innerText.includes('INTEGER')", { timeout: 30000 });
    await click(session, "[data-an-rows-tab]");
    await setValue(session, "[data-an-sql]", "select name from users where id < 3");
    await click(session, "[data-an-sql-run]", { enabled: true });
    await session.waitFor("return [...document.querySelectorAll('[data-an-grid] tbody tr')].map((r) => r.cells[1].textContent).join() === 'user1,user2'", { timeout: 30000 });
    await setValue(session, "[data-an-sql]", "delete from users");
    await click(session, "[data-an-sql-run]", { enabled: true });
    await session.waitFor("return /Only reading queries/.test(document.querySelector('[data-an-query-error]')?.textContent ?? '')", { timeout: 30000 });
  });

  it("the queues view shows waiting and failed jobs; Retry all asks first", async () => {
    await click(session, "[data-an-nav=queues]");
    const text = await session.waitFor("const v = document.querySelector('[data-an-view=queues]'); return v && v.querySelector('[data-an-grid]') ? v.innerText : null", { timeout: 30000 });
    assert.match(text, /default: database \(database\)/);
    assert.match(text, /mail/);
    assert.match(text, /RuntimeException: boom/);
    await shot(session, "analysis-php-queues");
    await click(session, "[data-an-retry-all]");
    await session.waitFor("return document.body.innerText.includes('Run this command?')");
    await keys(session, ESCAPE);
  });

  it("a model's detail reads its table from the running project", async () => {
    await click(session, "[data-an-nav='section:models']");
    await click(session, "[data-an-table] tbody tr td");
    const block = await session.waitFor("const b = document.querySelector('[data-an-model]'); return b && b.querySelector('[data-an-view-data]') ? b.innerText : null", { timeout: 30000 });
    assert.match(block, /≈ 250/);
    assert.match(block, /email/);
    await shot(session, "analysis-php-model");
  });
});

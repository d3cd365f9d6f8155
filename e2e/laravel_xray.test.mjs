// The Laravel X-ray package of packages/laravel-xray in the real program, over a real Laravel
// application that scripts/laravel_app.sh makes from Debian's framework: Alt+8 shows the
// overview with the running application's facts, a model's details read through the bridge,
// the database view with a write refused, the queues with the failed job, the routes as the
// running application lists them and the migrations' status; the environment stays masked.
// Then the same application on the test sshd.
import assert from "node:assert/strict";
import { cpSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { startDriver } from "./webdriver.mjs";
import { english } from "./home.mjs";
import { startSshd } from "./sshd.mjs";
import { openServerWindow } from "./ssh_page.mjs";
import { click, keys, setValue, shot, startSession, cleanUp, waitUntil, rowSelector, askForXray } from "./lib.mjs";

const ROOT = join(dirname(fileURLToPath(import.meta.url)), "..");
const PACKAGE = "laravel-xray";
const SECRETS = ["db-password-never-shown", "mail-password-never-shown", "sk_test_secret_never_shown", "a2l2LXpvdmEtdGVzdC1hcHBsaWNhdGlvbi1rZXktMzI=", "redis-password-never-shown"];
const panelText = "return document.querySelector('.tool-window--bottom')?.innerText ?? ''";

function makeApplication(dir) {
  execFileSync(join(ROOT, "scripts", "laravel_app.sh"), [dir], { stdio: "ignore" });
}

/** The package as the packages dialog installs it: its files and the saved catalog entry. */
function installPackage(driver) {
  const dir = join(driver.home, ".local", "share", "kiv-code", "Packages", PACKAGE);
  mkdirSync(dir, { recursive: true });
  cpSync(join(ROOT, "packages", PACKAGE), dir, { recursive: true });
  const manifest = JSON.parse(readFileSync(join(dir, "package.json"), "utf8"));
  writeFileSync(join(dir, ".kiv-package.json"), JSON.stringify({ id: PACKAGE, type: "analyzer", version: "1.0.0", name: manifest.name }));
}

const databaseBytes = (app) => readFileSync(join(app, "database", "database.sqlite"));

describe("the Laravel X-ray in the real program", () => {
  let driver;
  let session;
  let dir;
  let app;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "kiv-e2e-laravel-"));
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

  it("Alt+8 shows the overview with the running application's facts", async () => {
    await askForXray(session, app);
    const facts = await session.waitFor("return document.querySelector('[data-an-info]')?.innerText ?? null", { timeout: 60000 });
    assert.match(facts, /8\.83/);
    assert.match(facts, /local · debug/);
    assert.match(facts, /sqlite · database\/database\.sqlite/);
    const text = await session.execute(panelText);
    assert.match(text, /Laravel/);
    assert.match(text, /About the project/i);
    assert.match(text, /Variables of \.env\.example missing from \.env: 1\./);
    for (const tile of ["routes", "models", "migrations", "views", "translations", "env", "jobs", "commands"])
      assert.ok(await session.execute(`return !!document.querySelector('[data-an-tile=${tile}]')`), tile);
    // What the bridge cannot keep the application's own boot from writing is said beside its facts.
    const note = await session.execute("return document.querySelector('[data-an-live] [data-an-live-writes]')?.innerText ?? ''");
    assert.match(note, /file_put_contents in a provider, a file or connection it opens itself\) is still written/);
    await shot(session, "laravel-overview");
    await session.execute("document.querySelector('[data-an-live-writes]').scrollIntoView({ block: 'center' })");
    await shot(session, "laravel-overview-writes");
  });

  it("a model's detail shows the relations Laravel resolves and its table", async () => {
    const bytes = databaseBytes(app);
    await click(session, "[data-an-nav='section:models']");
    await session.waitFor("return document.querySelectorAll('[data-an-table] tbody tr').length === 2");
    await click(session, "[data-an-table] tbody tr:nth-child(2) td");
    const block = await session.waitFor("const b = document.querySelector('[data-an-model]'); return b && b.querySelector('[data-an-view-data]') ? b.innerText : null", {
      timeout: 60000,
    });
    assert.match(block, /posts\(\)\s*HasMany\s*Post/);
    assert.match(block, /latestPost\(\)\s*HasOne/);
    // The bridge counts the rows: the number is exact, not an estimate.
    assert.match(block, /Rows\s*2\s/);
    assert.doesNotMatch(block, /≈/);
    assert.match(block, /remember_token/);
    // The helpers that cache what they count are listed, not called: both caches stay empty.
    assert.match(block, /postCount\(\)/);
    assert.match(block, /recentPosts\(\)\s*HasMany\s*Post/);
    assert.ok(databaseBytes(app).equals(bytes), "the database changed");
    assert.deepEqual(readdirSync(join(app, "storage", "framework", "cache", "data")), []);
    await shot(session, "laravel-model");
  });

  it("the database view pages a table and refuses a query that writes", async () => {
    const bytes = databaseBytes(app);
    await click(session, "[data-an-nav=data]");
    await click(session, "[data-an-table-name=posts]", { timeout: 60000 });
    await session.waitFor("return document.querySelectorAll('[data-an-grid] tbody tr').length === 100", { timeout: 60000 });
    await click(session, "[data-an-more-rows]", { enabled: true });
    await session.waitFor("return document.querySelectorAll('[data-an-grid] tbody tr').length === 150", { timeout: 60000 });
    await shot(session, "laravel-data");
    await click(session, "[data-an-rows-tab]");
    await setValue(session, "[data-an-sql]", "delete from posts");
    await click(session, "[data-an-sql-run]", { enabled: true });
    await session.waitFor("return /Only reading queries/.test(document.querySelector('[data-an-query-error]')?.textContent ?? '')", { timeout: 60000 });
    await setValue(session, "[data-an-sql]", "with x as (select 1) delete from posts");
    await click(session, "[data-an-sql-run]", { enabled: true });
    await session.waitFor("return /readonly database/.test(document.querySelector('[data-an-query-error]')?.textContent ?? '')", { timeout: 60000 });
    await shot(session, "laravel-data-refused");
    assert.ok(databaseBytes(app).equals(bytes), "the database changed");
  });

  it("the queues view shows the mail waiting and the job that failed", async () => {
    await click(session, "[data-an-nav=queues]");
    const text = await session.waitFor("const v = document.querySelector('[data-an-view=queues]'); return v && v.querySelectorAll('[data-an-grid]').length === 2 ? v.innerText : null", {
      timeout: 60000,
    });
    assert.match(text, /default: database \(database\)/);
    assert.match(text, /Failed \(1\)/i);
    assert.match(text, /App\\Jobs\\SendWelcomeMail/);
    assert.match(text, /RuntimeException: The mail server refused user/);
    await shot(session, "laravel-queues");
  });

  it("routes come from the running application and migrations show their status", async () => {
    await click(session, "[data-an-nav='section:routes']");
    // The list from the code, whichever source the section last showed.
    await click(session, ".an-seg__btn:not([data-an-live-source])");
    await session.waitFor("return document.querySelectorAll('[data-an-table] tbody tr').length === 37");
    // The static list has the running one's columns, the domain first.
    const staticHeads = await session.execute("return [...document.querySelectorAll('[data-an-table] thead th')].map((h) => h.innerText.trim())");
    assert.deepEqual(staticHeads.slice(0, 3), ["Domain", "Method", "URI"]);
    await shot(session, "laravel-routes-static");
    // Resources come as the routes they register; a view route's detail names its view.
    const listed = await session.execute("return document.querySelector('[data-an-table]').innerText");
    assert.match(listed, /PUT\|PATCH\s+photos\/\{photo\}\/comments\/\{comment\}\s+photos\.comments\.update\s+PhotoCommentController@update/);
    await session.execute("[...document.querySelectorAll('[data-an-table] tbody tr')].find((r) => r.innerText.includes('ViewController')).querySelector('td').click()");
    const detail = await session.waitFor("return document.querySelector('[data-an-view=item]')?.innerText ?? null");
    assert.match(detail, /View\s+welcome/);
    await shot(session, "laravel-route-view");
    await click(session, "[data-an-back]");
    await session.waitFor("return document.querySelectorAll('[data-an-table] tbody tr').length === 37");
    await click(session, "[data-an-live-source]");
    await session.waitFor("return [...document.querySelectorAll('[data-an-table] tbody tr')].some((r) => r.innerText.includes('App\\\\Http\\\\Controllers\\\\PostController@show'))", {
      timeout: 60000,
    });
    // The running application's table has route:list's columns, the domain first.
    const heads = await session.execute("return [...document.querySelectorAll('[data-an-table] thead th')].map((h) => h.innerText.trim())");
    assert.deepEqual(heads.slice(0, 3), ["Domain", "Method", "URI"]);
    await shot(session, "laravel-routes-live");
    await click(session, "[data-an-nav='section:migrations']");
    await click(session, "[data-an-migrations]");
    const rows = await session.waitFor(
      "const r = [...document.querySelectorAll('[data-an-table] tbody tr')].map((x) => x.innerText); return r.some((t) => t.includes('pending')) ? r : null",
      { timeout: 60000 },
    );
    assert.equal(rows.filter((t) => t.includes("ran (batch 1)")).length, 6);
    assert.ok(rows.find((t) => t.includes("create_tags_table")).includes("pending"));
    await shot(session, "laravel-migrations");
  });

  it("the environment's secrets stay masked", async () => {
    await click(session, "[data-an-nav='section:env']");
    const text = await session.waitFor("const t = document.querySelector('[data-an-table]'); return t ? t.innerText : null");
    assert.match(text, /STRIPE_SECRET\s+••••••/);
    assert.match(text, /REDIS_HOST\s+missing from \.env/);
    assert.match(text, /REDIS_URL\s+redis:\/\/••••••@127\.0\.0\.1:6379\/0/);
    const all = await session.execute("return document.body.innerText");
    for (const s of SECRETS) assert.ok(!all.includes(s), s);
    await shot(session, "laravel-env");
  });
});

// The table and keys Laravel derives for the subclass and the pivot, read by Debian's framework.
const DERIVED_NAMES = `require '/usr/share/php/Illuminate/autoload.php';
spl_autoload_register(function ($c) use ($argv) {
  $f = $argv[1] . '/app/' . str_replace('\\\\', '/', substr($c, 4)) . '.php';
  if (str_starts_with($c, 'App\\\\') && is_file($f)) require $f;
});
$db = new Illuminate\\Database\\Capsule\\Manager();
$db->addConnection(['driver' => 'sqlite', 'database' => ':memory:']);
$db->bootEloquent();
$a = new App\\Models\\Admin();
$r = (new App\\Models\\Role())->users();
echo json_encode([$a->getTable(), $a->getForeignKey(), $a->latestPost()->getQualifiedForeignKeyName(), $r->getTable(), $r->getRelatedPivotKeyName()]);`;
const derivedNames = (app) => JSON.parse(execFileSync("php", ["-r", DERIVED_NAMES, app], { encoding: "utf8" }));

const view = "document.querySelector('.group--active .cm-content')?.cmTile?.root?.view";

/** The program over the application with the model's file open in the active tab. */
async function openModel(driver, app, cls) {
  installPackage(driver);
  const session = await startSession(driver, [app, join(app, "app", "Models", `${cls}.php`)]);
  await session.waitFor(`return (${view}?.state.doc.toString() ?? '').includes('class ${cls}')`, { timeout: 30000 });
  return session;
}

/** Shift+F6 with the cursor on the class's name. */
async function renameClass(session, cls) {
  await session.execute(`const v = ${view}; const at = v.state.doc.toString().indexOf('class ${cls}') + 8;
    v.focus(); v.dispatch({ selection: { anchor: at } });`);
  await keys(session, ["\uE008", "\uE036"]);
}

describe("the rename of a model that names no table", () => {
  let driver;
  let session;
  let dir;
  let namesBefore;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "kiv-e2e-laravel-rename-"));
    const app = join(dir, "shop");
    cpSync(join(ROOT, "testdata", "laravel-app"), app, { recursive: true });
    // A subclass on a table of its own, and a model whose pivot joins users.
    const model = (body) => `<?php\n\nnamespace App\\Models;\n\nuse Illuminate\\Database\\Eloquent\\Model;\n\n${body}\n`;
    writeFileSync(join(app, "app", "Models", "Admin.php"), model("class Admin extends User\n{\n}"));
    writeFileSync(join(app, "app", "Models", "Role.php"),
      model("class Role extends Model\n{\n    public function users()\n    {\n        return $this->belongsToMany(User::class);\n    }\n}"));
    namesBefore = derivedNames(app);
    assert.deepEqual(namesBefore, ["admins", "admin_id", "posts.admin_id", "role_user", "user_id"]);
    driver = await startDriver(english);
    session = await openModel(driver, app, "User");
  });
  after(() => cleanUp(
    () => session?.end(),
    () => driver?.stop(),
    () => rmSync(dir, { recursive: true, force: true }),
  ));

  it("says which table and key Laravel would stop finding, before anything is written", async () => {
    await renameClass(session, "User");
    const warning = await session.waitFor("return document.querySelector('.php-rename__warning')?.textContent ?? null", { timeout: 60000 });
    assert.match(warning, /table “users” and its relations' key “user_id”/);
    assert.match(warning, /protected \$table = 'users';/);
    await shot(session, "laravel-rename-model");
  });

  it("keeps the table and the relations' key by default: the edits show in the list and are written with the rename", async () => {
    assert.equal(await session.execute("return document.querySelector('.php-rename__pin input')?.checked ?? null"), true);
    // Each row as it reads once its struck-out text is gone.
    const pinned = await session.execute(`return [...document.querySelectorAll('.php-rename__hit--pin')].map((r) => {
      const c = r.cloneNode(true); c.querySelectorAll('del').forEach((d) => d.remove()); return c.textContent.replace(/\\s+/g, ' '); })`);
    assert.ok(pinned.some((t) => t.includes("protected $table = 'users'; public function getForeignKey() { return 'user_' . $this->getKeyName(); }")), pinned.join("\n"));
    // The subclass keeps its own table and key: it would inherit the ones written into User.
    assert.ok(pinned.some((t) => t.includes("protected $table = 'admins'; public function getForeignKey() { return 'admin_' . $this->getKeyName(); }")), pinned.join("\n"));
    // Left out, its edits leave the list; taken again, they come back.
    const rows = pinned.length;
    await click(session, ".php-rename__pin input");
    await session.waitFor("return document.querySelectorAll('.php-rename__hit--pin').length === 0");
    await click(session, ".php-rename__pin input");
    await session.waitFor(`return document.querySelectorAll('.php-rename__hit--pin').length === ${rows}`);
    await setValue(session, ".php-rename__field", "Member");
    // A pinned row reads as its line will: the new name beside the pinned arguments.
    await session.waitFor(`return [...document.querySelectorAll('.php-rename__hit--pin')].some((r) => {
      const c = r.cloneNode(true); c.querySelectorAll('del').forEach((d) => d.remove());
      return c.textContent.includes("belongsToMany(Member::class, 'role_user', null, 'user_id')"); })`);
    await shot(session, "laravel-rename-pins");
    await click(session, ".php-rename__button--primary", { enabled: true });
    await session.waitFor("return document.querySelector('.php-rename') === null");
    // The open tab takes its edits unsaved; the closed files are written.
    const text = await session.waitFor(`const t = ${view}?.state.doc.toString() ?? ''; return t.includes('class Member') ? t : null`, { timeout: 20000 });
    assert.match(text, /\{\n {4}protected \$table = 'users';\n {4}public function getForeignKey\(\) \{ return 'user_' \. \$this->getKeyName\(\); \}\n\n {4}use Notifiable;/);
    assert.match(text, /return \$this->hasOne\(Post::class\)->latestOfMany\(\);/);
    const models = join(dir, "shop", "app", "Models");
    await waitUntil(() => readFileSync(join(models, "Post.php"), "utf8").includes("belongsTo(Member::class, 'user_id')"), 20000, "Post.php renamed");
    await waitUntil(() => readFileSync(join(models, "Admin.php"), "utf8").includes(
      "class Admin extends Member\n{\n    protected $table = 'admins';\n    public function getForeignKey() { return 'admin_' . $this->getKeyName(); }\n"), 20000, "Admin.php pinned");
    await waitUntil(() => /belongsToMany\(Member::class, 'role_user', null, 'user_id'\);/.test(readFileSync(join(models, "Role.php"), "utf8")), 20000, "Role.php pinned");
    // With the tab's text as the model's file, the application derives the same names as before.
    rmSync(join(models, "User.php"), { force: true });
    writeFileSync(join(models, "Member.php"), text);
    assert.deepEqual(derivedNames(join(dir, "shop")), namesBefore);
  });
});

// What the orders answer through the application's own code (scripts/laravel_orders.php).
const orderChecks = (app, cls) => execFileSync("php", [join(ROOT, "scripts", "laravel_orders.php"), app, cls], { encoding: "utf8" });

describe("the rename of a model whose policy and factory Laravel finds by its name", () => {
  let driver;
  let session;
  let dir;
  let app;
  let before_;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "kiv-e2e-laravel-orders-"));
    app = join(dir, "shop");
    execFileSync(join(ROOT, "scripts", "laravel_app.sh"), [app, "--orders"], { stdio: "ignore" });
    before_ = orderChecks(app, "Order");
    driver = await startDriver(english);
    session = await openModel(driver, app, "Order");
  });
  after(() => cleanUp(
    () => session?.end(),
    () => driver?.stop(),
    () => rmSync(dir, { recursive: true, force: true }),
  ));

  it("renames the policy along, keeps the factory by name, maps the stored morph type: the shop answers as before", async () => {
    await renameClass(session, "Order");
    await session.waitFor("return document.querySelectorAll('.php-rename__companion').length === 2", { timeout: 60000 });
    await setValue(session, ".php-rename__field", "Purchase");
    const rows = () => session.execute(`return [...document.querySelectorAll('.php-rename__group')].map((g) => {
      const c = g.cloneNode(true); c.querySelectorAll('del').forEach((d) => d.remove()); return c.textContent.replace(/\\s+/g, ' '); }).join('\\n')`);
    // Along, the policy's file and the places naming it read with the new name.
    await session.waitFor(`return document.querySelector('[data-companion=policy]')?.textContent.includes('PurchasePolicy') ?? false`);
    assert.match(await rows(), /class PurchasePolicy/);
    assert.match(await rows(), /Relation::morphMap\(\['App\\\\Models\\\\Order' => \\App\\Models\\Purchase::class\]\);/);
    // The factory left out: the rows that keep it name the new class.
    await click(session, "[data-companion=factory] input");
    await session.waitFor(`return document.body.innerText.includes('protected $model = \\\\App\\\\Models\\\\Purchase::class;')`);
    // The subclass still finds its own factory by its name.
    assert.match(await rows(), /newFactory\(\) \{ return static::class === self::class \? \\Database\\Factories\\OrderFactory::new\(\) : null; \}/);
    await shot(session, "laravel-rename-companions");
    await click(session, ".php-rename__button--primary", { enabled: true });
    await session.waitFor("return document.querySelector('.php-rename') === null");
    const text = await session.waitFor(`const t = ${view}?.state.doc.toString() ?? ''; return t.includes('class Purchase') ? t : null`, { timeout: 20000 });
    const models = join(app, "app", "Models");
    await waitUntil(() => readdirSync(join(app, "app", "Policies")).includes("PurchasePolicy.php"), 20000, "the policy's file renamed");
    assert.match(readFileSync(join(app, "app", "Policies", "PurchasePolicy.php"), "utf8"), /class PurchasePolicy\n/);
    assert.match(readFileSync(join(app, "database", "factories", "OrderFactory.php"), "utf8"), /protected \$model = \\App\\Models\\Purchase::class;/);
    assert.match(readFileSync(join(models, "RushOrder.php"), "utf8"), /class RushOrder extends Purchase\n\{\n {4}protected \$table = 'rush_orders';/);
    // With the tab's text as the model's file, the shop's queries, policy, factory and notes answer as before.
    rmSync(join(models, "Order.php"), { force: true });
    writeFileSync(join(models, "Purchase.php"), text);
    assert.equal(orderChecks(app, "Purchase"), before_);
  });
});

describe("the Laravel X-ray of an application on a server", () => {
  let sshd;
  let env;
  let driver;
  let session;
  let app;
  let id;
  before(async () => {
    sshd = startSshd("kiv-e2e-laravel-ssh-");
    env = sshd.env;
    app = join(env.REMOTE_HOME, "sites", "shop");
    makeApplication(app);
    sshd.own();
    driver = await startDriver(english);
    installPackage(driver);
    ({ session, id } = await openServerWindow(driver, env, { name: "Laravel box", remotePath: join(env.REMOTE_HOME, "sites") }, app));
  });
  after(() => cleanUp(
    () => session?.end(),
    () => driver?.stop(),
    () => sshd?.stop(),
  ));

  it("shows the overview, the database and the failed job read on the server", async () => {
    await session.execute(`window.__KIV_PLATFORM__.runCommand("analysis.analyzeHere", { path: ${JSON.stringify(`ssh://${id}${app}/routes`)} })`);
    const facts = await session.waitFor("return document.querySelector('[data-an-info]')?.innerText ?? null", { timeout: 90000 });
    assert.match(facts, /8\.83/);
    assert.match(facts, new RegExp(`as ${env.MADE_USER || env.USER}`));
    assert.ok(await session.execute("return !!document.querySelector('[data-an-head] svg')"), "no server mark in the header");
    await shot(session, "laravel-ssh-overview");
    await click(session, "[data-an-nav=queues]");
    const text = await session.waitFor("const v = document.querySelector('[data-an-view=queues]'); return v && v.querySelectorAll('[data-an-grid]').length === 2 ? v.innerText : null", {
      timeout: 90000,
    });
    assert.match(text, /RuntimeException: The mail server refused user/);
    await click(session, "[data-an-nav=data]");
    await click(session, "[data-an-table-name=users]", { timeout: 90000 });
    await session.waitFor("return document.querySelectorAll('[data-an-grid] tbody tr').length === 2", { timeout: 90000 });
    await shot(session, "laravel-ssh-data");
    const all = await session.execute("return document.body.innerText");
    for (const s of SECRETS) assert.ok(!all.includes(s), s);
  });
});

// The React X-ray's routes in the real program, over the react-router app that
// scripts/xray_projects.sh makes: Alt+8 on the project, then the routes section shows each route
// at its full path with what it renders, index routes at their parent's path, and no cookie option.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { startDriver } from "./webdriver.mjs";
import { english, installCheckoutPackages } from "./home.mjs";
import { ALT, click, origin, pointer, keys, shot, startSession, cleanUp } from "./lib.mjs";

const ROOT = join(dirname(fileURLToPath(import.meta.url)), "..");
const PACKAGES = ["react-xray", "node-xray"];
const rowSelector = (path) => `.project-tree--project .row[data-path=${JSON.stringify(path)}]`;
const rows = "return [...document.querySelectorAll('[data-an-table] tbody tr')].map((r) => r.innerText.replace(/\\s+/g, ' ').trim())";

describe("a React app on react-router", () => {
  let driver;
  let session;
  let dir;
  let app;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "kiv-e2e-routes-"));
    app = join(dir, "shop");
    execFileSync(join(ROOT, "scripts", "xray_projects.sh"), ["react-router", app], { stdio: "ignore" });
    driver = await startDriver(english);
    installCheckoutPackages(driver, PACKAGES);
    session = await startSession(driver, [app]);
    await session.waitFor(`return !!document.querySelector(${JSON.stringify(rowSelector(app))})`, { timeout: 30000 });
  });
  after(() => cleanUp(
    () => session?.end(),
    () => driver?.stop(),
    () => rmSync(dir, { recursive: true, force: true }),
  ));

  it("the routes section shows the paths the router matches and what they render", async () => {
    await pointer(session, [{ type: "pointerMove", origin: await origin(session, rowSelector(app)), x: 0, y: 0 }]);
    await keys(session, [ALT, "8"]);
    await session.waitFor("return !!document.querySelector('[data-an-tile=routes]')", { timeout: 60000 });
    await click(session, "[data-an-nav='section:routes']");
    await session.waitFor("return document.querySelectorAll('[data-an-table] tbody tr').length === 10");
    const listed = await session.execute(rows);
    assert.ok(listed.some((r) => /^\/products\/:productId\s+Product\s+src\/router\.jsx/.test(r)), listed.join("\n"));
    assert.ok(listed.some((r) => /^settings\/orders\/:orderId\s+Order\s+src\/AccountRoutes\.jsx/.test(r)), listed.join("\n"));
    assert.equal(listed.filter((r) => r.startsWith("/products ")).length, 2);
    assert.ok(!listed.some((r) => r.includes("Login.jsx")), listed.join("\n"));
    await shot(session, "xray-react-routes");
  });
});

// The React X-ray's routes in the real program, over the react-router app that
// scripts/xray_projects.sh makes: Alt+8 on the project, then the routes section shows each route
// at its full path with what it renders, index routes at their parent's path, and no cookie option.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { rowSelector, xrayProject } from "./xray_project.mjs";
import { ALT, click, origin, pointer, keys, shot } from "./lib.mjs";

const PACKAGES = ["react-xray", "node-xray"];
const rows = "return [...document.querySelectorAll('[data-an-table] tbody tr')].map((r) => r.innerText.replace(/\\s+/g, ' ').trim())";

describe("a React app on react-router", () => {
  const at = xrayProject("react-router", PACKAGES);

  it("the routes section shows the paths the router matches and what they render", async () => {
    await pointer(at.session, [{ type: "pointerMove", origin: await origin(at.session, rowSelector(at.app)), x: 0, y: 0 }]);
    await keys(at.session, [ALT, "8"]);
    await at.session.waitFor("return !!document.querySelector('[data-an-tile=routes]')", { timeout: 60000 });
    await click(at.session, "[data-an-nav='section:routes']");
    await at.session.waitFor("return document.querySelectorAll('[data-an-table] tbody tr').length === 10");
    const listed = await at.session.execute(rows);
    assert.ok(listed.some((r) => /^\/products\/:productId\s+Product\s+src\/router\.jsx/.test(r)), listed.join("\n"));
    assert.ok(listed.some((r) => /^settings\/orders\/:orderId\s+Order\s+src\/AccountRoutes\.jsx/.test(r)), listed.join("\n"));
    assert.equal(listed.filter((r) => r.startsWith("/products ")).length, 2);
    assert.ok(!listed.some((r) => r.includes("Login.jsx")), listed.join("\n"));
    await shot(at.session, "xray-react-routes");
  });
});

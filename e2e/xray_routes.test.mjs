// The React X-ray's routes in the real program, over projects that scripts/xray_projects.sh
// makes: Alt+8 on the project, then the routes section. A react-router app shows each route at
// its full path with what it renders, index routes at their parent's path (one at the top of a
// <Routes> at "/"), and no cookie option; a Next.js app shows its pages, intercepting and Markdown
// ones among them, and route handlers at the paths Next.js serves them.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { xrayProject } from "./xray_project.mjs";
import { click, shot, askForXray } from "./lib.mjs";

const PACKAGES = ["react-xray", "node-xray"];
const rows = "return [...document.querySelectorAll('[data-an-table] tbody tr')].map((r) => r.innerText.replace(/\\s+/g, ' ').trim())";

// The routes section's rows once it holds `count` of them.
async function routeRows(at, count) {
  await askForXray(at.session, at.app);
  await at.session.waitFor("return !!document.querySelector('[data-an-tile=routes]')", { timeout: 60000 });
  await click(at.session, "[data-an-nav='section:routes']");
  await at.session.waitFor(`return document.querySelectorAll('[data-an-table] tbody tr').length === ${count}`);
  return at.session.execute(rows);
}

describe("a React app on react-router", () => {
  const at = xrayProject("react-router", PACKAGES);

  it("the routes section shows the paths the router matches and what they render", async () => {
    const listed = await routeRows(at, 11);
    assert.ok(listed.some((r) => /^\/products\/:productId\s+Product\s+src\/router\.jsx/.test(r)), listed.join("\n"));
    assert.ok(listed.some((r) => /^settings\/orders\/:orderId\s+Order\s+src\/AccountRoutes\.jsx/.test(r)), listed.join("\n"));
    assert.equal(listed.filter((r) => r.startsWith("/products ")).length, 2);
    assert.ok(listed.some((r) => /^\/\s+Overview\s+yes\s+src\/AccountRoutes\.jsx$/.test(r)), listed.join("\n"));
    assert.ok(!listed.some((r) => r.includes("Login.jsx")), listed.join("\n"));
    await shot(at.session, "xray-react-routes");
  });
});

describe("a Next.js app", () => {
  const at = xrayProject("next", PACKAGES);

  it("the routes section shows the pages and handlers at the paths Next.js serves", async () => {
    const listed = await routeRows(at, 16);
    assert.ok(listed.includes("/about page About app/(marketing)/about/page.tsx"), listed.join("\n"));
    assert.ok(listed.includes("/api/health route handler GET, POST app/api/health/route.ts"), listed.join("\n"));
    assert.ok(listed.includes("/legacy page Legacy pages/legacy/index.tsx"), listed.join("\n"));
    assert.ok(listed.includes("/photos/[id] intercepting page PhotoModal app/@modal/(.)photos/[id]/page.tsx"), listed.join("\n"));
    assert.ok(listed.includes("/guide page app/guide/page.mdx"), listed.join("\n"));
    assert.ok(!listed.some((r) => r.includes("_drafts") || r.includes("_app")), listed.join("\n"));
    await shot(at.session, "xray-next-routes");
  });
});

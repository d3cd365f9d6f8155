// A project that scripts/xray_projects.sh makes, opened in the real program with the checkout's
// X-ray packages installed: registers the suite's before and after hooks; the answer holds the
// driver, the session and the project's folder once `before` has run.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before } from "node:test";
import { startDriver } from "./webdriver.mjs";
import { english, installAnalyzerOfCheckout } from "./home.mjs";
import { startSession, cleanUp, rowSelector } from "./lib.mjs";

const ROOT = join(dirname(fileURLToPath(import.meta.url)), "..");

export function xrayProject(kind, packages) {
  const at = {};
  before(async () => {
    at.dir = mkdtempSync(join(tmpdir(), `kiv-e2e-${kind}-`));
    at.app = join(at.dir, "shop");
    execFileSync(join(ROOT, "scripts", "xray_projects.sh"), [kind, at.app], { stdio: "ignore" });
    at.driver = await startDriver(english);
    for (const id of packages) installAnalyzerOfCheckout(at.driver, id);
    at.session = await startSession(at.driver, [at.app]);
    await at.session.waitFor(`return !!document.querySelector(${JSON.stringify(rowSelector(at.app))})`, { timeout: 30000 });
  });
  after(() => cleanUp(
    () => at.session?.end(),
    () => at.driver?.stop(),
    () => rmSync(at.dir, { recursive: true, force: true }),
  ));
  return at;
}

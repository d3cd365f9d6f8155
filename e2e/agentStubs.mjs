// The window of an agent test: a folder of its own whose stub agent programs come first on
// PATH, an unlocked keyring, and the agent panel's page helpers. Knows no agent's protocol.
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startKeyring } from "./keyring.mjs";
import { Session, startDriver } from "./webdriver.mjs";
import { cleanUp, stubPrograms, stubbedDriver } from "./lib.mjs";

/** The first lines of every stub: its folder `d` (where it records), its arguments, and `say` for a JSON line. */
export const STUB_START = `
const fs = require("node:fs");
const path = require("node:path");
const d = __dirname;
const argv = process.argv.slice(2);
const say = (o) => process.stdout.write(JSON.stringify(o) + "\\n");
`;

/** The JSON lines a stub appended to `name` in `bin` (none before its first run). */
export function stubLines(bin, name) {
  const file = join(bin, name);
  return existsSync(file) ? readFileSync(file, "utf8").trim().split("\n").map((l) => JSON.parse(l)) : [];
}

/**
 * Calls tool `name` through the MCP client `client` (within `timeout` ms, else the client's
 * own default): its text, that text read as JSON where it is JSON, and whether it failed.
 */
export async function callTool(client, name, args = {}, timeout = undefined) {
  const r = timeout === undefined ? await client.callTool({ name, arguments: args }) : await client.callTool({ name, arguments: args }, undefined, { timeout });
  const text = r.content[0].text;
  let value = text;
  try {
    value = JSON.parse(text);
  } catch {}
  return { error: r.isError === true, value, text };
}

/**
 * A folder `prefix…` holding `files`, the `stubs` (name: script) on PATH of an English driver
 * (without stubs, a driver of the machine's locale), the shared keyring and the program opened
 * on `open(dir)` until `ready` holds. `env` adds to the driver's environment (a function: of
 * the folder). `prepare(world)` runs before the program starts, with `dir`, `bin` and `driver`
 * set. `stop` ends it all and removes the folder.
 */
export async function startAgentWindow({ prefix, files = {}, stubs, env = {}, open = (dir) => [dir], ready, prepare }) {
  const world = { dir: mkdtempSync(join(tmpdir(), prefix)) };
  world.stop = () => cleanUp(
    () => world.session?.end(),
    () => world.driver?.stop(),
    () => world.keyring?.kill(),
    () => rmSync(world.dir, { recursive: true, force: true }),
  );
  try {
    for (const [name, text] of Object.entries(files)) writeFileSync(join(world.dir, name), text);
    if (stubs) world.bin = stubPrograms(world.dir, stubs);
    world.keyring = await startKeyring();
    const vars = typeof env === "function" ? env(world.dir) : env;
    world.driver = stubs ? await stubbedDriver(world.bin, vars) : await startDriver(vars);
    await prepare?.(world);
    world.session = await Session.start(open(world.dir), { driver: world.driver });
    await world.session.waitFor(ready, { timeout: 30000 });
  } catch (error) {
    await world.stop().catch(() => {});
    throw error;
  }
  return world;
}

/**
 * A folder for screenshots: KIV_SHOTS when set, else one of the run's own, so that every run
 * goes through the same steps. `remove` takes away only the run's own.
 */
export function shotsFolder(prefix) {
  const own = process.env.KIV_SHOTS ? null : mkdtempSync(join(tmpdir(), prefix));
  return { dir: process.env.KIV_SHOTS ?? own, remove: () => own && rmSync(own, { recursive: true, force: true }) };
}

/**
 * The agent panel's page helpers for the session `current()` answers (made before the session
 * starts); `shoot(name)` screenshots into `shots` in both themes, or does nothing without it.
 */
export function panelPage(current, shots = null) {
  const run = (...args) => current().execute(...args);
  const waitFor = (script, timeout = 30000) => current().waitFor(script, { timeout });
  const q = (selector) => `document.querySelector(${JSON.stringify(selector)})`;
  const setting = (key, value) => run("await window.__KIV_DESKTOP__.setSetting(arguments[0], arguments[1]);", key, value);
  return {
    q,
    setting,
    waitFor,
    click: (selector) => run(`${q(selector)}.click();`),
    text: (selector) => run(`return ${q(selector)}?.textContent.trim() ?? null;`),
    texts: (selector) => run(`return [...document.querySelectorAll(${JSON.stringify(selector)})].map((e) => e.textContent.trim());`),
    type: (selector, value) => run(`const el = ${q(selector)}; el.value = arguments[0]; el.dispatchEvent(new Event('input')); el.dispatchEvent(new Event('change'));`, value),
    choose: (selector, value) => run(`const el = ${q(selector)}; el.value = arguments[0]; el.dispatchEvent(new Event('change'));`, value),
    state: () => run("return JSON.parse(JSON.stringify(window.__KIV_AGENTS__.chat.state));"),
    idle: () => waitFor("return window.__KIV_AGENTS__.chat.state.busy === false", 60000),
    async shoot(name) {
      if (!shots) return;
      for (const [theme, kind] of [["Kiv Grafite", "dark"], ["Kiv Papel", "light"]]) {
        await setting("theme", theme);
        await waitFor(`return document.documentElement.dataset.theme === '${kind}';`);
        await run("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));");
        await current().screenshot(join(shots, `${name}-${kind}.png`));
      }
      await setting("theme", "Kiv Grafite");
    },
  };
}

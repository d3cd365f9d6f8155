// What every end-to-end file does with the real program: keys, clicks, waits, screenshots,
// command calls and starting the program with a fresh home.
import assert from "node:assert/strict";
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { execFileSync, spawn } from "node:child_process";
import { join } from "node:path";
import { Session, cleanUp, freePort, invokeScript, startDriver } from "./webdriver.mjs";

// WebDriver's key values.
export const BACKSPACE = "\uE003";
export const TAB = "\uE004";
export const ENTER = "\uE007";
export const SHIFT = "\uE008";
export const CTRL = "\uE009";
export const ALT = "\uE00A";
export const ESCAPE = "\uE00C";
export const PAGE_UP = "\uE00E";
export const PAGE_DOWN = "\uE00F";
export const END = "\uE010";
export const HOME = "\uE011";
export const LEFT = "\uE012";
export const UP = "\uE013";
export const RIGHT = "\uE014";
export const DOWN = "\uE015";
export const DELETE = "\uE017";
export const F2 = "\uE032";

export { cleanUp, freePort } from "./webdriver.mjs";

/** The page's mark once the window has been shown. */
export const shown = "return performance.getEntriesByName('kiv:ready').length === 1";

/**
 * The top-level X windows of a process (those whose `_NET_WM_PID` is it): id, title and
 * geometry. Read from the X server, so it answers while no page answers the driver.
 */
export function programWindows(pid) {
  const run = (program, args) => execFileSync(program, args, { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
  let list;
  try {
    list = run("xwininfo", ["-root", "-children"]);
  } catch {
    return [];
  }
  const pidOf = (id) => {
    try {
      return Number(/= (\d+)/.exec(run("xprop", ["-id", id, "_NET_WM_PID"]))?.[1]);
    } catch {
      return NaN; // gone between the list and its query (a tooltip, a drag window): not one of the answer
    }
  };
  return [...list.matchAll(/^\s+(0x[0-9a-f]+) "(.*)":.*?(\d+)x(\d+)\+(-?\d+)\+(-?\d+)/gm)]
    .filter((m) => pidOf(m[1]) === pid)
    .map((m) => ({ id: m[1], title: m[2], width: +m[3], height: +m[4], x: +m[5], y: +m[6] }));
}

/**
 * Runs the program under test outside the driver, as a later launch from a shell, to its end:
 * resolves with its exit status and, with `stderr`, all it wrote to standard error (only
 * then is the stream kept: a program it starts would hold it open). One that is still
 * running after `timeout` ms is killed, since it would keep the test file from ending, and
 * the launch fails.
 */
export function launchProgram(args, { cwd, env, timeout = 60000, stderr: keep = false, onSpawn } = {}) {
  const child = spawn(process.env.KIV_ZOVA_BIN, args, { cwd, env, stdio: ["ignore", "ignore", keep ? "pipe" : "ignore"] });
  onSpawn?.(child);
  let stderr = "";
  child.stderr?.on("data", (d) => (stderr += d));
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error(`the launch ${args.join(" ")} did not end`));
    }, timeout);
    // "close" comes once the streams are read to their end as well.
    child.on("close", (code) => {
      clearTimeout(timer);
      resolve({ code, stderr });
    });
  });
}

/** A window whose agents feature, its remote part included, has loaded. */
export const agentsReady =
  "return window.__KIV_AGENTS__ !== undefined && performance.getEntriesByName('kiv:ready').length === 1 && window.__KIV_AGENTS__.remote !== undefined && document.readyState === 'complete'";

/** Stand-ins for the programs an editor runs: `dir`/bin with each `name: script` made executable. */
export function stubPrograms(dir, programs) {
  const bin = join(dir, "bin");
  mkdirSync(bin, { recursive: true });
  for (const [name, text] of Object.entries(programs)) {
    writeFileSync(join(bin, name), text);
    chmodSync(join(bin, name), 0o755);
  }
  return bin;
}

/** A driver of an English editor that finds the programs of `bin` before the system's. */
export function stubbedDriver(bin, env = {}) {
  return startDriver({ LANG: "en_US.UTF-8", LANGUAGE: "", LC_ALL: "", PATH: `${bin}:${process.env.PATH}`, ...env });
}

/** Antigravity CLI reads its signed-in account from its log. */
export function signInAntigravity(driver, email) {
  const log = join(driver.home, ".gemini", "antigravity-cli", "log");
  mkdirSync(log, { recursive: true });
  writeFileSync(join(log, "cli.log"), `I applyAuthResult: email=${email}\n`);
}

/** Turns the MCP server on at a free port, not the default another run may hold. */
export async function startMcp(session) {
  await session.execute("await window.__KIV_AGENTS__.listening();");
  await session.execute("await window.__KIV_DESKTOP__.setSetting('agent_mcp_port', arguments[0]);", await freePort());
  await session.execute("await window.__KIV_DESKTOP__.setSetting('agent_mcp_enabled', true);");
}

/** Presses `held` in order and lets them go in the reverse order (Ctrl+Shift+P). */
export async function chord(session, ...held) {
  const actions = [...held.map((value) => ({ type: "keyDown", value })), ...[...held].reverse().map((value) => ({ type: "keyUp", value }))];
  await session.cmd("POST", "/actions", { actions: [{ type: "key", id: "kb", actions }] });
}

/** Types into whatever has the focus: a string key by key, an array as a chord held together. */
export async function keys(session, ...groups) {
  const actions = groups.flatMap((g) => {
    if (!Array.isArray(g)) return [...g].flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]);
    return [...g.map((value) => ({ type: "keyDown", value })), ...[...g].reverse().map((value) => ({ type: "keyUp", value }))];
  });
  await session.cmd("POST", "/actions", { actions: [{ type: "key", id: "kb", actions }] });
}

/** The WebDriver id of the first element `selector` finds. */
export async function element(session, selector) {
  return Object.values(await session.cmd("POST", "/element", { using: "css selector", value: selector }))[0];
}

/** A real click on `selector`, once it is there (and, with `enabled`, no longer disabled). */
export async function click(session, selector, { enabled = false, timeout = 20000 } = {}) {
  const test = enabled ? "!!e && !e.disabled" : "!!e";
  await session.waitFor(`const e = document.querySelector(${JSON.stringify(selector)}); return ${test};`, { timeout });
  await session.cmd("POST", `/element/${await element(session, selector)}/click`, {});
}

/** Activates the tab of that title with a real click, and waits until it is the active one. */
export async function clickTab(session, title) {
  await session.execute(
    `document.querySelectorAll('[data-e2e-tab]').forEach((t) => t.removeAttribute('data-e2e-tab'));
     [...document.querySelectorAll('.tab')].find((t) => t.querySelector('.tab__title')?.textContent === arguments[0])?.setAttribute('data-e2e-tab', '');`,
    title,
  );
  await click(session, "[data-e2e-tab] .tab__title");
  // What the caller reads next is the tab's own view, not the one shown before.
  await session.waitFor(`return document.querySelector('.group--active .tab--active .tab__title')?.textContent === ${JSON.stringify(title)}`);
}

/** The page's own click on `selector`, for elements a pointer cannot reach in the window. */
export async function domClick(session, selector) {
  const found = await session.execute(`const el = document.querySelector(${JSON.stringify(selector)}); el?.click(); return el !== null;`);
  assert.ok(found, `no ${selector}`);
}

/** Types `text` into `selector`'s field through WebDriver. */
export async function fill(session, selector, text) {
  await session.cmd("POST", `/element/${await element(session, selector)}/value`, { text });
}

/** Sets a field's value as typing would end, with the input event the page's bindings listen to. */
export async function setValue(session, selector, value) {
  await session.execute(
    `const el = document.querySelector(arguments[0]); el.focus(); el.value = arguments[1]; el.dispatchEvent(new Event('input', { bubbles: true }));`,
    selector,
    value,
  );
}

/** Pointer actions; `origin` gives a move's origin at an element. */
export async function pointer(session, actions) {
  await session.cmd("POST", "/actions", { actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions }] });
}

/** The origin WebDriver expects for a pointer move relative to `selector`'s element. */
export async function origin(session, selector) {
  return { "element-6066-11e4-a52e-4f735466cecf": await element(session, selector) };
}

/** The project tree's row of `path`. */
export const rowSelector = (path) => `.project-tree--project .row[data-path=${JSON.stringify(path)}]`;

/** Points at the project tree's row of `path` and asks for its X-ray with Alt+8, as a user does. */
export async function askForXray(session, path) {
  await pointer(session, [{ type: "pointerMove", origin: await origin(session, rowSelector(path)), x: 0, y: 0 }]);
  await keys(session, [ALT, "8"]);
}

/** Moves the pointer onto `selector`'s element and presses and lets go `button` there. */
export async function pointerClick(session, selector, button = 0) {
  await pointer(session, [{ type: "pointerMove", origin: await origin(session, selector), x: 0, y: 0 }, { type: "pointerDown", button }, { type: "pointerUp", button }]);
}

/**
 * A script that answers once the page shows its last change: fonts loaded, running transitions
 * and animations ended (endless ones, spinners, are left running) and two frames painted.
 */
export const painted = `await document.fonts.ready;
  const ending = document.getAnimations().filter((a) => a.playState === "running" && a.effect?.getComputedTiming().endTime !== Infinity);
  await Promise.all(ending.map((a) => a.finished.catch(() => {})));
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  return true;`;

/** Saves a screenshot named `name`, once the page has painted, when KIV_SCREENSHOTS names a folder. */
export async function shot(session, name) {
  const folder = process.env.KIV_SCREENSHOTS;
  if (!folder) return;
  await session.execute(painted);
  await session.screenshot(join(folder, `${name}.png`));
}

/** Types `query` into the action palette and runs the action `title` once the palette has it first for the whole query. */
export async function runAction(session, query, title = query) {
  await chord(session, CTRL, SHIFT, "a");
  await session.waitFor("return document.activeElement?.classList.contains('palette__input')");
  await keys(session, query);
  await session.waitFor(`const label = document.querySelector('.palette__item.is-selected .palette__label')?.textContent;
    return document.querySelector('.palette__input')?.value === ${JSON.stringify(query)} && label === ${JSON.stringify(title)}`);
  await chord(session, ENTER);
}

/**
 * Starts openbox on the display (maximizing and minimizing are a window manager's job: X alone
 * keeps a window as it is) and waits until it has taken the screen.
 */
export async function startWindowManager(timeout = 30000) {
  const wm = spawn("openbox", ["--sm-disable"], { stdio: "ignore" });
  let exited = null;
  wm.on("exit", (code, signal) => (exited = signal ?? code));
  const managing = () => {
    if (exited !== null) throw new Error(`openbox ended (${exited}) before it took the screen`);
    try {
      return /window id/.test(execFileSync("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] }));
    } catch {
      return false;
    }
  };
  try {
    await waitUntil(managing, timeout, "the window manager");
  } catch (error) {
    wm.kill();
    throw error;
  }
  return wm;
}

/** Calls a command as the interface does and answers its JSON; a failure fails the test. */
export async function invoke(session, command, args) {
  const r = await session.execute(invokeScript(command, args));
  assert.equal(r.status, 200, `${command}: ${r.body}`);
  return JSON.parse(r.body);
}

/** Waits until `test` (a function of no arguments, maybe async) answers true. */
export async function waitUntil(test, timeout = 15000, what = String(test)) {
  const until = performance.now() + timeout;
  while (!(await test())) {
    if (performance.now() > until) throw new Error(`timed out waiting for: ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

/**
 * Starts the program on `args` under `driver` and waits until it is shown and `ready` (a script)
 * holds; the bound allows for a debug build booting beside a build on two cores.
 */
export async function startSession(driver, args = [], { ready, timeout = 60000 } = {}) {
  const session = await Session.start(args, { driver });
  await session.waitFor(ready ? `${shown} && (() => { ${ready} })()` : shown, { timeout });
  return session;
}

const editorShown = "return document.querySelector('.group--active .cm-content') !== null";

/** Starts `program` (the one under test by default) on `args` under `driver` and waits until the active editor shows. */
export async function openEditor(driver, args, { program } = {}) {
  const session = await Session.start(args, { driver, program });
  await session.waitFor(editorShown, { timeout: 30000 });
  return session;
}

/**
 * Starts the program on `args` under a driver of its own (a fresh home unless `driver` is
 * given) and waits until the window is shown and `ready` (a script) holds.
 * `stop` ends the session and, for a driver it started, the driver and its home.
 */
export async function startProgram(args = [], { driver, env, ready, timeout = 30000 } = {}) {
  const own = driver ? null : await startDriver(env);
  const session = await startSession(driver ?? own, args, { ready, timeout });
  return {
    driver: driver ?? own,
    session,
    stop: () => cleanUp(() => session.end(), () => own?.stop()),
  };
}

/**
 * Starts the program in `lang` with a fresh home whose configuration folder holds `config`
 * (file name to text), on a work folder holding `files`; `args(work)` adds arguments before
 * the files. Waits until the first file's editor shows. `configFile(name)` reads a file of
 * the configuration folder back; `stop` ends it all and removes the work folder.
 */
export async function startEditor({ lang = "en_US.UTF-8", config = {}, files = { "a.txt": "hello\n" }, args = () => [] } = {}) {
  const driver = await startDriver({ LANG: lang, LANGUAGE: "", LC_ALL: "" });
  const folder = join(driver.config, "kiv-code");
  mkdirSync(folder, { recursive: true });
  for (const [name, text] of Object.entries(config)) writeFileSync(join(folder, name), text);
  const work = mkdtempSync(join(tmpdir(), "kiv-e2e-work-"));
  for (const [name, text] of Object.entries(files)) writeFileSync(join(work, name), text);
  const session = await startSession(driver, [...args(work), ...Object.keys(files).map((n) => join(work, n))]);
  await session.waitFor(editorShown, { timeout: 30000 });
  return {
    driver,
    session,
    work,
    configFile: (name) => readFileSync(join(folder, name), "utf8"),
    stop: () => cleanUp(() => session.end(), () => driver.stop(), () => rmSync(work, { recursive: true, force: true })),
  };
}

/** The web processes of program `pid` (children whose name starts "WebKitWebProces"). */
export function pageProcesses(pid) {
  return readdirSync("/proc")
    .filter((entry) => /^\d+$/.test(entry))
    .filter((entry) => {
      try {
        const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
        const comm = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
        return comm.startsWith("WebKitWebProces") && Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]) === pid;
      } catch {
        return false; // gone
      }
    })
    .map(Number);
}

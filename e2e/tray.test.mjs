// The tray in the real program, under a StatusNotifierWatcher of the test's own on the
// session bus: with tray_close on the main window puts its icon there with the menu; the MCP
// item does what it says (on a taken port "Turn on" tries again) and the item and tooltip follow; a window hidden to the tray
// comes back through Open and when the icon goes away; Exit closes every window through its
// close sequence and ends the program.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { createServer } from "node:net";
import { createInterface } from "node:readline";
import { after, before, describe, it } from "node:test";
import { startKeyring } from "./keyring.mjs";
import { Session, cleanUp, freePort, startDriver, waitForExit } from "./webdriver.mjs";
import { startWindowManager } from "./lib.mjs";

const SHOTS = process.env.KIV_SCREENSHOTS;
const root = join(dirname(fileURLToPath(import.meta.url)), "..");

// The watcher answers one JSON line per command.
function startWatcher() {
  const child = spawn("/usr/bin/python3", [join(root, "framework/tests/sni_watcher.py")], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = [];
  const waiting = [];
  createInterface({ input: child.stdout }).on("line", (line) => {
    const w = waiting.shift();
    if (w) w(JSON.parse(line));
    else lines.push(JSON.parse(line));
  });
  const next = () => (lines.length ? Promise.resolve(lines.shift()) : new Promise((r) => waiting.push(r)));
  return {
    next,
    ask(command) {
      child.stdin.write(command + "\n");
      return next();
    },
    stop: () => child.kill(),
  };
}

describe("the tray", () => {
  let driver;
  let session;
  let watcher;
  const settingsFile = () => join(driver.config, "kiv-code", "settings.json");
  const visible = () => session.execute("return window.__KIV_FRAMEWORK__.getCurrentWindow().isVisible()");
  const until = async (fn, what, timeout = 30000) => {
    const end = Date.now() + timeout;
    for (;;) {
      const v = await fn();
      if (v) return v;
      if (Date.now() > end) throw new Error(`timed out: ${what}`);
      await new Promise((r) => setTimeout(r, 100));
    }
  };

  let wm, keyring;
  before(async () => {
    // The MCP server keeps its token there.
    keyring = await startKeyring();
    // Minimising needs a window manager to say the window is minimised.
    wm = await startWindowManager();
    watcher = startWatcher();
    assert.deepEqual(await watcher.next(), { ready: true });
    driver = await startDriver({ LANG: "en_US.UTF-8", LANGUAGE: "", LC_ALL: "" });
    mkdirSync(join(driver.config, "kiv-code"), { recursive: true });
    // A port of its own: the default may be another run's.
    writeFileSync(settingsFile(), `{\n  "tray_close": true,\n  "agent_mcp_port": ${await freePort()}\n}\n`);
    session = await Session.start([], { driver });
    await session.waitFor("return performance.getEntriesByName('kiv:ready').length === 1", { timeout: 60000 });
  });
  after(() => cleanUp(
    () => session?.end(),
    () => driver?.stop(),
    () => watcher?.stop(),
    () => wm?.kill(),
    () => keyring?.kill(),
  ));

  it("keeps the MCP item off while the server cannot open its port, and its Turn on tries again", async () => {
    assert.ok((await watcher.ask("wait")).service);
    const taken = createServer();
    await new Promise((r) => taken.listen(0, "127.0.0.1", r));
    try {
      await session.execute("await window.__KIV_DESKTOP__.setSetting('agent_mcp_port', arguments[0]); return true", taken.address().port);
      await watcher.ask("click Turn on MCP (AI agents)");
      await until(() => /"agent_mcp_enabled": true/.test(readFileSync(settingsFile(), "utf8")), "agent_mcp_enabled true");
      await session.waitFor("return [...document.querySelectorAll('.toast__text')].some((t) => t.textContent.startsWith('The MCP server did not open'))");
      assert.equal((await watcher.ask("layout"))[1].label, "Turn on MCP (AI agents)");
      assert.equal((await watcher.ask("props")).Title, "Kiv Zova");
      // The item still says "Turn on": clicked again it tries the start again, and leaves the switch on.
      const failure = "[...document.querySelectorAll('.toast__text')].filter((t) => t.textContent.startsWith('The MCP server did not open'))";
      await session.execute(`${failure}.forEach((t) => t.dataset.seen = '1'); return true`);
      await watcher.ask("click Turn on MCP (AI agents)");
      await session.waitFor(`return ${failure}.some((t) => !t.dataset.seen)`);
      assert.match(readFileSync(settingsFile(), "utf8"), /"agent_mcp_enabled": true/);
    } finally {
      taken.close();
    }
    // With the port free, the same item turns the server on.
    await watcher.ask("click Turn on MCP (AI agents)");
    await until(async () => (await watcher.ask("layout"))[1].label === "Turn off MCP (AI agents)", "the server runs on the freed port");
    assert.match(readFileSync(settingsFile(), "utf8"), /"agent_mcp_enabled": true/);
    await session.execute("await window.__KIV_DESKTOP__.setSetting('agent_mcp_enabled', false); await window.__KIV_DESKTOP__.setSetting('agent_mcp_port', arguments[0]); return true", await freePort());
  });

  it("shows its menu, flips the MCP setting, hides and brings back the window, and exits", async () => {
    const item = await watcher.ask("wait");
    assert.ok(item.service, JSON.stringify(item));
    const props = await watcher.ask("props");
    assert.equal(props.Id, "kiv-code");
    assert.equal(props.Title, "Kiv Zova");
    const layout = await watcher.ask("layout");
    assert.deepEqual(layout.map((e) => (e.type === "separator" ? "—" : e.label)), ["Open Kiv Zova", "Turn on MCP (AI agents)", "—", "Exit"]);
    assert.equal(
      await session.execute("return document.querySelector('.titlebar__win--close').getAttribute('title')"),
      "Close to the tray (Ctrl+click: quit for real)",
    );

    await watcher.ask("click Turn on MCP (AI agents)");
    await until(() => /"agent_mcp_enabled": true/.test(readFileSync(settingsFile(), "utf8")), "agent_mcp_enabled true");
    await until(async () => (await watcher.ask("layout"))[1].label === "Turn off MCP (AI agents)", "the item follows");
    assert.equal((await watcher.ask("props")).Title, "Kiv Zova · MCP on (AI agents)");

    // The close request of the only window hides it to the tray.
    await session.execute("window.__KIV_FRAMEWORK__.getCurrentWindow().close(); return true");
    await until(async () => (await visible()) === false, "hidden");
    await watcher.ask("click Open Kiv Zova");
    await until(() => visible(), "shown by Open");

    // Without any reason for an icon it goes, and a hidden window comes back.
    await session.execute("window.__KIV_FRAMEWORK__.getCurrentWindow().close(); return true");
    await until(async () => (await visible()) === false, "hidden again");
    await session.execute("await window.__KIV_DESKTOP__.setSetting('tray_close', false); await window.__KIV_DESKTOP__.setSetting('agent_mcp_enabled', false); return true");
    await until(async () => (await watcher.ask("alive")) === false, "the icon goes");
    await until(() => visible(), "shown when the icon went");
    if (SHOTS) await session.screenshot(join(SHOTS, "tray-back.png"));

    // Back on, then Exit: every window closes itself and the program ends.
    await session.execute("await window.__KIV_DESKTOP__.setSetting('tray_minimize', true); return true");
    await until(async () => (await watcher.ask("alive")) === true, "icon again");
    // Minimising now hides the window; Open brings it back.
    await session.execute("await window.__KIV_FRAMEWORK__.getCurrentWindow().minimize(); return true");
    await until(async () => (await visible()) === false, "hidden by minimising");
    await watcher.ask("click Open Kiv Zova");
    await until(() => visible(), "shown by Open after minimising");
    const pids = session.pids;
    await watcher.ask("click Exit");
    await waitForExit(pids, 30000);
  });
});

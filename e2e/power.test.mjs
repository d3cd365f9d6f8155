// Power saving with the window hidden, in the real program: a window hidden to the tray or
// minimised draws no frame, and with the setting's "Automatic" and no MCP server its page
// sleeps (its periodic timers wait, its animations pause) and wakes at once on the show; with
// the MCP server on it stays awake; "Always save" sleeps even then, and a terminal's output
// that arrives meanwhile is shown on the return. A batch keeps its minimised window awake
// while it runs, "Always save" or not: its step's 3 MB of output is read and the next step found.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";
import { startKeyring } from "./keyring.mjs";
import { Session, freePort, invokeScript, startDriver } from "./webdriver.mjs";
import { cleanUp, startWindowManager, waitUntil } from "./lib.mjs";

const SHOTS = process.env.KIV_SCREENSHOTS;

describe("power saving with the window hidden", () => {
  let wm, keyring, driver, session, folder, gate;
  const power = () => session.execute("return window.__KIV_DESKTOP__.power()");
  const setSetting = (key, value) => session.execute("await window.__KIV_DESKTOP__.setSetting(arguments[0], arguments[1]); return true", key, value);
  const mcpRunning = async () => JSON.parse((await session.execute(invokeScript("mcp_status", {}))).body).running;
  const ways = [
    {
      name: "to the tray",
      hide: () => session.execute(invokeScript("tray_hide", {})),
      show: () => session.execute("await window.__KIV_FRAMEWORK__.getCurrentWindow().show(); return true"),
    },
    {
      name: "minimised",
      hide: () => session.execute("await window.__KIV_FRAMEWORK__.getCurrentWindow().minimize(); return true"),
      show: () => session.execute("await window.__KIV_FRAMEWORK__.getCurrentWindow().unminimize(); return true"),
    },
  ];
  /** Page counters that no sleep governs: animation frames and a plain interval (the page's own clock). */
  const counters = () => session.execute("return { frames: window.__frames, ticks: window.__ticks }");

  before(async () => {
    folder = mkdtempSync(join(tmpdir(), "kiv-e2e-power-"));
    gate = join(folder, "go");
    wm = await startWindowManager();
    keyring = await startKeyring();
    driver = await startDriver({ LANG: "en_US.UTF-8", LANGUAGE: "", LC_ALL: "" });
    mkdirSync(join(driver.config, "kiv-code"), { recursive: true });
    writeFileSync(join(driver.config, "kiv-code", "settings.json"), JSON.stringify({ agent_mcp_port: await freePort() }));
    session = await Session.start([], { driver });
    await session.waitFor("return performance.getEntriesByName('kiv:ready').length === 1", { timeout: 60000 });
    await session.execute(`
      window.__frames = 0;
      window.__ticks = 0;
      const frame = () => { window.__frames++; requestAnimationFrame(frame); };
      requestAnimationFrame(frame);
      setInterval(() => window.__ticks++, 50);
      return true`);
    // A timer of the page's own kind, counting its runs.
    await session.execute("return window.__KIV_DESKTOP__.power(50)");
  });
  after(() => cleanUp(
    () => session?.end(),
    () => driver?.stop(),
    () => keyring?.kill(),
    () => wm?.kill(),
    () => rmSync(folder, { recursive: true, force: true }),
  ));

  it("sleeps while hidden to the tray or minimised, and wakes at once on the show", async () => {
    for (const way of ways) {
      const awake = (await power()).probeRuns;
      await waitUntil(async () => (await power()).probeRuns >= awake + 3, 30000, `${way.name}: the page's timers run while shown`);
      await way.hide();
      await waitUntil(async () => (await power()).asleep, 30000, `${way.name}: asleep`);
      const slept = await power();
      assert.equal(slept.visibility, "hidden", way.name);
      assert.ok(slept.sleepingTimers >= 4, `${way.name}: the memory poll, the outside-change check, local history and the probe wait: ${slept.sleepingTimers}`);
      assert.equal(await session.execute("return document.documentElement.classList.contains('page-asleep')"), true, `${way.name}: animations paused`);
      // The page's plain clock goes on; nothing that sleeps runs meanwhile, and no frame is drawn.
      const before = await counters();
      await waitUntil(async () => (await counters()).ticks >= before.ticks + 3, 30000, `${way.name}: the plain clock ticks while hidden`);
      const during = await counters();
      assert.equal(during.frames, before.frames, `${way.name}: no frame while hidden`);
      assert.equal((await power()).probeRuns, slept.probeRuns, `${way.name}: the page's timers wait`);

      await way.show();
      await waitUntil(async () => !(await power()).asleep, 30000, `${way.name}: awake on the show`);
      await waitUntil(async () => (await power()).probeRuns > slept.probeRuns, 30000, `${way.name}: the overdue timer runs at once`);
      await waitUntil(async () => (await counters()).frames > during.frames, 30000, `${way.name}: frames again`);
      assert.equal(await session.execute("return document.documentElement.classList.contains('page-asleep')"), false, way.name);
    }
  });

  it("stays awake while the MCP server runs, unless the setting always saves; terminal output shows on the return", async () => {
    await setSetting("agent_mcp_enabled", true);
    await waitUntil(mcpRunning, 60000, "the MCP server");
    const status = JSON.parse((await session.execute(invokeScript("mcp_status", {}))).body);
    const client = new Client({ name: "e2e", version: "1.0.0" });
    await client.connect(new StreamableHTTPClientTransport(new URL(status.url), { requestInit: { headers: { Authorization: `Bearer ${status.token}` } } }));
    try {
      const tool = async (name, args = {}) => {
        const answer = await client.callTool({ name, arguments: args }, undefined, { timeout: 60000 });
        assert.ok(!answer.isError, `${name}: ${JSON.stringify(answer.content)}`);
        return JSON.parse(answer.content[0].text);
      };
      const { terminal } = await tool("open_terminal", { new: true });
      await session.waitFor("return document.querySelector('.xterm-rows') !== null", { timeout: 30000 });

      // "Automatic" with the server on: hidden, the page's timers go on.
      await ways[0].hide();
      await waitUntil(async () => (await power()).visibility === "hidden", 30000, "hidden");
      const hidden = await power();
      assert.equal(hidden.asleep, false, "awake for the agent");
      await waitUntil(async () => (await power()).probeRuns >= hidden.probeRuns + 3, 30000, "the page's timers run while hidden");
      await ways[0].show();
      await waitUntil(async () => (await power()).visibility === "visible", 30000, "shown");

      // "Always save": asleep although the server runs.
      await setSetting("background_power", "on");
      // The shell prints once the test lets it, while the window is hidden.
      await tool("send_to_terminal", { terminal, text: `while [ ! -e ${gate} ]; do sleep 0.1; done; echo kiv-$((6*7))-done`, keys: ["enter"] });
      await ways[0].hide();
      await waitUntil(async () => (await power()).asleep, 30000, "asleep with the server on");
      writeFileSync(gate, "");
      const buffer = () => session.execute("return window.__KIV_TERMINAL__.text(arguments[0])", terminal);
      await waitUntil(async () => /^kiv-42-done$/m.test(await buffer()), 60000, "the output received while hidden");
      const later = await power();
      assert.equal(later.asleep, true, `still asleep: ${JSON.stringify(later)}`);
      await ways[0].show();
      await waitUntil(async () => !(await power()).asleep, 30000, "awake");
      await session.waitFor("return /kiv-42-done/.test(document.querySelector('.xterm-rows').textContent)", { timeout: 30000 });
      if (SHOTS) await session.screenshot(join(SHOTS, "power-terminal-after-show.png"));
    } finally {
      await client.close();
    }
  });

  it("keeps a minimised window awake while a batch runs in it, with power saving always on", async () => {
    const T = "const t = window.__KIV_TERMINAL__; const b = window.__KIV_BATCHES__;";
    await setSetting("agent_mcp_enabled", false);
    await setSetting("background_power", "on");
    await session.waitFor("return !!window.__KIV_BATCHES__", { timeout: 60000 });
    const key = await session.execute(`${T} return (await t.panel.newTerminal({})).key;`);
    await session.waitFor(`${T} return t.terminals.find((x) => x.key === ${key})?.status === "running" && b.runner.atPrompt(${key});`, { timeout: 30000 });
    await ways[1].hide();
    await waitUntil(async () => (await power()).asleep, 30000, "asleep while minimised");
    assert.equal((await power()).keptQuick, false, "no batch, nothing kept quick");
    const text = "head -c 3000000 /dev/zero | tr '\\0' x | fold -w 100\necho kiv-second-$((6*7))";
    const { failed } = await session.waitFor(
      `${T} if (!b.runner.atPrompt(${key})) return false; return { failed: await b.runner.startBatch(${key}, b.parseBatch(${JSON.stringify(text)}), null, ${JSON.stringify(text)}) };`,
      { timeout: 20000 },
    );
    assert.equal(failed, null);
    // While the batch runs in the hidden window, its page is awake and the window keeps it quick.
    const seen = [];
    for (;;) {
      const now = await session.execute(`${T} const r = b.batchRuns.get(${key}); return { state: r.state, current: r.current, power: window.__KIV_DESKTOP__.power() };`);
      if (now.state !== "running") break;
      if (now.power.keptQuick) seen.push(now);
      await new Promise((r) => setTimeout(r, 100));
    }
    assert.ok(seen.length > 0, "the window kept the page quick while the batch ran");
    for (const s of seen) {
      assert.equal(s.power.visibility, "hidden", "hidden all along");
      assert.equal(s.power.asleep, false, "awake while the batch runs");
    }
    const run = await session.execute(`${T} const r = b.batchRuns.get(${key}); return { state: r.state, steps: r.steps.map((s) => ({ state: s.state, output: s.output })) };`);
    assert.equal(run.state, "done", JSON.stringify(run.steps.map((s) => s.state)));
    assert.match(run.steps[1].output, /kiv-second-42/);
    assert.deepEqual(run.steps.map((s) => s.state), ["done", "done"]);
    // Once it has ended, the hidden page sleeps again.
    await waitUntil(async () => { const p = await power(); return !p.keptQuick && p.asleep; }, 30000, "asleep again after the batch");
    await ways[1].show();
    await waitUntil(async () => !(await power()).asleep, 30000, "awake on the show");
  });
});

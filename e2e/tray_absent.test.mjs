// A desktop without a StatusNotifier host: turning the MCP server on (which wants the tray)
// makes no icon, says so, and the program stays up; a window is never hidden with no icon to
// bring it back.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { invokeScript, programPids } from "./webdriver.mjs";
import { startProgram } from "./lib.mjs";

const labels = { open: "Open", startMcp: "Start MCP", stopMcp: "Stop MCP", exit: "Exit", tooltip: "Kiv Zova" };
const configuration = (extra) => ({
  minimizeToTray: false,
  closeToTray: false,
  power: "",
  keepAwakeWithMcp: false,
  mcpRunning: true,
  remoteControl: false,
  labels,
  ...extra,
});

describe("no tray on the desktop", () => {
  let app;
  before(async () => {
    app = await startProgram([], { env: { LANG: "en_US.UTF-8", LANGUAGE: "", LC_ALL: "" }, ready: "return !!window.__KIV_DESKTOP__" });
  });
  after(() => app?.stop());

  it("makes no icon with the MCP server on, and the program stays up", async () => {
    const { session } = app;
    await session.execute("await window.__KIV_DESKTOP__.setSetting('agent_mcp_enabled', true); return true");
    const r = await session.execute(invokeScript("tray_configure", configuration({ closeToTray: true })));
    assert.notEqual(r.status, 200, "no icon can be made");
    assert.match(r.body, /no StatusNotifier host/);
    // A later round trip through the main loop finds the same program answering.
    const again = await session.execute(invokeScript("tray_configure", configuration({ minimizeToTray: true })));
    assert.match(again.body, /no StatusNotifier host/);
    assert.deepEqual(programPids().filter((p) => session.pids.includes(p)), session.pids);
    assert.equal(await session.execute("return window.__KIV_FRAMEWORK__.getCurrentWindow().isVisible()"), true);
  });
});

import { describe, expect, it } from "vitest";
import { trayConfiguration } from "./tray";

describe("the tray configuration", () => {
  it("reads the settings with their defaults", () => {
    const c = trayConfiguration({});
    expect(c).toMatchObject({ minimizeToTray: false, closeToTray: false, power: "auto", keepAwakeWithMcp: true, mcpRunning: false, remoteControl: false });
    expect(c.labels).toEqual({
      open: "Open Kiv Zova",
      startMcp: "Turn on MCP (AI agents)",
      stopMcp: "Turn off MCP (AI agents)",
      exit: "Exit",
      tooltip: "Kiv Zova",
    });
  });
  it("takes only exact values and names the MCP in the tooltip while the server runs", () => {
    const c = trayConfiguration({ tray_minimize: "true", tray_close: true, background_power: "off", agent_keep_awake: false }, true);
    expect(c).toMatchObject({ minimizeToTray: false, closeToTray: true, power: "off", keepAwakeWithMcp: false, mcpRunning: true });
    expect(c.labels.tooltip).toBe("Kiv Zova · MCP on (AI agents)");
  });
  it("follows the server, not its switch: switched on but not running is off", () => {
    const c = trayConfiguration({ agent_mcp_enabled: true }, false);
    expect(c.mcpRunning).toBe(false);
    expect(c.labels.tooltip).toBe("Kiv Zova");
  });
  it("a running remote-control session marks the icon and names itself in the tooltip, before the MCP", () => {
    const c = trayConfiguration({ agent_mcp_enabled: true }, true, true);
    expect(c).toMatchObject({ mcpRunning: true, remoteControl: true });
    expect(c.labels.tooltip).toBe("Kiv Zova · Remote Control on (the agent goes on from the phone)");
  });
});

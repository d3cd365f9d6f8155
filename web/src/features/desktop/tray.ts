/**
 * The interface side of the tray: the main window sends the tray's configuration whenever
 * the settings change and turns MCP on or off from the tray's menu, as the item says; every window quits on
 * the tray's Exit and may hide to the tray instead of closing.
 */
import { watch } from "vue";
import { getAllWindows, isFramework } from "../../framework";
import { currentWindowLabel } from "../../framework";
import { backend } from "../../platform/backend";
import { currentSettings } from "../../platform/settings";
import type { Settings } from "../../platform/settings";
import { translate } from "../../platform/texts";
import { exitApp, quitting } from "../../workbench";

/** `mcp`: the MCP server runs (its own state, not the switch: a taken port leaves it off); `remote`: a remote-control session of the window's chat runs. */
export function trayConfiguration(s: Settings, mcp = false, remote = false) {
  return {
    minimizeToTray: s.tray_minimize === true,
    closeToTray: s.tray_close === true,
    power: typeof s.background_power === "string" ? s.background_power : "auto",
    keepAwakeWithMcp: s.agent_keep_awake !== false,
    mcpRunning: mcp,
    remoteControl: remote,
    labels: {
      open: translate("tray.open"),
      startMcp: translate("tray.startMcp"),
      stopMcp: translate("tray.stopMcp"),
      exit: translate("tray.exit"),
      tooltip: translate(remote ? "tray.tooltipRc" : mcp ? "tray.tooltipMcp" : "tray.tooltip"),
    },
  };
}

export async function startTrayLink(): Promise<void> {
  if (!isFramework()) return;
  await backend.onTrayExit(() => void exitApplication()).catch(() => {});
  if (currentWindowLabel() !== "main") return;
  const { chatState, mcpServerState, toggleMcpFromTray } = await import("../agents");
  // The item says what it does from the server's state: so does the click.
  await backend.onTrayMcpToggle(() => void toggleMcpFromTray()).catch(() => {});
  watch(
    [currentSettings, mcpServerState, () => chatState.remoteRunning],
    ([s, mcp, remote]) => void backend.trayConfigure(trayConfiguration(s, mcp?.running === true, remote)).catch(() => {}),
    { immediate: true },
  );
}

/** Quits for real: the close request that follows never goes to the tray. */
export async function exitApplication(): Promise<void> {
  await exitApp();
}

/** Whether this close request only hides the window: the last visible one, with tray_close on. */
export async function hideToTrayOnClose(): Promise<boolean> {
  if (quitting.value || currentSettings.value.tray_close !== true) return false;
  try {
    const me = currentWindowLabel();
    const others = (await getAllWindows()).filter((w) => w.label !== me);
    const shown = await Promise.all(others.map((w) => w.isVisible().catch(() => false)));
    if (shown.some(Boolean)) return false;
    await backend.trayHide();
    return true;
  } catch {
    return false;
  }
}


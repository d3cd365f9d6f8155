/**
 * What the page's sleep follows: whether the window is hidden (the page's visibility, which
 * the web view turns to "hidden" when its window goes to the tray or is minimised), the
 * power setting, and whether an agent may call through the MCP server.
 */
import { watch } from "vue";
import { currentSettings } from "../../platform/settings";
import { setPowerInput } from "../../platform/power";

export async function startPowerLink(): Promise<void> {
  if (typeof document === "undefined") return;
  const visibility = () => setPowerInput({ hidden: document.visibilityState === "hidden" });
  document.addEventListener("visibilitychange", visibility);
  visibility();
  const { mcpServerState } = await import("../agents");
  watch(
    [() => currentSettings.value.background_power, () => currentSettings.value.agent_mcp_enabled, mcpServerState],
    ([setting, enabled, mcp]) => setPowerInput({ setting, mcpRunning: mcp?.running === true || enabled === true }),
    { immediate: true },
  );
}

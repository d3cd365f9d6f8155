/**
 * What the page's sleep follows: whether the window is hidden (the page's visibility, which
 * the web view turns to "hidden" when its window goes to the tray or is minimised), the
 * power setting, whether an agent may call through the MCP server, and whether a batch runs:
 * its step detection and its terminal's output (parsed in timer-paced slices) must not wait,
 * so the window's page is also kept from the web view's slowing of hidden pages meanwhile.
 */
import { shallowRef, watch } from "vue";
import { getCurrentWindow, isFramework } from "../../framework";
import { currentSettings } from "../../platform/settings";
import { setPowerInput } from "../../platform/power";

/** Whether the window keeps this page as quick hidden as shown (the program took the ask). */
export const keptQuick = shallowRef(false);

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
  const { batchRuns } = await import("../batches");
  watch(
    () => [...batchRuns.values()].some((run) => run.state === "running"),
    (busy) => {
      setPowerInput({ busy });
      if (!isFramework()) return;
      getCurrentWindow()
        .setBackgroundThrottling(busy ? "disabled" : "throttle")
        .then(() => (keptQuick.value = busy))
        .catch(() => {});
    },
    { immediate: true },
  );
}

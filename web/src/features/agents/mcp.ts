/** The window's answers to the MCP server's forwarded calls, and the server's start from the settings. */
import { shallowRef, watch } from "vue";
import { backend } from "../../platform/backend";
import { showToast } from "../../platform/dialogs/service";
import { errorText } from "../../platform/errors";
import { currentSettings, setSetting } from "../../platform/settings";
import { translate } from "../../platform/texts";
import { isMainWindow } from "../../workbench";
import type { ToolResult } from "./executor";

export interface McpServerState {
  running: boolean;
  url: string;
  token: string;
}

export const mcpServerState = shallowRef<McpServerState | null>(null);

async function statusOrNull(): Promise<McpServerState | null> {
  try {
    return (await backend.mcpStatus()) as McpServerState;
  } catch {
    return null;
  }
}

export async function applyMcpSetting(enabled: boolean, port: number): Promise<void> {
  try {
    if (enabled) mcpServerState.value = (await backend.mcpStart(port)) as McpServerState;
    else {
      await backend.mcpStop();
      mcpServerState.value = (await backend.mcpStatus()) as McpServerState;
    }
  } catch (e) {
    mcpServerState.value = await statusOrNull();
    showToast(translate("agent.mcp.failed", { detail: errorText(e) }), "error", { timeout: 15000 });
  }
}

/**
 * The tray's MCP item, as its label says: "Turn off" while the server runs, else "Turn on",
 * which tries the start again when the switch is on already but the server is not (a taken port).
 */
export async function toggleMcpFromTray(): Promise<void> {
  if (mcpServerState.value?.running === true) await setSetting("agent_mcp_enabled", false as never);
  else if (currentSettings.value.agent_mcp_enabled === true) await applyMcpSetting(true, portOf(currentSettings.value.agent_mcp_port));
  else await setSetting("agent_mcp_enabled", true as never);
}

export async function renewMcpToken(): Promise<void> {
  mcpServerState.value = (await backend.mcpNewToken()) as McpServerState;
}

const portOf = (v: unknown) => (typeof v === "number" && Number.isFinite(v) && v > 0 ? Math.floor(v) : 47821);

let stopped = false;
let stops: (() => void)[] = [];

/** The calls still running, by request id: "agent-cancel" stops the one the server gave up on. */
const running = new Map<unknown, AbortController>();

/** Subscribes to "agent-request" and "agent-cancel" and, in the main window, follows the MCP settings. */
export async function startAgentRequestListener(
  execute: (name: string, args: unknown, signal: AbortSignal) => Promise<ToolResult>,
): Promise<void> {
  const unlisten = await backend.onAgentRequest((payload) => {
    const { id, tool, args } = (payload ?? {}) as { id?: unknown; tool?: unknown; args?: unknown };
    const control = new AbortController();
    running.set(id, control);
    void execute(String(tool ?? ""), args ?? {}, control.signal)
      .then((result) => (control.signal.aborted ? undefined : backend.agentReply(id, result).catch(() => {})))
      .finally(() => {
        if (running.get(id) === control) running.delete(id);
      });
  });
  stops.push(unlisten);
  stops.push(
    await backend.onAgentCancel((payload) => {
      const id = (payload as { id?: unknown } | null)?.id;
      running.get(id)?.abort();
      running.delete(id);
    }),
  );
  if (stopped) return stopAgentRequestListener();
  if (isMainWindow) {
    const enabled = () => currentSettings.value.agent_mcp_enabled === true;
    const port = () => portOf(currentSettings.value.agent_mcp_port);
    await applyMcpSetting(enabled(), port());
    stops.push(watch([enabled, port], ([on, p]) => void applyMcpSetting(on, p)));
  } else mcpServerState.value = await statusOrNull();
  if (stopped) stopAgentRequestListener();
}

/** Under automation only: a test that answers the MCP server's calls itself takes the window's place. */
export function stopAgentRequestListener(): void {
  stopped = true;
  for (const stop of stops) stop();
  stops = [];
}

/**
 * The agents feature: the window's chat and its engines, the MCP listener, the panel and its settings.
 * Wires the parts together and is what other features import; the parts do not import it.
 */
import { mountStarters } from "../../workbench";
import { internalsOf } from "../../framework/core";
import { startAgentRequestListener, stopAgentRequestListener } from "./mcp";
import { expressionsRunning } from "./tools/expressions";
import { chat } from "./windowChat";
import { executeAgentTool } from "./windowTools";
import { api, providers } from "./apiAgent";
import { refreshSignIn } from "./panel";

export type { ChatState, ChatEngine, Chat, PermissionResult } from "./chat";
export { chat };
export const chatState = chat.state;
export { executor, executeAgentTool } from "./windowTools";
export { providers, api } from "./apiAgent";
export { mcpServerState, applyMcpSetting, renewMcpToken, toggleMcpFromTray } from "./mcp";
import { mcpServerState as mcpServerStateRef } from "./mcp";

let started: () => void = () => {};
const listening = new Promise<void>((resolve) => (started = resolve));
mountStarters.push(() => startAgentRequestListener(executeAgentTool).finally(started));

// Under automation, what end-to-end tests read and drive.
if (internalsOf()?.automation) {
  (window as unknown as { __KIV_AGENTS__: unknown }).__KIV_AGENTS__ = {
    chat,
    executeAgentTool,
    providers,
    api,
    mcpServerState: () => mcpServerStateRef.value,
    listening: () => listening,
    stopListener: stopAgentRequestListener,
    refreshSignIn: (keep?: boolean) => refreshSignIn(keep),
    expressionsRunning,
  };
}

// The panel on the right of the window and its title bar button.
import { registerAside, registerTitleButton } from "../../workbench";
import AgentAside from "./AgentAside.vue";
import AgentButton from "./AgentButton.vue";
registerAside(AgentAside);
registerTitleButton(AgentButton);

// The MCP client setup under the settings dialog's agent rows.
import { registerSectionView } from "../settings";
import AgentSettings from "./AgentSettings.vue";
registerSectionView("agent", AgentSettings);

// A change of the signed-in account ends the agent's process: the next message starts afresh.
import { watch } from "vue";
import { flowState } from "./flows";
import { createSignInWatch } from "./signInWatch";

const observeSignIn = createSignInWatch({
  state: chat.state,
  stopAgent: async () => {
    const engine = chat.engines.get(chat.state.provider);
    if (chat.state.busy) await engine?.stop();
    else await engine?.endProcess?.();
  },
  switching: flowState,
});
watch(() => chat.state.login, (login) => void observeSignIn(login));

export { claude, codex, gemini, antigravity, codexRemote, startCodexRemote, stopCodexRemote, startCodexPairing, codexPairingClaimed } from "./cliAgents";

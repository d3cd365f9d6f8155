/** The window's agent chat bound to the settings, the text tables and the window's label. */
import { errorText } from "../../platform/errors";
import { currentSettings, setSetting } from "../../platform/settings";
import { translate } from "../../platform/texts";
import { windowKey } from "../../workbench";
import { createChat } from "./chat";

export type { ChatState, ChatEngine, Chat, PermissionResult } from "./chat";

export const chat = createChat({
  windowLabel: windowKey,
  translate: (key, values) => translate(key, values),
  errorText,
  readMode: () => currentSettings.value.agent_chat_permissions,
  writeMode: (mode) => setSetting("agent_chat_permissions", mode),
});

export const chatState = chat.state;
export const {
  sendMessage,
  stopTurn,
  newConversation,
  switchEngine,
  permissionMode,
  setPermissionMode,
  requestPermission,
  offerActions,
  askUser,
  useAction,
  answerQuestion,
  numberedReply,
  promptAsText,
  chatSessionKey,
} = chat;

// The tools agents drive the window with, and the answers to the MCP server's forwarded calls.
import { hasText } from "../../platform/texts";
import { mountStarters, showTool } from "../../workbench";
import { apiToolList, createExecutor, runApiTool } from "./executor";
import { createApiEngine } from "./apiEngine";
import { createProviders } from "./providers";
import { backend } from "../../platform/backend";
import { getCurrentWindow } from "../../framework/window";
import { internalsOf } from "../../framework/core";
import { startAgentRequestListener, stopAgentRequestListener } from "./mcp";
import { fileTools } from "./tools/files";
import { terminalTools } from "./tools/terminals";
import { panelTools } from "./tools/panels";
import { expressionsRunning } from "./tools/expressions";
import { windowPainted } from "./painted";

const AREAS: Record<string, { selector: string; tool?: string }> = {
  editor: { selector: ".groups" },
  terminal: { selector: ".tool-window--bottom", tool: "terminal" },
  problems: { selector: ".tool-window--bottom", tool: "problems" },
  analysis: { selector: ".tool-window--bottom", tool: "analysis" },
  bottom_panel: { selector: ".tool-window--bottom" },
  left_panel: { selector: ".tool-window--left" },
};

/** The on-screen rectangle of an area (or a CSS selector); null when it is not shown. */
function areaRect(area: string) {
  const known = AREAS[area];
  if (known?.tool) showTool("bottom", known.tool);
  let element: Element | null = null;
  try {
    element = document.querySelector(known?.selector ?? area);
  } catch {
    return null;
  }
  const r = element?.getBoundingClientRect();
  if (!r || r.width === 0 || r.height === 0) return null;
  return { x: r.x, y: r.y, width: r.width, height: r.height };
}

const agentTools = [...fileTools, ...terminalTools, ...panelTools(chat)];
export const executor = createExecutor({
  tools: agentTools,
  requestPermission: chat.requestPermission,
  rect: areaRect,
  painted: (expect) => windowPainted(expect),
  hasText,
  translate: (key, values) => translate(key, values),
});
export const { executeAgentTool } = executor;
export { mcpServerState, applyMcpSetting, renewMcpToken } from "./mcp";
import { mcpServerState as mcpServerStateRef } from "./mcp";

// The API engine: providers and their models, the conversation, and the tools it calls directly.
const setting = (key: string) => (currentSettings.value as unknown as Record<string, unknown>)[key];
export const providers = createProviders({
  setting,
  setSetting: (key, value) => setSetting(key as never, value as never),
  keys: (custom) => backend.agentApiKeys(custom),
  keySet: (id, key, base, proxy) => backend.agentApiKeySet(id, key, base, proxy),
  keyDelete: (id) => backend.agentApiKeyDelete(id),
  models: (id, base, proxy) => backend.agentApiModels(id, base, proxy),
  errorText,
  errorCode: (e) => (e && typeof e === "object" && "zova" in e ? String((e as { zova: unknown }).zova) : ""),
  busy: () => chat.state.busy,
  resetConversation: () => api.resetApiConversation(),
  clearItems: () => void chat.state.items.splice(0),
});

async function windowState(action: string): Promise<string> {
  const w = getCurrentWindow();
  if (action === "maximize") await w.maximize();
  else if (action === "minimize") await w.minimize();
  else if (action === "restore") {
    await w.setFullscreen(false);
    await w.unminimize();
    await w.unmaximize();
  } else if (action === "fullscreen") await w.setFullscreen(true);
  else if (action === "exit_fullscreen") await w.setFullscreen(false);
  else if (action === "focus") await w.setFocus();
  const [maximized, minimized, fullscreen, focused] = await Promise.all([w.isMaximized(), w.isMinimized(), w.isFullscreen(), w.isFocused()]);
  return JSON.stringify({ maximized, minimized, fullscreen, focused });
}

async function screenshot(area: string) {
  let rect: unknown = null;
  if (area !== "window") {
    rect = areaRect(area);
    if (!rect) return { text: `Area \`${area}\` is not on screen.`, image: null, error: true };
  }
  const data = await backend.agentScreenshot(rect);
  return { text: "Screenshot of Kiv Zova:", image: typeof data === "string" ? data : null, error: false };
}

export const api = createApiEngine({
  chat,
  usage: providers.state,
  provider: {
    current: providers.currentProvider,
    info: providers.providerInfo,
    hasKey: (id) => providers.state.keys?.[id] === true,
    chosenModel: () => providers.chosenModel(),
    isImageModel: (model) => providers.isImageModel(model),
    isCustom: providers.isCustom,
    hasNoTools: providers.providerHasNoTools,
    markNoTools: (id) => providers.setProviderTools(id, false),
  },
  request: (id, providerId, path, body, base, proxy, onLine) => backend.agentApiRequest(id, providerId, path, body, base, proxy, onLine),
  cancel: (id) => backend.agentApiCancel(id),
  image: (providerId, body, base, proxy) => backend.agentApiImage(providerId, body, base, proxy),
  saveImage: (data, name, dir) => backend.agentSaveImage(data, name, dir),
  tools: () => apiToolList(agentTools),
  runTool: (name, input, stopped) =>
    runApiTool(
      {
        list: () => apiToolList(agentTools),
        mode: () => chat.permissionMode(),
        requestPermission: chat.requestPermission,
        stopped,
        execute: (tool, args) => executeAgentTool(tool, args),
        screenshot,
        windowState,
        session: chat.chatSessionKey,
        client: () => `API · ${providers.providerInfo(providers.currentProvider()).name}`,
      },
      name,
      input,
    ),
  setting: (key) => setting(key),
  translate: (key, values) => translate(key, values),
  errorText,
  errorParts: (e) => {
    const o = (e && typeof e === "object" ? e : {}) as { zova?: unknown; message?: unknown; detail?: unknown };
    return { code: String(o.zova ?? ""), message: String(o.message ?? ""), detail: String(o.detail ?? "") };
  },
});
chat.engines.set("api", {
  ...api.engine,
  // Readiness: keys known, the current provider's models read, signed in when a model can be used.
  refreshLogin: async () => {
    if (providers.state.keys === undefined) await providers.loadProviderKeys();
    const id = providers.currentProvider();
    const hasKey = providers.state.keys?.[id] === true;
    if (hasKey && !providers.state.models[id]) await providers.loadProviderModels(id);
    chat.state.cli = { path: "", version: "" };
    chat.state.login = { loggedIn: hasKey && !!providers.chosenModel(id), method: providers.providerInfo(id).name };
  },
});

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

// Claude Code in the chat: its process, pointed at this window's MCP server.
import { seams } from "../../workbench";
import { createClaudeEngine } from "./claudeEngine";
import { refreshSignIn } from "./panel";

/** Turns the MCP server on when it is off and waits (4 s at most) for it to run. */
async function ensureMcpServer(): Promise<void> {
  const running = () => mcpServerStateRef.value?.running === true;
  if (running()) return;
  await setSetting("agent_mcp_enabled", true as never);
  for (let i = 0; i < 40 && !running(); i++) await new Promise((r) => setTimeout(r, 100));
  if (running()) return;
  const status = (await backend.mcpStatus().catch(() => null)) as { running?: boolean } | null;
  if (status?.running !== true) throw new Error(translate("agent.chat.mcpOff"));
}

export const claude = createClaudeEngine({
  chat,
  translate: (key, values) => translate(key, values),
  mcpConfig: async () => String(await backend.mcpClientConfig(windowKey, null, null)),
  ensureMcp: ensureMcpServer,
  mode: () => chat.permissionMode(),
  folder: () => seams.rootFolders()[0] ?? null,
  start: (id, program, args, cwd, env, onEvent) => backend.agentCliStart(id, program, args, cwd, env, onEvent),
  write: (id, text) => backend.agentCliWrite(id, text),
  stop: (id) => backend.agentCliStop(id),
  refreshSignIn: () => refreshSignIn(true),
});
chat.engines.set("claude", claude.engine);

// Codex in the chat: one process per message, resumed by its thread.
import { createCodexEngine } from "./codexEngine";

function mcpAddress(): { url: string; token: string } {
  const s = mcpServerStateRef.value;
  if (!s?.running) throw new Error(translate("agent.chat.mcpOff"));
  return { url: s.url, token: s.token };
}

const cliProcess = {
  chat,
  translate: (key: string, values?: Record<string, unknown>) => translate(key, values as never),
  ensureMcp: ensureMcpServer,
  mode: () => chat.permissionMode(),
  folder: () => seams.rootFolders()[0] ?? null,
  start: (id: string, program: string, args: string[], cwd: string | null, env: [string, string][], onEvent: (m: unknown) => void) =>
    backend.agentCliStart(id, program, args, cwd, env, onEvent),
  write: (id: string, text: string) => backend.agentCliWrite(id, text),
  closeInput: (id: string) => backend.agentCliCloseInput(id),
  stop: (id: string) => backend.agentCliStop(id),
  refreshSignIn: () => refreshSignIn(true),
};

export const codex = createCodexEngine({
  ...cliProcess,
  windowLabel: windowKey,
  mcp: mcpAddress,
  limits: (thread) => backend.agentCodexLimits(thread),
});
chat.engines.set("codex", codex.engine);

// Gemini CLI in the chat: one process per message, resumed by its session.
import { createGeminiEngine } from "./geminiEngine";

export const gemini = createGeminiEngine({
  ...cliProcess,
  settingsFile: async (ask) => String(await backend.mcpClientConfig(windowKey, "gemini", ask)),
});
chat.engines.set("gemini", gemini.engine);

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

// Antigravity CLI in the chat: one process for the conversation, spoken to over ACP.
import { createAntigravityEngine } from "./antigravityEngine";

export const antigravity = createAntigravityEngine({ ...cliProcess, windowLabel: windowKey, mcp: mcpAddress });
chat.engines.set("antigravity", antigravity.engine);

// Codex Remote Control: its app server, paired with the ChatGPT app, mirrored into the chat.
import { createCodexRemote } from "./codexEngine";

export const codexRemote = createCodexRemote({
  ...cliProcess,
  windowLabel: windowKey,
  mcp: mcpAddress,
  folders: () => seams.rootFolders().filter((f) => !f.startsWith("ssh://")),
  follow: (onEvent) => backend.agentCodexFollow(onEvent),
  unfollow: () => backend.agentCodexUnfollow(),
});
export const { startCodexRemote, stopCodexRemote, startCodexPairing, codexPairingClaimed } = codexRemote;

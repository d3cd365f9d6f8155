/**
 * The API engine bound to this window: its providers and models, the conversation, and the tools it calls directly.
 * Owns the engine's wiring to the backend and the window; knows nothing of the command-line agents or the panel.
 */
import { errorText } from "../../platform/errors";
import { currentSettings, setSetting } from "../../platform/settings";
import { translate } from "../../platform/texts";
import { backend } from "../../platform/backend";
import { getCurrentWindow } from "../../framework/window";
import { apiToolList, runApiTool } from "./executor";
import { createApiEngine } from "./apiEngine";
import { createProviders } from "./providers";
import { agentTools, areaRect, executeAgentTool } from "./windowTools";
import { chat } from "./windowChat";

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

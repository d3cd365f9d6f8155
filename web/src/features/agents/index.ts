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
import { createExecutor } from "./executor";
import { internalsOf } from "../../framework/core";
import { startAgentRequestListener, stopAgentRequestListener } from "./mcp";
import { fileTools } from "./tools/files";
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

export const executor = createExecutor({
  tools: [...fileTools],
  requestPermission: chat.requestPermission,
  rect: areaRect,
  painted: (expect) => windowPainted(expect),
  hasText,
  translate: (key, values) => translate(key, values),
});
export const { executeAgentTool } = executor;
export { mcpServerState, applyMcpSetting, renewMcpToken } from "./mcp";

let started: () => void = () => {};
const listening = new Promise<void>((resolve) => (started = resolve));
mountStarters.push(() => startAgentRequestListener(executeAgentTool).finally(started));

// Under automation, what end-to-end tests read and drive.
if (internalsOf()?.automation) {
  (window as unknown as { __KIV_AGENTS__: unknown }).__KIV_AGENTS__ = {
    chat,
    executeAgentTool,
    listening: () => listening,
    stopListener: stopAgentRequestListener,
  };
}

/**
 * The command-line agents in this window's chat (Claude Code, Codex, Gemini CLI, Antigravity CLI, Codex Remote Control).
 * Binds each engine to the backend's agent process, the MCP server and the project folder; knows nothing of the panel's views.
 */
import { setSetting } from "../../platform/settings";
import { translate } from "../../platform/texts";
import { backend } from "../../platform/backend";
import { seams, windowKey } from "../../workbench";
import { mcpServerState as mcpServerStateRef } from "./mcp";
import { refreshSignIn } from "./panel";
import { chat } from "./windowChat";
import { createClaudeEngine } from "./claudeEngine";
import { createCodexEngine, createCodexRemote } from "./codexEngine";
import { createGeminiEngine } from "./geminiEngine";
import { createAntigravityEngine } from "./antigravityEngine";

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

// Claude Code in the chat: its process, pointed at this window's MCP server.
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

export const gemini = createGeminiEngine({
  ...cliProcess,
  settingsFile: async (ask) => String(await backend.mcpClientConfig(windowKey, "gemini", ask)),
});
chat.engines.set("gemini", gemini.engine);

// Antigravity CLI in the chat: one process for the conversation, spoken to over ACP.

export const antigravity = createAntigravityEngine({ ...cliProcess, windowLabel: windowKey, mcp: mcpAddress });
chat.engines.set("antigravity", antigravity.engine);

// Codex Remote Control: its app server, paired with the ChatGPT app, mirrored into the chat.

export const codexRemote = createCodexRemote({
  ...cliProcess,
  windowLabel: windowKey,
  mcp: mcpAddress,
  folders: () => seams.rootFolders().filter((f) => !f.startsWith("ssh://")),
  follow: (onEvent) => backend.agentCodexFollow(onEvent),
  unfollow: () => backend.agentCodexUnfollow(),
});
export const { startCodexRemote, stopCodexRemote, startCodexPairing, codexPairingClaimed } = codexRemote;

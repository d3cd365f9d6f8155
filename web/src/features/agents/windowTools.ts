/**
 * The tools agents drive this window with, and the executor that runs them under the chat's permissions.
 * Owns the tool list and where each screen area is; knows nothing of engines, providers or the panel.
 */
import { hasText, translate } from "../../platform/texts";
import { showTool } from "../../workbench";
import { createExecutor } from "./executor";
import { fileTools } from "./tools/files";
import { terminalTools } from "./tools/terminals";
import { panelTools } from "./tools/panels";
import { windowPainted } from "./painted";
import { chat } from "./windowChat";

const AREAS: Record<string, { selector: string; tool?: string }> = {
  editor: { selector: ".groups" },
  terminal: { selector: ".tool-window--bottom", tool: "terminal" },
  problems: { selector: ".tool-window--bottom", tool: "problems" },
  analysis: { selector: ".tool-window--bottom", tool: "analysis" },
  bottom_panel: { selector: ".tool-window--bottom" },
  left_panel: { selector: ".tool-window--left" },
};

/** The on-screen rectangle of an area (or a CSS selector); null when it is not shown. */
export function areaRect(area: string) {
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

export const agentTools = [...fileTools, ...terminalTools, ...panelTools(chat)];
export const executor = createExecutor({
  tools: agentTools,
  requestPermission: chat.requestPermission,
  rect: areaRect,
  painted: (expect) => windowPainted(expect),
  hasText,
  translate: (key, values) => translate(key, values),
});
export const { executeAgentTool } = executor;

/** The when-context keys the workbench knows: where the focus is and what the window shows. */
import { registerContextKey } from "../platform/keybindings";
import { groupsSynced, paletteOpen, workbenchState } from "./state";
import { activeTab } from "./tabs/store";

const focused = () => (typeof document === "undefined" ? null : document.activeElement);
const within = (selector: string) => focused()?.closest(selector) != null;

/** In the code editor: inside `.cm-editor` but not its panels, or the large-file view. */
export function inCodeEditor(): boolean {
  const el = focused();
  if (!el) return false;
  if (el.closest(".cm-editor") && !el.closest(".cm-panels")) return true;
  return el.matches(".large textarea.input, .large");
}

function inTextInput(): boolean {
  const el = focused();
  if (!el || inCodeEditor()) return false;
  return el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement || (el as HTMLElement).isContentEditable === true;
}

const comparing = () => activeTab()?.kind === "compare" || groupsSynced.value;

export function registerWorkbenchContextKeys(): void {
  registerContextKey("editorFocus", () => inCodeEditor() && !paletteOpen.value);
  registerContextKey("textInputFocus", inTextInput);
  registerContextKey("findFocus", () => within(".cm-search, .find-bar"));
  registerContextKey("toolWindowFocus", () => within(".tool-window"));
  registerContextKey("terminalFocus", () => within(".terminal-host"));
  registerContextKey("overlayVisible", () => paletteOpen.value);
  registerContextKey("largeFile", () => activeTab()?.kind === "large");
  registerContextKey("focusMode", () => workbenchState.focusMode);
  registerContextKey("comparing", comparing);
  registerContextKey("compareTab", () => activeTab()?.kind === "compare");
}

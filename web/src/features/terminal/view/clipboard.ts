/**
 * Selection, copy and paste of a view, with the multi-line paste warning.
 * Knows nothing of the backend terminal's run or the marks.
 */
import { backend } from "../../../platform/backend";
import { showDialog } from "../../../platform/dialogs/service";
import { currentSettings, setSetting } from "../../../platform/settings";
import { translate } from "../../../platform/texts";
import { lastCopy } from "../state";
import { viewOf } from "./registry";

export function selectAllInView(key: number): void {
  viewOf(key)?.term.selectAll();
}

export function viewHasSelection(key: number): boolean {
  return viewOf(key)?.term.hasSelection() ?? false;
}

/** Copies through the backend clipboard (the browser's as a fallback) and records the copied notice. */
export function copyToClipboard(text: string): void {
  lastCopy.value = { time: Date.now(), count: [...text].length };
  backend.clipboardSetText(text).catch(() => navigator.clipboard?.writeText(text).catch(() => {}));
}

/** Copies the selection and clears it; whether it copied. */
export function copySelection(key: number): boolean {
  const view = viewOf(key);
  if (!view || !view.term.hasSelection()) return false;
  copyToClipboard(view.term.getSelection());
  view.term.clearSelection();
  return true;
}

/** Pastes the text (else the clipboard's), asking first for several lines while the warning is on. */
export async function pasteIntoTerminal(key: number, text?: string | null): Promise<void> {
  const view = viewOf(key);
  if (!view) return;
  let taken = text ?? null;
  if (taken === null) taken = await backend.clipboardText().then((t) => (typeof t === "string" ? t : ""), () => "");
  if (!taken) return;
  const lines = taken.replace(/\r\n?/g, "\n").replace(/\n+$/, "").split("\n");
  if (lines.length > 1 && (currentSettings.value as Record<string, unknown>).terminal_paste_warning !== false) {
    const shown = lines.slice(0, 6).join("\n") + (lines.length > 6 ? "\n…" : "");
    const choice = await showDialog(
      translate("term.paste.title", { n: lines.length }),
      shown,
      [
        { id: "cancel", label: translate("dialog.cancel"), focus: true },
        { id: "always", label: translate("term.paste.always") },
        { id: "paste", label: translate("term.paste.ok"), primary: true },
      ],
      "cancel",
    );
    if (choice === "cancel") {
      view.term.focus();
      return;
    }
    if (choice === "always") setSetting("terminal_paste_warning", false);
  }
  view.term.paste(taken);
  view.term.focus();
}

/** `file.exportRange` for a text tab: saves a range of its lines as a new file in the tab's encoding, BOM and line ending. */
import type { EditorState } from "@codemirror/state";
import { backend } from "../../../platform/backend";
import { promptText, showToast } from "../../../platform/dialogs/service";
import { errorText } from "../../../platform/errors";
import { currentSettings } from "../../../platform/settings";
import { formatNumber, translate } from "../../../platform/texts";
import type { TextDocument } from "./document";

/** Reads "120-4500" (or with "–" or ":"); the numbers in either order. */
export function parseLineRange(answer: string): { from: number; to: number } | null {
  const m = /^\s*(\d+)\s*[-–:]\s*(\d+)\s*$/.exec(answer);
  if (!m) return null;
  const a = Number(m[1]);
  const b = Number(m[2]);
  return { from: Math.min(a, b), to: Math.max(a, b) };
}

/** The lines from..to (from 1, clamped to the text) with their line breaks; null when `from` is past the end. */
export function lineRangeText(state: EditorState, range: { from: number; to: number }): { from: number; to: number; text: string } | null {
  const lines = state.doc.lines;
  const from = Math.max(1, range.from);
  const to = Math.min(lines, range.to);
  if (from > lines) return null;
  const start = state.doc.line(from).from;
  const end = to >= lines ? state.doc.length : state.doc.line(to + 1).from;
  return { from, to, text: state.sliceDoc(start, end) };
}

/** The proposed file name: the suffix before the last extension, or after a name without one. */
export function exportName(name: string, suffix: string): string {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? `${name.slice(0, dot)}-${suffix}${name.slice(dot)}` : `${name}-${suffix}`;
}

/** The first and last selected line numbers as the prompt's start ("10-12"), or "" with an empty selection. */
export function initialRange(state: EditorState): string {
  const main = state.selection.main;
  if (main.empty) return "";
  return `${state.doc.lineAt(main.from).number}-${state.doc.lineAt(main.to).number}`;
}

export async function exportLineRange(doc: TextDocument, title: string): Promise<boolean> {
  const state = doc.state;
  if (!state) return false;
  const answer = await promptText(
    translate("large.exportRange.title"),
    translate("exportRange.message", { lines: formatNumber(state.doc.lines) }),
    initialRange(state),
    translate("large.exportRange.ok"),
    translate("dialog.cancel"),
  );
  if (answer === null) return false;
  const range = parseLineRange(answer);
  if (!range) {
    showToast(translate("exportRange.invalidLines"), "error");
    return false;
  }
  const part = lineRangeText(state, range);
  if (!part) {
    showToast(translate("large.exportRange.beyond"), "error");
    return false;
  }
  const base = doc.path ? doc.name : title;
  const name = exportName(base, translate("large.exportRange.suffix", { from: part.from, to: part.to }));
  const folder = doc.path ? doc.path.slice(0, doc.path.lastIndexOf("/")) : "";
  const path = await backend.pickSavePath(translate("dialog.saveSelectionAs"), folder ? `${folder}/${name}` : name);
  if (!path) return false;
  try {
    await backend.textSave(part.text, {
      path,
      encoding: doc.encoding,
      bom: doc.bom,
      lineEnding: doc.lineEnding,
      expected: null,
      overwrite: true,
      atomic: currentSettings.value.atomic_save !== false,
    });
  } catch (error) {
    showToast(translate("error.save", { name: path, detail: errorText(error) }), "error", { timeout: 10000 });
    return false;
  }
  showToast(translate("large.selectionSaved", { name: path.split("/").pop() ?? path }), "info");
  return true;
}

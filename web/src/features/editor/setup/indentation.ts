/** Folding by indentation for languages without a tree. */
import { foldService } from "@codemirror/language";
import type { EditorState, Extension } from "@codemirror/state";
export { detectDocumentIndentation } from "../../../base/indentation";
export type { DetectedIndent } from "../../../base/indentation";

/** Width of a line's leading white space, tabs reaching the next tab stop; -1 for a blank line. */
function indentWidth(text: string, tabSize: number): number {
  let w = 0;
  for (const ch of text) {
    if (ch === " ") w++;
    else if (ch === "\t") w += tabSize - (w % tabSize);
    else return w;
  }
  return -1;
}

/**
 * The block that a line folds by indentation: from its end to the end of the last following
 * line that is deeper, blank lines between included. None for a blank or last line, or when
 * no deeper line follows.
 */
export function indentFoldRange(state: EditorState, lineStart: number): { from: number; to: number } | null {
  const doc = state.doc;
  const line = doc.lineAt(lineStart);
  if (line.number === doc.lines) return null;
  const base = indentWidth(line.text, state.tabSize);
  if (base < 0) return null;
  let last = -1;
  const limit = Math.min(doc.lines, line.number + 100000);
  for (let n = line.number + 1; n <= limit; n++) {
    const next = doc.line(n);
    const w = indentWidth(next.text, state.tabSize);
    if (w < 0) continue;
    if (w <= base) break;
    last = n;
  }
  if (last < 0) return null;
  return { from: line.to, to: doc.line(last).to };
}

/** Folding by indentation, offered only where the language gives no syntax tree. */
export function indentFolding(): Extension {
  return foldService.of((state, from) => indentFoldRange(state, from));
}

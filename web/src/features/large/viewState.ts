/**
 * The state a large-file view reports to its tab (modified, the status bar's figures, where it
 * is) and the place it is restored to. Knows nothing of the DOM or of the backend.
 */
import type { ShallowRef } from "vue";
import type { LargeViewState } from "../../workbench";
import { from, to } from "./model";
import type { EditStatus } from "./model";
import type { Carets } from "./carets";
import type { LargeSaves } from "./save";
import type { Viewport } from "./viewport";

export interface ViewStateHost {
  edit: ShallowRef<EditStatus | null>;
  emit(state: LargeViewState): void;
}

export function createViewState(v: Viewport, carets: Carets, saves: LargeSaves, host: ViewStateHost) {
  const { wrap, pos, status } = v;
  const { sels, held, caret, selectedLines, setSelections } = carets;
  const { edit } = host;

  function viewState() {
    return { line: pos.line, row: pos.row, col: pos.col, wrap: wrap.value, selections: sels.value.map((s) => [s.anchor, s.head]), primary: held.primary };
  }

  function report(): void {
    const st = status.value;
    host.emit({
      modified: edit.value?.modified ?? false,
      view: viewState(),
      status: st ? { complete: st.complete, totalBytes: st.totalBytes, scannedBytes: st.scannedBytes, knownLines: st.knownLines, lineCount: st.lineCount ?? undefined } : undefined,
      caret: { line: caret.line, col: caret.col },
      cursors: sels.value.length,
      selected: sels.value.reduce((n, s) => n + (to(s) - from(s)), 0),
      selectedLines: selectedLines.value,
      saving: saves.progress.visible || (edit.value?.saving ?? false),
      lastViewportMs: v.lastViewportMs.value ?? undefined,
    });
  }

  function restoreFrom(state: unknown): void {
    if (!state || typeof state !== "object") return;
    const r = state as { line?: number; row?: number; col?: number; wrap?: boolean; selections?: [number, number][]; primary?: number };
    pos.line = typeof r.line === "number" ? r.line : 0;
    pos.row = typeof r.row === "number" ? r.row : 0;
    pos.col = typeof r.col === "number" ? r.col : 0;
    wrap.value = r.wrap === true;
    if (Array.isArray(r.selections) && r.selections.length > 0) {
      setSelections(r.selections.map(([anchor, head]) => ({ anchor, head })), typeof r.primary === "number" ? r.primary : 0);
    }
  }

  return { viewState, report, restoreFrom };
}

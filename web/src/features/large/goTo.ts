/**
 * Going to a place in a large-file view: a line and column or a byte offset for the workbench, a
 * line or a percentage from the go-to bar; a line not indexed yet is gone to once the index
 * reaches it. Knows nothing of edits or search.
 */
import { ref, watch } from "vue";
import { backend } from "../../platform/backend";
import { showToast } from "../../platform/dialogs/service";
import { translate } from "../../platform/texts";
import { offsetAtColumn, parseLineTarget } from "./model";
import type { Carets } from "./carets";
import type { Changes } from "./changes";
import type { Scrolling } from "./scroll";
import { TAB } from "./viewport";
import type { Viewport } from "./viewport";

export interface GoToHost {
  id(): string;
  alive(): boolean;
  focusText(): void;
}

export type GoTo = ReturnType<typeof createGoTo>;

export function createGoTo(v: Viewport, scrolling: Scrolling, carets: Carets, changes: Changes, host: GoToHost) {
  const { id } = host;
  const { status } = v;
  const { setSelections, placeCaret } = carets;
  const { queue } = changes;

  /** Scrolls to a 1-based line and column and puts the caret there. */
  function reveal(line: number, col = 1): Promise<unknown> {
    return queue(async () => {
      const start = (await backend.largeLineStart(id(), Math.max(0, line - 1))) as number | null;
      if (!host.alive()) return;
      if (start === null) {
        showToast(translate("large.waitingIndex"), "info", { timeout: 3000 });
        pendingReveal = { line, col };
        return;
      }
      v.moveTo(Math.max(0, line - 1 - Math.floor(v.visibleRows.value / 3)));
      setSelections([{ anchor: start, head: start }], 0);
      await v.fetchView();
      if (col > 1) {
        const row = v.rows.value.find((r) => r.line === line - 1 && r.row === 0);
        const target = row ? offsetAtColumn({ ...row, firstCol: row.firstCol }, col - 1) : start;
        setSelections([{ anchor: target, head: target }], 0);
      }
      await placeCaret();
    });
  }
  let pendingReveal: { line: number; col: number } | null = null;

  /** Scrolls to a byte offset and puts the caret there. */
  function revealOffset(offset: number): Promise<unknown> {
    return queue(async () => {
      setSelections([{ anchor: offset, head: offset }], 0);
      const at = (await backend.largeMove(id(), offset, "stay", { tabWidth: TAB, wrap: null })) as { line: number } | null;
      if (!host.alive() || !at) return;
      v.moveTo(Math.max(0, at.line - Math.floor(v.visibleRows.value / 3)));
      await v.fetchView();
      await placeCaret();
    });
  }

  // --- The go-to bar ---------------------------------------------------------------------------

  const lineField = ref("");
  const lineInput = ref<HTMLInputElement | null>(null);
  const percentField = ref("");
  function goLine(): void {
    const target = parseLineTarget(lineField.value);
    if (!target) return;
    void reveal(target.line, target.col).then(host.focusText);
  }
  function goPercent(): void {
    const pct = Number(percentField.value);
    if (!Number.isFinite(pct) || percentField.value.trim() === "") return;
    void scrolling.scrollToFraction(pct / 100).then(host.focusText);
  }

  watch(() => status.value?.knownLines, () => {
    if (pendingReveal && status.value) {
      const target = pendingReveal;
      if (status.value.complete || status.value.knownLines >= target.line) {
        pendingReveal = null;
        void reveal(target.line, target.col);
      }
    }
  });

  return { reveal, revealOffset, lineField, lineInput, percentField, goLine, goPercent };
}

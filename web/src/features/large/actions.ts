/**
 * The workbench's commands a large-file view answers, each command's id to what it does, and
 * the switch of word wrap. Knows nothing of keys or of how a command is asked for.
 */
import type { Carets } from "./carets";
import type { Changes } from "./changes";
import type { FileCommands } from "./files";
import type { Viewport } from "./viewport";

export interface ActionsHost {
  replaceAll(): Promise<unknown> | void;
  focusText(): void;
}

export function createActions(v: Viewport, carets: Carets, changes: Changes, files: FileCommands, host: ActionsHost) {
  const { wrap, pos } = v;
  const { placeCaret } = carets;
  const { queue } = changes;
  const { exportRange } = files;

  function toggleWrap(): void {
    wrap.value = !wrap.value;
    v.moveTo(pos.line);
    pos.col = 0;
    void v.fetchView().then(() => placeCaret());
  }

  const ACTIONS: Record<string, () => Promise<unknown> | void> = {
    "editor.undo": () => queue(() => changes.historyStep(true)),
    "editor.redo": () => queue(() => changes.historyStep(false)),
    "editor.duplicate": () => queue(() => changes.lineOp("duplicate")),
    "editor.deleteLine": () => queue(() => changes.lineOp("delete")),
    "editor.moveLineUp": () => queue(() => changes.lineOp("moveUp")),
    "editor.moveLineDown": () => queue(() => changes.lineOp("moveDown")),
    "editor.addNextOccurrence": () => queue(() => carets.addOccurrence(false)),
    "editor.selectAllOccurrences": () => queue(() => carets.addOccurrence(true)),
    "editor.splitSelectionIntoLines": () => queue(carets.splitIntoLines),
    "editor.cloneCaretAbove": () => queue(() => carets.cloneCaret(false)),
    "editor.cloneCaretBelow": () => queue(() => carets.cloneCaret(true)),
    "editor.selectAll": carets.selectAll,
    "editor.extendSelection": () => queue(carets.extendSelection),
    "view.toggleWordWrap": toggleWrap,
    "find.replaceAll": () => void host.replaceAll(),
    "file.exportRange": () => void exportRange(),
  };

  function supports(commandId: string): boolean {
    return commandId in ACTIONS;
  }

  function act(commandId: string): void {
    const run = ACTIONS[commandId];
    if (run) void run();
    host.focusText();
  }

  return { toggleWrap, supports, act };
}

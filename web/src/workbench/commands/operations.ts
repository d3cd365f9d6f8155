/**
 * What features supply to the command table: the operation of an entry that another
 * feature owns, and the editing actions that run on the active code editor. An entry
 * comes in when its operation is supplied, also after the window has mounted.
 */

export interface Operation {
  run(args?: unknown): unknown;
  /** Absent means always enabled. */
  enabled?(): boolean;
  /** The title when it follows the state (Sync groups / Stop syncing groups). */
  title?(): string;
}

/** An editing action, run on the active code editor (opaque to the workbench). */
export type EditorAction = (editor: unknown, args?: unknown) => unknown;

export const operations = new Map<string, Operation>();
export const editorActions = new Map<string, EditorAction>();

const changed: (() => void)[] = [];

export function onOperationsChanged(listener: () => void): void {
  changed.push(listener);
}

export function notifyOperationsChanged(): void {
  for (const listener of changed) listener();
}

/** Supplies (or replaces) the operation of a table entry. */
export function provideCommand(id: string, operation: Operation): void {
  operations.set(id, operation);
  notifyOperationsChanged();
}

/** Supplies editing actions by command id ("editor.undo", "find.open", "zova.rename" …). */
export function provideEditorActions(actions: Record<string, EditorAction>): void {
  for (const [id, action] of Object.entries(actions)) editorActions.set(id, action);
  notifyOperationsChanged();
}

/** The commands a large-file view may support, asked of the view of the active tab. */
export const LARGE_FILE_COMMANDS: readonly string[] = [
  "editor.undo",
  "editor.redo",
  "editor.duplicate",
  "editor.deleteLine",
  "editor.moveLineUp",
  "editor.moveLineDown",
  "editor.addNextOccurrence",
  "editor.selectAllOccurrences",
  "editor.splitSelectionIntoLines",
  "editor.cloneCaretAbove",
  "editor.cloneCaretBelow",
  "editor.selectAll",
  "editor.extendSelection",
  "find.replaceAll",
  "file.exportRange",
  "view.toggleWordWrap",
];

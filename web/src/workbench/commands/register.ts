/**
 * Fills the registry from the table, once at mount, leaving out every entry that has
 * nothing to run yet; an entry comes in later when its feature supplies it.
 */
import { shallowRef } from "vue";
import { registerCommands, setCommandRank, type CommandRecord } from "../../platform/commands/registry";
import { setDispatcherHooks } from "../../platform/keybindings";
import { currentSettings } from "../../platform/settings";
import { translate } from "../../platform/texts";
import { largeActions } from "../state";
import { onToolPanelRegistered } from "../tools";
import { hasTabKind, onTabKindsChanged } from "../tabs/kinds";
import { activeEditor, activeTab } from "../tabs/store";
import { COMMAND_TABLE, THEME_COMMAND_PREFIX, titleKeyOf, type TableEntry } from "./table";
import { editorActions, LARGE_FILE_COMMANDS, onOperationsChanged, operations, type Operation } from "./operations";
import { ownCommands, themeCommands } from "./own";

const rankOf = new Map<string, number>();
COMMAND_TABLE.forEach((e, i) => rankOf.set(e.id, i));

function title(id: string): () => string {
  const { key, values } = titleKeyOf(id);
  return () => translate(key, values);
}

function largeSupports(id: string): boolean {
  const tab = activeTab();
  return tab?.kind === "large" && largeActions.get(tab.id)?.supports(id) === true;
}

/** An editing entry: the active code editor, or the active large-file view when it supports the id. */
function editorOperation(entry: TableEntry): Operation | null {
  const action = editorActions.get(entry.id);
  const large = LARGE_FILE_COMMANDS.includes(entry.id) && hasTabKind("large");
  if (!action && !large) return null;
  return {
    enabled: () => (action !== undefined && activeEditor() !== null) || largeSupports(entry.id),
    run: (args) => {
      const editor = activeEditor();
      if (editor && action) return action(editor, args);
      const tab = activeTab();
      if (tab?.kind === "large") largeActions.get(tab.id)?.act(entry.id);
    },
  };
}

const largeOrSupplied = new Map<string, { supplied: Operation | undefined; op: Operation }>();

/**
 * An entry a feature supplies for its own tabs (Export range) that the active large-file view
 * runs instead when it supports the id; there while a large tab is, supplied or not.
 */
function orLargeView(id: string, supplied: Operation | undefined): Operation | null {
  if (!supplied && !hasTabKind("large")) return null;
  const known = largeOrSupplied.get(id);
  if (known && known.supplied === supplied) return known.op;
  const op: Operation = {
    ...supplied,
    enabled: () => largeSupports(id) || (supplied !== undefined && (supplied.enabled ? supplied.enabled() : true)),
    run: (args) => {
      const tab = activeTab();
      if (tab?.kind === "large" && largeSupports(id)) return largeActions.get(tab.id)?.act(id);
      return supplied?.run(args);
    },
  };
  largeOrSupplied.set(id, { supplied, op });
  return op;
}

function zovaOperation(entry: TableEntry): Operation | null {
  const action = editorActions.get(entry.id);
  if (!action) return null;
  return {
    enabled: () => activeEditor() !== null,
    run: (args) => {
      const editor = activeEditor();
      if (editor) return action(editor, args);
    },
  };
}

function operationOf(entry: TableEntry): Operation | null {
  // A feature may supply any entry, the workbench's own ones included (the terminal's toggle).
  const supplied = operations.get(entry.id);
  if (entry.kind === "op" && LARGE_FILE_COMMANDS.includes(entry.id)) return orLargeView(entry.id, supplied);
  if (supplied) return supplied;
  switch (entry.kind) {
    case "editor":
      return editorOperation(entry);
    case "zova":
      return zovaOperation(entry);
    case "own": {
      const own = ownCommands[entry.id];
      if (!own || (own.available && !own.available())) return null;
      return own;
    }
    default:
      return null;
  }
}

function recordOf(entry: TableEntry, op: Operation): CommandRecord {
  const record: CommandRecord = {
    id: entry.id,
    title: op.title ? () => op.title!() : title(entry.id),
    run: (args) => op.run(args),
  };
  if (entry.category === null) record.hidden = true;
  else {
    const key = entry.category;
    record.category = () => translate(key);
  }
  if (op.enabled) record.enabled = () => op.enabled!();
  return record;
}

const registered = new Map<string, Operation>();
/** Raised whenever commands come in, so views that show or hide buttons by command follow. */
export const commandsVersion = shallowRef(0);
let mounted = false;

/** Registers every entry whose operation is there and has changed since. */
export function refreshCommands(): void {
  if (!mounted) return;
  const records: CommandRecord[] = [];
  for (const entry of COMMAND_TABLE) {
    const op = operationOf(entry);
    if (!op || registered.get(entry.id) === op) continue;
    registered.set(entry.id, op);
    records.push(recordOf(entry, op));
  }
  registerCommands(records);
  if (records.length > 0) commandsVersion.value++;
}

/** Fills the registry (the table, then the theme records) and hands the dispatcher its terminal filter. */
export function registerWorkbenchCommands(): void {
  if (mounted) return;
  mounted = true;
  setCommandRank((id) => rankOf.get(id) ?? (id.startsWith(THEME_COMMAND_PREFIX) ? COMMAND_TABLE.length : Infinity));
  refreshCommands();
  registerCommands(
    themeCommands().map((t) => ({ id: t.id, title: title(t.id), category: () => translate("menu.view"), run: t.run })),
  );
  setDispatcherHooks({
    inTerminal: () => document.activeElement?.closest(".terminal-host") != null,
    passthrough: () => currentSettings.value.terminal_passthrough_commands,
  });
}

onOperationsChanged(refreshCommands);
onTabKindsChanged(refreshCommands);
onToolPanelRegistered(refreshCommands);

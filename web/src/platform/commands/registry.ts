/**
 * The window's interface commands by dotted id. Menus, the palette, key bindings and
 * agents reach commands only through here; titles, categories and enabled states are
 * asked at each use so they follow the language and the state of the moment.
 */
import { errorText } from "../errors";

export interface CommandRecord {
  id: string;
  title: () => string;
  /** Absent for hidden commands. */
  category?: () => string;
  /** Absent means always enabled. */
  enabled?: () => boolean;
  /** Left out of the palette, the keybindings dialog and the agents' list; still runs by id and key. */
  hidden?: boolean;
  run: (args?: unknown) => unknown;
}

export type CommandErrorListener = (text: string, error: unknown) => void;

const records = new Map<string, CommandRecord>();
const errorListeners: CommandErrorListener[] = [];
let rank: ((id: string) => number) | null = null;
let arriving: Promise<unknown> | null = null;

/** Inserts each record by its id; an id registered again keeps its place. */
export function registerCommands(list: readonly CommandRecord[]): void {
  for (const record of list) records.set(record.id, record);
}

export function registerCommand(record: CommandRecord): void {
  registerCommands([record]);
}

export function getCommand(id: string): CommandRecord | undefined {
  return records.get(id);
}

/**
 * Orders `listCommands` by a rank (the workbench's table), so that a command that comes
 * in when its feature loads late still stands at its place; unranked ids (Infinity)
 * keep their registration order after the ranked ones.
 */
export function setCommandRank(fn: (id: string) => number): void {
  rank = fn;
}

/** Every record, in the table's order, else in registration order. */
export function listCommands(): CommandRecord[] {
  const list = [...records.values()];
  if (!rank) return list;
  const r = rank;
  return list.map((record, i) => ({ record, i, at: r(record.id) })).sort((a, b) => a.at - b.at || a.i - b.i).map((e) => e.record);
}

/** True when the id is registered and its predicate (if any) answers true. */
export function isCommandEnabled(id: string): boolean {
  const record = records.get(id);
  if (!record) return false;
  if (!record.enabled) return true;
  try {
    return record.enabled() === true;
  } catch {
    return false;
  }
}

function report(error: unknown): void {
  const text = errorText(error);
  console.error(text);
  for (const listener of errorListeners) {
    try {
      listener(text, error);
    } catch {
      // A failing listener must not hide the error from the others.
    }
  }
}

/**
 * While the features that come after the first frame load, a command that is not known yet
 * may be one of theirs: it runs once they are in, instead of being dropped.
 */
export function awaitArrivingCommands(loading: Promise<unknown>): void {
  arriving = loading;
  const settle = () => {
    if (arriving === loading) arriving = null;
  };
  loading.then(settle, settle);
}

/** Whether the id is unknown while the late features still load (its command may come with them). */
export function commandArriving(id: string): boolean {
  return arriving !== null && !records.has(id);
}

/**
 * Runs a command by id: false, doing nothing, when it is unknown or disabled; otherwise
 * true at once, without waiting for a returned promise. A throw or a rejection is
 * reported to the command-error listeners. An id that may still arrive waits for it.
 */
export function runCommand(id: string, args?: unknown): boolean {
  if (commandArriving(id)) {
    const wait = arriving!;
    const again = () => void runCommand(id, args);
    wait.then(again, again);
    return true;
  }
  if (!isCommandEnabled(id)) return false;
  const record = records.get(id)!;
  try {
    const result = record.run(args);
    if (result && typeof (result as PromiseLike<unknown>).then === "function") {
      Promise.resolve(result).catch(report);
    }
  } catch (error) {
    report(error);
  }
  return true;
}

/** Adds a listener of command failures; returns what removes it. */
export function onCommandError(listener: CommandErrorListener): () => void {
  errorListeners.push(listener);
  return () => {
    const i = errorListeners.indexOf(listener);
    if (i >= 0) errorListeners.splice(i, 1);
  };
}

/** Forgets every command and listener (tests). */
export function resetCommandsForTests(): void {
  records.clear();
  arriving = null;
  errorListeners.length = 0;
  rank = null;
}

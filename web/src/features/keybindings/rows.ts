/** The rows of the keybindings dialog, their search, the conflict set and the `when` text. */
import { formatKeys, normalizeKeys } from "../../base/keys";
import { namesKeyPositively } from "../../base/when";
import { findKeyConflicts, sameArgs } from "./edits";
import type { Binding, Entry } from "./edits";

export type Origin = "user" | "profile" | "default";

export interface Shortcut {
  keys: string;
  when: string;
  origin: Origin;
}

export interface Row {
  id: string;
  command: string;
  args: unknown;
  title: string;
  category: string;
  keys: Shortcut[];
  defaults: string[];
  changed: boolean;
}

export interface CommandInfo {
  id: string;
  title: string;
  category: string;
}

export interface RowSources {
  commands: readonly CommandInfo[];
  /** Every command known by id, hidden ones included. */
  lookup(id: string): CommandInfo | undefined;
  base: readonly (Binding & { origin: "default" | "profile" })[];
  active: readonly Binding[];
  user: readonly Entry[];
}

const argText = (args: unknown) => (typeof args === "string" ? args : JSON.stringify(args));
export const rowId = (command: string, args: unknown) => `${command}\u0000${JSON.stringify(args ?? null)}`;

export function buildRows(src: RowSources, compare: (a: string, b: string) => number): Row[] {
  const seen = new Map<string, { command: string; args: unknown }>();
  const add = (command: string, args: unknown) => {
    if (command.startsWith("-")) return;
    const id = rowId(command, args);
    if (!seen.has(id)) seen.set(id, { command, args: args ?? null });
  };
  for (const c of src.commands) add(c.id, null);
  for (const b of src.base) add(b.command, b.args);
  for (const b of src.active) add(b.command, b.args);
  const rows: Row[] = [];
  for (const [id, { command, args }] of seen) {
    const info = src.lookup(command);
    const hasArgs = args !== null && args !== undefined;
    const keys: Shortcut[] = src.active
      .filter((b) => b.command === command && sameArgs(b.args, args) && b.keys !== "")
      .map((b) => {
        const own = src.user.some((e) => e.command === command && sameArgs(e.args, args) && typeof e.keys === "string" && normalizeKeys(e.keys) === b.keys);
        const inBase = src.base.find((x) => x.command === command && sameArgs(x.args, args) && x.keys === b.keys);
        return { keys: b.keys, when: b.when ?? "", origin: own ? "user" : (inBase?.origin ?? "default") };
      });
    rows.push({
      id,
      command,
      args,
      title: (info?.title ?? command) + (hasArgs ? ` (${argText(args)})` : ""),
      category: info?.category ?? "",
      keys,
      defaults: src.base.filter((b) => b.command === command && sameArgs(b.args, args)).map((b) => b.keys),
      changed: src.user.some((e) => e.command === `-${command}` || (e.command === command && sameArgs(e.args, args))),
    });
  }
  return rows.sort((a, b) => {
    if (!!a.category !== !!b.category) return a.category ? -1 : 1;
    return compare(a.category, b.category) || compare(a.title, b.title);
  });
}

export const foldText = (text: string) => text.normalize("NFD").replace(/\p{M}/gu, "").toLowerCase();

/** Rows whose shortcuts clash exactly with another binding. */
export function conflictSet(rows: readonly Row[], active: readonly Binding[]): Set<string> {
  const out = new Set<string>();
  for (const row of rows)
    if (row.keys.some((k) => findKeyConflicts(active, k.keys, k.when, row.command, row.args).some((c) => !c.prefix))) out.add(row.id);
  return out;
}

export type Filter = "all" | "assigned" | "unassigned" | "user" | "conflicts";

export function filterRows(rows: readonly Row[], filter: Filter, conflicts: Set<string>, strokes: readonly string[][] | null, query: string): Row[] {
  let out = rows.filter((r) =>
    filter === "assigned" ? r.keys.length > 0 : filter === "unassigned" ? r.keys.length === 0 : filter === "user" ? r.changed : filter === "conflicts" ? conflicts.has(r.id) : true,
  );
  if (strokes && strokes.length > 0) {
    out = out.filter((r) =>
      r.keys.some((k) => {
        const parts = k.keys.split(" ");
        return strokes.every((candidates, i) => i < parts.length && candidates.map(normalizeKeys).includes(parts[i]));
      }),
    );
  } else {
    const q = foldText(query.trim());
    if (q) out = out.filter((r) => foldText([r.title, r.category, r.command, ...r.keys.flatMap((k) => [formatKeys(k.keys), k.keys])].join(" ")).includes(q));
  }
  return out;
}

const CONTEXT_KEYS = new Set([
  "editorFocus", "terminalFocus", "findFocus", "findVisible", "textInputFocus", "toolWindowFocus", "overlayVisible",
  "largeFile", "multiCursor", "hasSelection", "focusMode", "comparing", "compareTab",
]);

/** A when-expression in words of the interface language. */
export function whenText(when: string, translate: (key: string) => string): string {
  if (when.trim() === "") return translate("kb.when.always");
  return when
    .replace(/(!\s*)?([A-Za-z_][\w.]*)/g, (m, not: string | undefined, name: string) =>
      CONTEXT_KEYS.has(name) ? translate(`${not ? "kb.whenNot." : "kb.when."}${name}`) : m,
    )
    .replace(/\s*&&\s*/g, ` ${translate("kb.and")} `)
    .replace(/\s*\|\|\s*/g, ` ${translate("kb.or")} `);
}

export type TerminalState = "none" | "own" | "on" | "off";

export function terminalState(row: Row, passthrough: unknown): TerminalState {
  if (row.keys.length === 0) return "none";
  if (!row.keys.some((k) => !["editorFocus", "findFocus", "compareTab"].some((c) => namesKeyPositively(k.when, c)))) return "none";
  if (row.keys.some((k) => namesKeyPositively(k.when, "terminalFocus"))) return "own";
  return Array.isArray(passthrough) && passthrough.includes(row.command) ? "on" : "off";
}

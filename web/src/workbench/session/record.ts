/**
 * The window session record (version 2): what a window writes of its groups, tabs, layout,
 * tools, folders and lists, and the parts of other features that add their own fields.
 */
import { tabLists, workbenchState } from "../state";
import type { EditorGroup, LargeTab, Tab, TextTab } from "../tabs/types";

export const SESSION_VERSION = 2;

export type SessionRecord = Record<string, unknown>;

/** A feature's fields of the record (the project file, the consulted folder, the terminals). */
export interface SessionPart {
  /** Adds its fields to the record about to be written. */
  save(record: SessionRecord): void;
  /** Takes its fields back from a version-2 record, in the order the parts were added. */
  restore?(record: SessionRecord): void | Promise<void>;
}

export const sessionParts: SessionPart[] = [];

/** The record of a text tab. */
export function textTabRecord(tab: TextTab): SessionRecord {
  if (tab.keptRecord) return { ...tab.keptRecord };
  const d = tab.doc;
  const record: SessionRecord = {
    kind: "text",
    id: tab.id,
    path: d.remote ? null : d.path,
    name: d.name,
    title: tab.title,
    untitled: tab.untitledNumber,
    preview: tab.preview,
    dirty: tab.dirty,
    encoding: d.encoding,
    bom: d.bom,
    lineEnding: d.lineEnding,
    language: d.language,
    fingerprint: d.fingerprint ?? null,
    readonly: d.readonly,
    buffer: d.bufferId ?? null,
    selection: d.selectionRanges?.() ?? [],
    bookmarks: [...(d.bookmarks?.() ?? [])],
    scrollTop: d.scrollTop ?? 0,
    remote: d.remote ? { connection: d.remote.connection, name: d.remote.name, color: d.remote.color || null, path: d.remote.path } : null,
    history: d.historyId ?? null,
  };
  if (tab.consult) record.consult = true;
  if (d.infoColumns === false) record.noInfoColumns = true;
  if (d.wrap === true || d.wrap === false) record.wrap = d.wrap;
  return record;
}

/** The record of a large-file tab: its view position, or the one it was restored with. */
export function largeTabRecord(tab: LargeTab): SessionRecord {
  const view = tab.state && "view" in tab.state ? tab.state.view : undefined;
  return { kind: "large", id: tab.id, path: tab.info.path, title: tab.title, view: view ?? tab.restore ?? null };
}

function tabRecord(tab: Tab): SessionRecord | null {
  if (tab.kind === "text") return textTabRecord(tab);
  if (tab.kind === "large") return largeTabRecord(tab);
  return null;
}

function groupRecord(group: EditorGroup): SessionRecord {
  const tabs = group.tabs.map(tabRecord).filter((r): r is SessionRecord => r !== null);
  const ids = new Set(tabs.map((t) => t.id));
  const active = group.activeId !== null && ids.has(group.activeId) ? group.activeId : ((tabs[0]?.id as string | undefined) ?? null);
  return { tabs, active };
}

/** The whole record of this window as it is now. */
export function sessionRecord(): SessionRecord {
  const s = workbenchState;
  const record: SessionRecord = {
    version: SESSION_VERSION,
    groups: s.groups.map(groupRecord),
    activeGroup: s.activeGroup,
    layout: s.layout,
    sizes: [...s.sizes],
    focusMode: s.focusMode,
    leftTool: s.leftTool,
    bottomTool: s.bottomTool,
    leftWidth: s.leftWidth,
    bottomHeight: s.bottomHeight,
    folders: [...s.folders],
    recent: tabLists.recentFiles.slice(0, 50),
    mru: [...tabLists.useOrder],
    untitledCount: tabLists.untitledCounter,
    project: null,
    consult: null,
    consultSplit: 0.5,
    terminals: null,
  };
  for (const part of sessionParts) part.save(record);
  return record;
}

const isRecord = (v: unknown): v is SessionRecord => typeof v === "object" && v !== null && !Array.isArray(v);
const text = (v: unknown, fallback: string) => (typeof v === "string" ? v : fallback);
const finite = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);

export { isRecord, text, finite };

/** The selection of a text record: {anchor, head} pairs of whole non-negative offsets. */
export function recordSelection(v: unknown): { anchor: number; head: number }[] {
  if (!Array.isArray(v)) return [];
  const out: { anchor: number; head: number }[] = [];
  for (const r of v) {
    if (!isRecord(r)) continue;
    const anchor = finite(r.anchor);
    const head = finite(r.head);
    if (anchor !== null && head !== null && anchor >= 0 && head >= 0) out.push({ anchor: Math.trunc(anchor), head: Math.trunc(head) });
  }
  return out;
}

export function recordNumbers(v: unknown): number[] {
  return Array.isArray(v) ? v.filter((n): n is number => typeof n === "number" && Number.isInteger(n) && n >= 0) : [];
}

export function recordStrings(v: unknown): string[] {
  return Array.isArray(v) ? v.filter((n): n is string => typeof n === "string") : [];
}

/**
 * What the status bar shows besides the workbench's own items: the cursor figures the
 * editor keeps, the items features add (compare, Git, sync), and the text-document
 * services the editor supplies for the line-ending, encoding, indentation and language menus.
 */
import { reactive, shallowReactive, type Component } from "vue";
import type { OpenedText } from "../platform/backend";
import type { TextTab } from "./tabs/types";

/** The cursor figures of the active group's editor; the editor's update handler refreshes them. */
export const cursorStatus = reactive({
  line: 1,
  col: 1,
  selections: 1,
  selected: 0,
  selectedLines: 0,
  lines: 1,
  head: 0,
  version: 0,
});

/** Lines touched by non-empty ranges, each once; a range ending at a line's start stops at the line before. */
export function countSelectedLines(ranges: readonly { from: number; to: number }[], lineAt: (offset: number) => { number: number; from: number }): number {
  const seen = new Set<number>();
  for (const r of ranges) {
    if (r.from === r.to) continue;
    const first = lineAt(Math.min(r.from, r.to)).number;
    const endLine = lineAt(Math.max(r.from, r.to));
    const last = endLine.from === Math.max(r.from, r.to) ? endLine.number - 1 : endLine.number;
    for (let n = first; n <= last; n++) seen.add(n);
  }
  return seen.size;
}

export interface StatusItem {
  id: string;
  /** Place among the feature items: compare 50, Git 60, sync 70 (the workbench's own are around them). */
  order: number;
  view: Component;
}

export const statusItems = shallowReactive(new Map<string, StatusItem>());

/** Adds (or replaces) a status-bar item of a feature. */
export function registerStatusItem(item: StatusItem): void {
  statusItems.set(item.id, item);
}

/** The editor's services behind the text-document menus of the status bar. */
export interface TextStatusServices {
  /** Every language, {id, name}. */
  languages(): readonly { id: string; name: string }[];
  /** The display name of a language id. */
  languageName(id: string): string;
  /** Sets a document's language in the editor that shows it. */
  setLanguage(tab: TextTab, id: string): void;
  /** Applies a changed format (line ending, encoding, indentation) to the editor showing the tab. */
  reconfigure(tab: TextTab): void;
  /** Replaces the document's text from a `text_open` reply as one undoable change. */
  reopenWithEncoding(tab: TextTab, reply: OpenedText): void;
}

export const textStatus: { services: TextStatusServices | null } = shallowReactive({ services: null });

export function setTextStatusServices(services: TextStatusServices): void {
  textStatus.services = services;
}

/**
 * What a document's server has been sent and what it still has to get: the editor's
 * changes since the last send, composed into one change set, turned into the ranged
 * `contentChanges` of one `textDocument/didChange`.
 */
import type { ChangeSet } from "@codemirror/state";
import { lineStarts, offsetToPosition, type Position } from "./uri";

export interface ChangeState {
  /** The text last sent. */
  text: string;
  /** The changes since `text`, or null (nothing pending, or lost track: send the whole text). */
  pending: ChangeSet | null;
  /** The editor text that `pending` leads to, or null. */
  expected: string | null;
}

/** Takes one editor transaction's changes into the state. */
export function addChanges(s: ChangeState, changes: ChangeSet, newText: string): void {
  if (s.pending && s.expected !== null && changes.length === s.pending.newLength) s.pending = s.pending.compose(changes);
  else if (!s.pending && s.expected === null && changes.length === s.text.length) s.pending = changes;
  else s.pending = null;
  s.expected = newText;
}

export type ContentChange = { range: { start: Position; end: Position }; text: string } | { text: string };

/**
 * The content changes that bring the server from `text` to `current`, then the state is
 * reset to `current`; null when there is nothing to send. Ranged entries go last range first,
 * so each one's positions still hold in the old text when applied in order.
 */
export function takeChanges(s: ChangeState, current: string): { ranged: ContentChange[]; full: ContentChange[] } | null {
  if (current === s.text) {
    s.pending = null;
    s.expected = null;
    return null;
  }
  const full: ContentChange[] = [{ text: current }];
  let ranged = full;
  if (s.pending && s.expected === current && s.pending.length === s.text.length) {
    const old = s.text;
    const starts = lineStarts(old);
    const list: ContentChange[] = [];
    s.pending.iterChanges((fromA, toA, _fromB, _toB, inserted) => {
      list.push({ range: { start: offsetToPosition(old, fromA, starts), end: offsetToPosition(old, toA, starts) }, text: inserted.toString() });
    });
    ranged = list.reverse();
  }
  s.text = current;
  s.pending = null;
  s.expected = null;
  return { ranged, full };
}

/** Applies content changes to a text the way a server does (for tests and checks). */
export function applyContentChanges(text: string, changes: readonly ContentChange[]): string {
  let out = text;
  for (const c of changes) {
    if (!("range" in c)) {
      out = c.text;
      continue;
    }
    const starts = lineStarts(out);
    const at = (p: Position) => Math.min(starts[p.line] + p.character, out.length);
    out = out.slice(0, at(c.range.start)) + c.text + out.slice(at(c.range.end));
  }
  return out;
}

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
  /** The editor's text object (a CodeMirror `Text`) that `text` was read from, when known. */
  sent?: unknown;
  /** The changes since `text`, or null (nothing pending, or lost track: send the whole text). */
  pending: ChangeSet | null;
  /** The editor text (a string, or the text object) that `pending` leads to, or null. */
  expected: unknown;
}

interface TextLines {
  length: number;
  lineAt(pos: number): { number: number; from: number };
}
const isText = (t: unknown): t is TextLines => !!t && typeof (t as TextLines).lineAt === "function";

/** A change state whose sent text is read from its text object only when someone asks for it. */
export class ChangeTracker implements ChangeState {
  pending: ChangeSet | null = null;
  expected: unknown = null;
  private value: string;
  private read: (() => string) | null = null;
  constructor(
    text: string,
    public sent?: unknown,
  ) {
    this.value = text;
  }
  get text(): string {
    if (this.read) {
      this.value = this.read();
      this.read = null;
    }
    return this.value;
  }
  set text(text: string) {
    this.value = text;
    this.read = null;
  }
  /** The sent text is that of this text object. */
  sentFrom(doc: { toString(): string }): void {
    this.read = () => doc.toString();
  }
}

/** Takes one editor transaction's changes into the state (`newText`: the string or the text object). */
export function addChanges(s: ChangeState, changes: ChangeSet, newText: unknown): void {
  if (s.pending && s.expected !== null && changes.length === s.pending.newLength) s.pending = s.pending.compose(changes);
  else if (!s.pending && s.expected === null && changes.length === (isText(s.sent) ? s.sent.length : s.text.length)) s.pending = changes;
  else s.pending = null;
  s.expected = newText;
}

export type ContentChange = { range: { start: Position; end: Position }; text: string } | { text: string };

/**
 * The content changes that bring the server from `text` to `current`, then the state is
 * reset to `current`; null when there is nothing to send. Ranged entries go last range first,
 * so each one's positions still hold in the old text when applied in order.
 */
export function takeChanges(
  s: ChangeState,
  current: string | (() => string),
  version: unknown = typeof current === "string" ? current : undefined,
): { ranged: ContentChange[]; full: ContentChange[] } | null {
  // The same text object as last sent: nothing changed, and the text need not be read.
  if (version !== undefined && s.sent !== undefined && version === s.sent) {
    s.pending = null;
    s.expected = null;
    return null;
  }
  const sentLength = isText(s.sent) ? s.sent.length : s.text.length;
  const tracked = !!s.pending && version !== undefined && s.expected === version && s.pending.length === sentLength;
  // Changes tracked from a text object to a text object: nothing needs the text itself now.
  const lazy = tracked && s instanceof ChangeTracker && isText(s.sent) && isText(version);
  const text = lazy ? null : typeof current === "string" ? current : current();
  if (!tracked && text === s.text) {
    s.pending = null;
    s.expected = null;
    s.sent = isText(version) ? version : undefined;
    return null;
  }
  let ranged: ContentChange[] | null = null;
  if (tracked) {
    const sent = isText(s.sent) && s.sent.length === sentLength ? s.sent : null;
    const old = sent ? "" : s.text;
    const starts = sent ? [] : lineStarts(old);
    const position = (offset: number) => {
      if (!sent) return offsetToPosition(old, offset, starts);
      const line = sent.lineAt(offset);
      return { line: line.number - 1, character: offset - line.from };
    };
    const list: ContentChange[] = [];
    s.pending!.iterChanges((fromA, toA, _fromB, _toB, inserted) => {
      list.push({ range: { start: position(fromA), end: position(toA) }, text: inserted.toString() });
    });
    ranged = list.reverse();
  }
  if (lazy) (s as ChangeTracker).sentFrom(version as TextLines);
  else s.text = text!;
  s.sent = isText(version) ? version : undefined;
  s.pending = null;
  s.expected = null;
  const state = s;
  return {
    ranged: ranged ?? [{ text: state.text }],
    // Read only for servers that take the whole text.
    get full() {
      return [{ text: state.text }];
    },
  };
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

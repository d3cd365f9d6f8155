/** `editor.format`: formats the whole document or the lines of the selected ranges, applied as the smallest edits. */
import { indentUnit } from "@codemirror/language";
import type { ChangeSpec, EditorState } from "@codemirror/state";
import type { EditorView } from "@codemirror/view";
import { sniffLanguage } from "../../../base/format/sniff";
import { showToast } from "../../../platform/dialogs/service";
import { translate } from "../../../platform/texts";
import { languageName } from "../languages";
import { formatText, hasFormatter } from "./formatters";

export const FORMAT_LIMIT = 5_242_880;

/** What the formatting needs of the document behind the editor. */
export interface FormatTarget {
  language: string;
  /** An untitled local plain-text document takes the sniffed language. */
  untitledPlain: boolean;
  setLanguage(id: string): void;
}

/** The spans to format: the whole text, or each non-empty range grown to whole lines. */
export function formatSpans(state: EditorState): { from: number; to: number }[] {
  const ranges = state.selection.ranges.filter((r) => !r.empty);
  if (!ranges.length) return [{ from: 0, to: state.doc.length }];
  const spans: { from: number; to: number }[] = [];
  for (const r of ranges) {
    const first = state.doc.lineAt(r.from);
    let last = state.doc.lineAt(r.to);
    if (r.to === last.from && last.number > first.number) last = state.doc.line(last.number - 1);
    const span = { from: first.from, to: last.to };
    const prev = spans[spans.length - 1];
    if (prev && span.from <= prev.to) prev.to = Math.max(prev.to, span.to);
    else spans.push(span);
  }
  return spans;
}

/** Formats a selected block: its common indentation comes off, and the first line's goes back on every non-blank line. */
export async function formatBlock(text: string, format: (t: string) => Promise<string>): Promise<string> {
  const lines = text.split("\n");
  const nonBlank = lines.filter((l) => l.trim());
  const common = nonBlank.length ? Math.min(...nonBlank.map((l) => l.length - l.trimStart().length)) : 0;
  const lead = /^[ \t]*/.exec(lines.find((l) => l.trim()) ?? "")![0];
  const stripped = lines.map((l) => l.slice(Math.min(common, l.length - l.trimStart().length))).join("\n");
  const out = (await format(stripped)).replace(/\n$/, "");
  return out
    .split("\n")
    .map((l) => (l.trim() ? lead + l : ""))
    .join("\n");
}

/** The smallest change that turns `old` (at `from`) into `next`: without their common prefix and suffix. */
export function minimalChange(from: number, old: string, next: string): ChangeSpec | null {
  if (old === next) return null;
  let p = 0;
  const max = Math.min(old.length, next.length);
  while (p < max && old.charCodeAt(p) === next.charCodeAt(p)) p++;
  let s = 0;
  while (s < max - p && old.charCodeAt(old.length - 1 - s) === next.charCodeAt(next.length - 1 - s)) s++;
  return { from: from + p, to: from + old.length - s, insert: next.slice(p, next.length - s) };
}

let running = false;

export async function formatDocument(view: EditorView, target: FormatTarget): Promise<boolean> {
  if (running) return false;
  running = true;
  try {
    const state = view.state;
    const spans = formatSpans(state);
    const total = spans.reduce((n, s) => n + (s.to - s.from), 0);
    if (total > FORMAT_LIMIT) {
      showToast(translate("editor.format.tooBig"), "info");
      return false;
    }
    let language = target.language;
    let sniffed = false;
    if (!hasFormatter(language)) {
      const guess = sniffLanguage(state.sliceDoc(spans[0].from, spans[0].to));
      if (!guess || !hasFormatter(guess)) {
        showToast(translate("editor.format.unknown", { name: languageName(target.language) }), "info");
        return false;
      }
      language = guess;
      sniffed = true;
    }
    const unit = state.facet(indentUnit);
    const whole = spans.length === 1 && spans[0].from === 0 && spans[0].to === state.doc.length && state.selection.ranges.every((r) => r.empty);
    const changes: ChangeSpec[] = [];
    try {
      for (const span of spans) {
        const old = state.sliceDoc(span.from, span.to);
        const next = whole ? await formatText(language, old, unit) : await formatBlock(old, (t) => formatText(language, t, unit));
        const change = minimalChange(span.from, old, next);
        if (change) changes.push(change);
      }
    } catch (e) {
      showToast(translate("editor.format.failed", { error: e instanceof Error ? e.message : String(e) }), "error");
      return false;
    }
    if (view.state.doc !== state.doc) return false;
    if (!changes.length) {
      showToast(translate("editor.format.same"), "info", { timeout: 2500 });
      return false;
    }
    view.dispatch({ changes, userEvent: "format", scrollIntoView: true });
    if (sniffed && target.untitledPlain) target.setLanguage(language);
    return true;
  } finally {
    running = false;
  }
}

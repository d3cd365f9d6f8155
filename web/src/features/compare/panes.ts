/**
 * The editor parts of the text compare's panes: the base extensions, the line and word
 * marks of each block, and the copy gutter. The merge package supplies the two-pane and
 * unified editors and the chunking; these parts only decorate them.
 */
import { EditorState, RangeSetBuilder } from "@codemirror/state";
import type { Extension, Range } from "@codemirror/state";
import {
  Decoration,
  EditorView,
  GutterMarker,
  ViewPlugin,
  drawSelection,
  gutter,
  highlightActiveLine,
  highlightSpecialChars,
  keymap,
  lineNumbers,
} from "@codemirror/view";
import type { DecorationSet, ViewUpdate } from "@codemirror/view";
import { defaultKeymap, history, historyKeymap, indentWithTab } from "@codemirror/commands";
import { highlightSelectionMatches, search, searchKeymap } from "@codemirror/search";
import { indentUnit } from "@codemirror/language";
import { getChunks } from "@codemirror/merge";
import type { Chunk } from "@codemirror/merge";
import { focusesInPlace } from "../../platform/dialogs/editorFocus";
import type { Settings } from "../../platform/settings";
import { settingsPart } from "../../platform/settings/editorPart";
import type { Theme } from "../../platform/themes";
import { editorThemeFor } from "../../platform/themes/editor";
import { translate } from "../../platform/texts";

export interface PaneOptions {
  readonly: boolean;
  language: Extension;
  onUpdate: (u: ViewUpdate) => void;
  /** Ctrl+S in a pane: the compare tab's save. */
  onSave: () => void;
}

/** What a pane takes from the settings and the theme; it follows every change of them. */
function paneSettings(s: Settings, theme: Theme): Extension {
  const tabSize = typeof s.tab_size === "number" && s.tab_size > 0 ? s.tab_size : 4;
  const spaces = s.translate_tabs_to_spaces === true;
  return [
    EditorState.tabSize.of(tabSize),
    indentUnit.of(spaces ? " ".repeat(tabSize) : "\t"),
    s.word_wrap === true ? EditorView.lineWrapping : [],
    s.highlight_line !== false ? highlightActiveLine() : [],
    editorThemeFor(theme),
  ];
}

/** The extensions every pane carries. */
export function paneExtensions(o: PaneOptions): Extension {
  return [
    focusesInPlace,
    lineNumbers(),
    highlightSpecialChars(),
    drawSelection(),
    history(),
    search({ top: true }),
    highlightSelectionMatches({ minSelectionLength: 2, maxMatches: 500 }),
    keymap.of([{ key: "Mod-s", preventDefault: true, run: () => (o.onSave(), true) }]),
    keymap.of([...searchKeymap, ...historyKeymap, indentWithTab, ...defaultKeymap]),
    EditorState.readOnly.of(o.readonly),
    EditorView.editable.of(!o.readonly),
    EditorState.phrases.of({
      Accept: translate("compare.accept"),
      Reject: translate("compare.reject"),
      "Revert this chunk": translate("compare.revertChunk"),
      "$ unchanged lines": translate("compare.unchangedLines"),
    }),
    o.language,
    settingsPart(paneSettings),
    EditorView.updateListener.of(o.onUpdate),
    blockMarks,
  ];
}

/** The range of a chunk on one side, clamped to the document. */
export function sideRange(chunk: Chunk, side: "a" | "b"): { from: number; to: number } {
  return side === "a" ? { from: chunk.fromA, to: chunk.endA } : { from: chunk.fromB, to: chunk.endB };
}

function buildMarks(view: EditorView): DecorationSet {
  const info = getChunks(view.state);
  const builder = new RangeSetBuilder<Decoration>();
  if (!info || !info.side) return builder.finish();
  const side = info.side;
  const doc = view.state.doc;
  const ranges: Range<Decoration>[] = [];
  for (const chunk of info.chunks) {
    const { from, to } = sideRange(chunk, side);
    const other = side === "a" ? chunk.endB - chunk.fromB : chunk.endA - chunk.fromA;
    if (to <= from) continue;
    const only = other === 0;
    const words: { from: number; to: number }[] = [];
    if (!only) {
      for (const c of chunk.changes) {
        const f = (side === "a" ? c.fromA : c.fromB) + from;
        const t = (side === "a" ? c.toA : c.toB) + from;
        if (t > f) words.push({ from: f, to: Math.min(t, doc.length) });
      }
    }
    const lineClass = only ? (side === "a" ? "diff--removed" : "diff--added") : side === "a" ? "diff--changed-left" : "diff--changed-right";
    const wordClass = side === "a" ? "diff__word--removed" : "diff__word--added";
    for (let pos = from; pos < to && pos <= doc.length; ) {
      const line = doc.lineAt(pos);
      let heavy = false;
      if (!only && line.length > 0) {
        let covered = 0;
        for (const w of words) covered += Math.max(0, Math.min(w.to, line.to) - Math.max(w.from, line.from));
        heavy = covered * 2 > line.length;
      }
      ranges.push(Decoration.line({ class: `${lineClass}${heavy ? " diff--heavy" : ""}` }).range(line.from));
      for (const w of words) {
        const f = Math.max(w.from, line.from);
        const t = Math.min(w.to, line.to);
        if (t > f) ranges.push(Decoration.mark({ class: wordClass }).range(f, t));
      }
      if (line.to >= doc.length) break;
      pos = line.to + 1;
    }
  }
  ranges.sort((x, y) => x.from - y.from || x.value.startSide - y.value.startSide);
  for (const r of ranges) builder.add(r.from, r.to, r.value);
  return builder.finish();
}

const blockMarks = ViewPlugin.fromClass(
  class {
    decorations: DecorationSet;
    constructor(view: EditorView) {
      this.decorations = buildMarks(view);
    }
    update(u: ViewUpdate) {
      if (u.docChanged || u.transactions.length > 0 || getChunks(u.state) !== getChunks(u.startState)) this.decorations = buildMarks(u.view);
    }
  },
  { decorations: (v) => v.decorations },
);

class CopyMarker extends GutterMarker {
  constructor(readonly glyph: string, readonly title: string, readonly run: () => void) {
    super();
  }
  override eq(other: CopyMarker): boolean {
    return other.glyph === this.glyph;
  }
  override toDOM(): HTMLElement {
    const el = document.createElement("span");
    el.className = "cmp__copy";
    el.textContent = this.glyph;
    el.title = this.title;
    el.addEventListener("mousedown", (e) => {
      e.preventDefault();
      e.stopPropagation();
      this.run();
    });
    return el;
  }
}

/** A copy marker ("»" or "«") that runs `run` when pressed. */
export function copyMarker(glyph: string, title: string, run: () => void): GutterMarker {
  return new CopyMarker(glyph, title, run);
}

/** The copy gutter of a split pane: "»" on the left pane, "«" on the right, at each block's first line. */
export function copyGutter(side: "a" | "b", copy: (chunk: Chunk) => void): Extension {
  const glyph = side === "a" ? "»" : "«";
  const title = translate(side === "a" ? "compare.copyToRight" : "compare.copyToLeft");
  return gutter({
    class: "cmp__copyGutter",
    markers(view) {
      const builder = new RangeSetBuilder<GutterMarker>();
      const info = getChunks(view.state);
      if (!info) return builder.finish();
      for (const chunk of info.chunks) {
        const { from } = sideRange(chunk, side);
        const line = view.state.doc.lineAt(Math.min(from, view.state.doc.length));
        builder.add(line.from, line.from, new CopyMarker(glyph, title, () => copy(chunk)));
      }
      return builder.finish();
    },
    lineMarkerChange: (u) => getChunks(u.state) !== getChunks(u.startState) || u.docChanged,
  });
}

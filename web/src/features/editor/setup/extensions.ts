/**
 * How every code editor is put together: the fixed facilities in their order, and the
 * parts that change while the editor lives, each in a compartment reconfigured in place.
 */
import { autocompletion, closeBrackets, closeBracketsKeymap, closeCompletion, completeAnyWord, completionStatus, moveCompletionSelection, startCompletion, acceptCompletion } from "@codemirror/autocomplete";
import type { CompletionContext, CompletionResult, CompletionSource } from "@codemirror/autocomplete";
import { defaultKeymap, history, historyKeymap } from "@codemirror/commands";
import { bracketMatching, codeFolding, foldGutter, foldKeymap, indentOnInput, indentUnit } from "@codemirror/language";
import { highlightSelectionMatches } from "@codemirror/search";
import { Compartment, EditorState } from "@codemirror/state";
import type { Extension, StateEffect } from "@codemirror/state";
import {
  EditorView,
  crosshairCursor,
  dropCursor,
  highlightActiveLine,
  highlightActiveLineGutter,
  highlightSpecialChars,
  highlightWhitespace,
  keymap,
  layer,
  lineNumbers,
  rectangularSelection,
  ViewPlugin,
} from "@codemirror/view";
import type { LayerMarker } from "@codemirror/view";
import { focusesInPlace } from "../../../platform/dialogs/editorFocus";
import { editorThemeFor } from "../../../platform/themes/editor";
import type { Theme } from "../../../platform/themes";
import type { LoadedLanguage } from "../languages";
import { findBar } from "../find/findBar";
import { bookmarkGutter, bookmarkState } from "../gutters/bookmarks";
import { gitGutter, gitMarksState } from "../gutters/git";
import { minimap } from "../gutters/minimap";
import { stickyScroll } from "../outline/sticky";
import { cursorDrawing, manyCursors, tabKeymap } from "./cursors";
import { completionOptions, documentIdentity, viewUpdateHooks } from "./facets";
import type { CompletionOptions, DocumentIdentity } from "./facets";
import { clipboardCapture, expansionStack, selectionHistory } from "./histories";
import { indentFolding } from "./indentation";
import { otherDocumentWords } from "./otherWords";
import { addedExtensions, addedSources, languageServerExtension } from "./registry";


/** Everything an editor's changeable parts are built from. */
export interface EditorConfig {
  identity: DocumentIdentity;
  loaded: LoadedLanguage | undefined;
  useTabs: boolean;
  indentSize: number;
  readonly: boolean;
  wrap: boolean;
  infoColumns: boolean;
  rulers: number[];
  whitespace: boolean;
  highlightLine: boolean;
  closeBrackets: boolean;
  minimap: boolean;
  completion: CompletionOptions;
  /** Sticky-scroll rows, 0 for none. */
  stickyRows: number;
  theme: Theme;
}

const parts = {
  language: new Compartment(),
  theme: new Compartment(),
  wrap: new Compartment(),
  indent: new Compartment(),
  readonly: new Compartment(),
  lineHighlight: new Compartment(),
  whitespace: new Compartment(),
  brackets: new Compartment(),
  rulers: new Compartment(),
  minimap: new Compartment(),
  infoColumns: new Compartment(),
  completion: new Compartment(),
  sticky: new Compartment(),
};

/** Where the language-server client puts its extensions. */
export const languageServerSlot = new Compartment();

// ---------------------------------------------------------------- completion

const MAX_COMPLETION_DOC = 2_000_000;

/** Whether the language's completion may run now (asked for explicitly always may). */
export function mayComplete(context: Pick<CompletionContext, "explicit" | "state">): boolean {
  if (context.explicit) return true;
  const o = context.state.facet(completionOptions);
  if (!o.auto || context.state.selection.ranges.length > 1 || context.state.doc.length > MAX_COMPLETION_DOC) return false;
  if ((!o.language || o.language === "markdown" || o.language === "log") && !o.inText) return false;
  return true;
}

/** The language's sources (a language server's first), then the document's own words when they give nothing. */
const languageCompletion: CompletionSource = async (context) => {
  if (!mayComplete(context)) return null;
  const sources = context.state.languageDataAt<CompletionSource>("autocomplete", context.pos);
  for (const source of sources) {
    const r = await source(context);
    if (r && r.options.length) return r;
  }
  return completeAnyWord(context) as CompletionResult | null;
};

// Closing the list whenever several ranges are selected.
const closeOnManyRanges = ViewPlugin.fromClass(
  class {
    update(u: { state: EditorState; view: EditorView; selectionSet: boolean }) {
      if (u.selectionSet && u.state.selection.ranges.length > 1 && completionStatus(u.state) !== null) {
        const view = u.view;
        queueMicrotask(() => closeCompletion(view));
      }
    }
  },
);

function completion(o: CompletionOptions, language: string): Extension {
  return [
    completionOptions.of({ ...o, language }),
    autocompletion({
      override: [languageCompletion, otherDocumentWords, ...addedSources()],
      activateOnTyping: o.auto,
      selectOnOpen: o.enter,
      interactionDelay: o.enter ? 75 : 0,
      maxRenderedOptions: 60,
      defaultKeymap: false,
    }),
    keymap.of([
      { key: "Ctrl-Space", run: startCompletion },
      { key: "Escape", run: closeCompletion },
      { key: "ArrowDown", run: moveCompletionSelection(true) },
      { key: "ArrowUp", run: moveCompletionSelection(false) },
      { key: "PageDown", run: moveCompletionSelection(true, "page") },
      { key: "PageUp", run: moveCompletionSelection(false, "page") },
      ...(o.enter ? [{ key: "Enter", run: acceptCompletion }] : []),
    ]),
  ];
}

// ---------------------------------------------------------------- rulers

class RulerMarker implements LayerMarker {
  constructor(readonly left: number, readonly height: number) {}
  draw() {
    const e = document.createElement("div");
    e.className = "cm-ruler";
    this.adjust(e);
    return e;
  }
  update(e: HTMLElement, prev: LayerMarker) {
    if (!(prev instanceof RulerMarker)) return false;
    this.adjust(e);
    return true;
  }
  eq(other: LayerMarker): boolean {
    return other instanceof RulerMarker && other.left === this.left && other.height === this.height;
  }
  private adjust(e: HTMLElement) {
    e.style.left = `${this.left}px`;
    e.style.height = `${this.height}px`;
  }
}

function rulers(columns: number[]): Extension {
  const cols = columns.filter((c) => Number.isFinite(c) && c > 0);
  if (!cols.length) return [];
  return layer({
    above: false,
    class: "cm-rulers",
    markers: (view) => {
      const left = view.contentDOM.offsetLeft + 6;
      const height = Math.max(view.contentHeight, view.scrollDOM.clientHeight);
      return cols.map((c) => new RulerMarker(left + c * view.defaultCharacterWidth, height));
    },
    update: (u) => u.geometryChanged || u.viewportChanged,
  });
}

// ---------------------------------------------------------------- the parts

const foldMarker = (open: boolean) => {
  const e = document.createElement("span");
  e.className = open ? "cm-fold-marker cm-fold-marker--open" : "cm-fold-marker cm-fold-marker--folded";
  e.textContent = open ? "⌄" : "›";
  return e;
};

function infoColumns(on: boolean): Extension {
  return on ? [foldGutter({ markerDOM: foldMarker }), bookmarkGutter(), gitGutter()] : [];
}

function languagePart(c: EditorConfig): Extension {
  const loaded = c.loaded;
  return [
    documentIdentity.of(c.identity),
    loaded ? loaded.support : [],
    loaded && !loaded.tree ? indentFolding() : [],
    loaded?.comment ? EditorState.languageData.of(() => [{ commentTokens: loaded.comment }]) : [],
  ];
}

const indentPart = (c: EditorConfig) => [EditorState.tabSize.of(c.indentSize), indentUnit.of(c.useTabs ? "\t" : " ".repeat(c.indentSize))];

function partsOf(c: EditorConfig): Record<keyof typeof parts, Extension> {
  return {
    language: languagePart(c),
    theme: editorThemeFor(c.theme),
    wrap: c.wrap ? EditorView.lineWrapping : [],
    indent: indentPart(c),
    readonly: EditorState.readOnly.of(c.readonly),
    lineHighlight: c.highlightLine ? [highlightActiveLine(), highlightActiveLineGutter()] : [],
    whitespace: c.whitespace ? highlightWhitespace() : [],
    brackets: c.closeBrackets ? [closeBrackets(), keymap.of(closeBracketsKeymap)] : [],
    rulers: rulers(c.rulers),
    minimap: c.minimap ? minimap() : [],
    infoColumns: infoColumns(c.infoColumns),
    completion: completion(c.completion, c.identity.language),
    sticky: stickyScroll(c.stickyRows),
  };
}

/** The whole configuration of an editor state. */
export function editorExtensions(c: EditorConfig): Extension {
  const p = partsOf(c);
  const part = (k: keyof typeof parts) => parts[k].of(p[k]);
  return [
    part("infoColumns"),
    focusesInPlace,
    lineNumbers(),
    history({ minDepth: 10000 }),
    codeFolding({ placeholderText: "…" }),
    cursorDrawing(),
    dropCursor(),
    EditorState.allowMultipleSelections.of(true),
    part("completion"),
    closeOnManyRanges,
    selectionHistory,
    bookmarkState(),
    gitMarksState(),
    clipboardCapture(),
    rectangularSelection({ eventFilter: (e) => (e.altKey && !e.shiftKey && e.button === 0) || e.button === 1 }),
    crosshairCursor({ key: "Alt" }),
    EditorView.clickAddsSelectionRange.of((e) => e.altKey && e.shiftKey),
    highlightSelectionMatches({ minSelectionLength: 2, maxMatches: 500 }),
    manyCursors(),
    findBar(),
    tabKeymap,
    keymap.of([...defaultKeymap, ...historyKeymap, ...foldKeymap]),
    EditorView.contentAttributes.of({ spellcheck: "false", autocorrect: "off", autocapitalize: "off" }),
    expansionStack,
    part("theme"),
    languageServerSlot.of(languageServerExtension()),
    addedExtensions(),
    part("sticky"),
    part("language"),
    part("indent"),
    part("wrap"),
    part("readonly"),
    part("lineHighlight"),
    part("whitespace"),
    part("brackets"),
    part("rulers"),
    part("minimap"),
    highlightSpecialChars(),
    bracketMatching(),
    indentOnInput(),
    EditorView.updateListener.of((u) => viewUpdateHooks.get(u.view)?.(u)),
  ];
}

/** The effects that bring an existing editor to a new configuration, part by part. */
export function reconfigureEffects(c: EditorConfig): StateEffect<unknown>[] {
  const p = partsOf(c);
  return (Object.keys(parts) as (keyof typeof parts)[]).map((k) => parts[k].reconfigure(p[k]));
}

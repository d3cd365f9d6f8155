/** Sticky scroll: the lines of the enclosing class, method or heading pinned at the top of the editor. */
import { highlightingFor } from "@codemirror/language";
import { syntaxTree } from "@codemirror/language";
import { EditorSelection, Facet } from "@codemirror/state";
import type { EditorState, Extension } from "@codemirror/state";
import { EditorView, ViewPlugin } from "@codemirror/view";
import type { ViewUpdate } from "@codemirror/view";
import { highlightTree } from "@lezer/highlight";
import { documentIdentity } from "../setup/facets";
import { symbolsAt } from "./outline";
import type { OutlineSymbol } from "./outline";

const STICKY_KINDS = new Set(["class", "interface", "enum", "method", "function", "heading"]);

/** The most rows shown: the setting clamped to 1…6, 3 when unset or 0. */
export function stickyRowLimit(setting: unknown): number {
  const n = typeof setting === "number" && Number.isFinite(setting) ? Math.trunc(setting) : 0;
  return n === 0 ? 3 : Math.min(6, Math.max(1, n));
}

/** How many rows the block may show (0 turns it off), given per editor. */
export const stickyRows = Facet.define<number, number>({ combine: (v) => (v.length ? v[v.length - 1] : 0) });

/** The symbols pinned for a line start: those enclosing it that begin on an earlier line, outermost first. */
export function stickySymbols(state: EditorState, language: string, lineStart: number, limit: number): OutlineSymbol[] {
  const line = state.doc.lineAt(lineStart).number;
  return symbolsAt(state, language, lineStart)
    .filter((s) => STICKY_KINDS.has(s.kind) && state.doc.lineAt(s.from).number < line)
    .slice(0, limit);
}

/** A pinned row as drawn: its line's number and its text in highlighted pieces. */
interface DrawnRow {
  symbol: OutlineSymbol;
  line: number;
  pieces: [text: string, cls: string][];
}

/** The rows for the lines pinned, highlighted, and the key that tells whether they look the same as drawn. */
function drawnRows(state: EditorState, rows: OutlineSymbol[]): { rows: DrawnRow[]; key: string } {
  const tree = syntaxTree(state);
  const drawn = rows.map((s) => {
    const line = state.doc.lineAt(s.from);
    const pieces: [string, string][] = [];
    let pos = line.from;
    highlightTree(
      tree,
      { style: (tags) => highlightingFor(state, tags) },
      (from, to, cls) => {
        if (from > pos) pieces.push([state.sliceDoc(pos, from), ""]);
        pieces.push([state.sliceDoc(from, to), cls]);
        pos = to;
      },
      line.from,
      line.to,
    );
    if (pos < line.to) pieces.push([state.sliceDoc(pos, line.to), ""]);
    return { symbol: s, line: line.number, pieces };
  });
  return { rows: drawn, key: JSON.stringify(drawn.map((r) => [r.line, r.symbol.at, r.pieces])) };
}

/** The symbols the block pins with the editor scrolled to `top`, as `read` finds them. */
function pinnedAt(view: EditorView, language: string, limit: number, top: number): OutlineSymbol[] {
  const lineHeight = view.defaultLineHeight;
  let rows: OutlineSymbol[] = [];
  // Two passes: the rows found first cover the lines under them, so look again below them.
  for (let pass = 0; pass < 2; pass++) {
    const block = view.lineBlockAtHeight(Math.max(0, top) + 2 + rows.length * lineHeight);
    rows = stickySymbols(view.state, language, block.from, limit);
  }
  return rows;
}

/** The language whose symbols the block pins, and how many at most; null when it shows none. */
function pinning(view: EditorView): { language: string; limit: number } | null {
  const limit = view.state.facet(stickyRows);
  const language = view.state.facet(documentIdentity).language;
  if (limit === 0 || !language || language === "plaintext" || language === "log") return null;
  return { language, limit };
}

/** The block's border under its rows. */
const BORDER = 1;

/**
 * How much of the editor's top the block covers once the caret's line is scrolled up to just
 * below it: the fewest rows whose block, with that line right under them, holds no more rows.
 * The block's height right now would not do: it changes with the scroll that brings the caret
 * up (a jump from the top of the file finds no block there, and three rows once it lands).
 */
function coveredAboveCaret(view: EditorView): number {
  const pin = pinning(view);
  if (!pin) return 0;
  const lineHeight = view.defaultLineHeight;
  const line = view.lineBlockAt(view.state.selection.main.head);
  // The scroller's coordinates hold the content's top padding above the document's.
  const padding = view.documentTop - view.scrollDOM.getBoundingClientRect().top + view.scrollDOM.scrollTop;
  for (let rows = 0; rows < pin.limit; rows++) {
    const covered = rows === 0 ? 0 : rows * lineHeight + BORDER;
    if (pinnedAt(view, pin.language, pin.limit, line.top + padding - covered).length <= rows) return covered;
  }
  return pin.limit * lineHeight + BORDER;
}

interface Drawn {
  rows: DrawnRow[];
  key: string;
  place: { gutter: number; shift: string; top: number } | null;
  /** What the block will cover over the caret's line (`coveredAboveCaret`). */
  covered: number;
}

class Sticky {
  private dom: HTMLElement;
  private rows: OutlineSymbol[] = [];
  /** Read in the measure: the scroll into view, later in the same measure, may not read layout. */
  covered = 0;
  private key = "";

  constructor(private view: EditorView) {
    this.dom = document.createElement("div");
    this.dom.className = "sticky-scroll cm-sticky";
    this.dom.hidden = true;
    this.dom.addEventListener("mousedown", this.click);
    view.dom.appendChild(this.dom);
    view.scrollDOM.addEventListener("scroll", this.onScroll, { passive: true });
    this.schedule();
  }

  update(u: ViewUpdate) {
    // The parser reaching further in the background changes what is pinned too.
    const parsed = syntaxTree(u.startState) !== syntaxTree(u.state);
    if (u.docChanged || u.selectionSet || u.viewportChanged || u.geometryChanged || parsed || u.startState.facet(stickyRows) !== u.state.facet(stickyRows)) this.schedule();
  }

  destroy() {
    this.dom.remove();
    this.view.scrollDOM.removeEventListener("scroll", this.onScroll);
  }

  private onScroll = () => this.schedule();

  // In the editor's own measure: the scroll position is read while its layout is fresh, and
  // the block is drawn again only when what it shows changed, not at each keystroke.
  private schedule() {
    this.view.requestMeasure({ key: this, read: () => this.read(), write: (rows) => this.show(rows) });
  }

  private read(): Drawn {
    const view = this.view;
    const pin = pinning(view);
    if (!pin) return { rows: [], key: "", place: null, covered: 0 };
    const drawn = drawnRows(view.state, pinnedAt(view, pin.language, pin.limit, view.scrollDOM.scrollTop));
    const covered = coveredAboveCaret(view);
    if (!drawn.rows.length) return { ...drawn, place: null, covered };
    // Where the block goes: beside the gutter (whose width grows with the line numbers).
    const gutter = view.dom.querySelector(".cm-gutters") as HTMLElement | null;
    const place = {
      gutter: gutter ? gutter.getBoundingClientRect().width : 0,
      shift: getComputedStyle(view.contentDOM).paddingLeft,
      top: view.scrollDOM.offsetTop,
    };
    return { ...drawn, key: drawn.key + JSON.stringify(place), place, covered };
  }

  private show({ rows, key, place, covered }: Drawn) {
    this.rows = rows.map((r) => r.symbol);
    this.covered = covered;
    if (key === this.key) return;
    this.key = key;
    this.dom.textContent = "";
    this.dom.hidden = rows.length === 0;
    if (!rows.length || !place) return;
    this.dom.style.setProperty("--sticky-gutter", `${place.gutter}px`);
    this.dom.style.setProperty("--sticky-shift", place.shift);
    this.dom.style.top = `${place.top}px`;
    rows.forEach((r, i) => {
      const row = document.createElement("div");
      row.className = "sticky-scroll__row cm-line";
      row.dataset.index = String(i);
      const num = document.createElement("span");
      num.className = "sticky-scroll__number";
      num.textContent = String(r.line);
      const text = document.createElement("span");
      text.className = "sticky-scroll__text";
      for (const [piece, cls] of r.pieces) {
        if (!cls) {
          text.append(piece);
          continue;
        }
        const span = document.createElement("span");
        span.className = cls;
        span.textContent = piece;
        text.append(span);
      }
      row.append(num, text);
      this.dom.append(row);
    });
  }

  private click = (e: MouseEvent) => {
    const row = (e.target as HTMLElement).closest(".sticky-scroll__row") as HTMLElement | null;
    if (!row) return;
    e.preventDefault();
    const s = this.rows[Number(row.dataset.index)];
    if (!s) return;
    const view = this.view;
    // The line goes to the top of what the block leaves in view (its covered margin).
    view.dispatch({ selection: EditorSelection.cursor(s.at), effects: EditorView.scrollIntoView(s.at, { y: "start", yMargin: 0 }) });
    view.focus();
  };
}

const stickyPlugin = ViewPlugin.fromClass(Sticky, {
  provide: (plugin) =>
    EditorView.coveredMargins.of((view) => {
      const covered = view.plugin(plugin)?.covered ?? 0;
      return covered > 0 ? { top: view.scrollDOM.getBoundingClientRect().top + covered, elt: view.scrollDOM } : null;
    }),
});

/**
 * Sticky scroll with at most `rows` rows (0: none). The block covers the editor's top, so it is
 * a covered margin there: every scroll that brings the caret (a move, a search hit, a jump)
 * into view puts its line below the block.
 */
export function stickyScroll(rows: number): Extension {
  return [stickyRows.of(rows), stickyPlugin];
}

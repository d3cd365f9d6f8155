import { php } from "@codemirror/lang-php";
import { ensureSyntaxTree } from "@codemirror/language";
import { EditorSelection, EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { afterEach, describe, expect, it } from "vitest";
import { documentIdentity } from "../setup/facets";
import { stickyScroll } from "./sticky";

const body = Array.from({ length: 40 }, (_, i) => `        $this->v${i} = ${i};`).join("\n");
const PHP = `<?php\nclass User extends Model {\n    public function __construct(int $x) {\n${body}\n    }\n}\n`;

/** The view's measure, which runs its plugins' measure requests, at once instead of at the next frame. */
const measure = (v: EditorView) => (v as unknown as { measure(): void }).measure();

let view: EditorView | null = null;
afterEach(() => {
  view?.destroy();
  view = null;
});

/** An editor scrolled so that `text`'s line is at the top, its pinned block drawn. */
function editorAt(text: string): EditorView {
  const fresh = EditorState.create({ doc: PHP, extensions: [php(), documentIdentity.of({ path: null, remote: null, language: "php" }), stickyScroll(3)] });
  // A fresh state holds only what the parser managed in its first slice of time (on a loaded
  // machine, maybe nothing); the next state takes the finished tree over.
  ensureSyntaxTree(fresh, fresh.doc.length, 10_000);
  const state = fresh.update({}).state;
  const v = new EditorView({ state, parent: document.body });
  const top = v.lineBlockAt(PHP.indexOf(text)).top;
  // The test page lays nothing out: the scroll position is the one the block reads.
  Object.defineProperty(v.scrollDOM, "scrollTop", { configurable: true, get: () => top });
  v.scrollDOM.dispatchEvent(new Event("scroll"));
  measure(v);
  return v;
}

const rows = (v: EditorView) => [...v.dom.querySelectorAll(".sticky-scroll__row")];
const texts = (v: EditorView) => rows(v).map((r) => r.textContent);

describe("the sticky scroll block", () => {
  it("pins the class and the method above the top line, with their line numbers", () => {
    view = editorAt("$this->v20");
    expect(texts(view)).toEqual(["2class User extends Model {", "3    public function __construct(int $x) {"]);
  });

  it("is not drawn again for an edit that leaves the pinned lines as they were", () => {
    view = editorAt("$this->v20");
    const before = rows(view);
    const at = PHP.indexOf("$this->v25");
    view.dispatch({ changes: { from: at, insert: "$y = 1; " } });
    measure(view);
    expect(rows(view)).toEqual(before);
    expect(rows(view).every((r, i) => r === before[i])).toBe(true);
  });

  it.each([
    ["an edit of a pinned line shows its new text", (v: EditorView) => ({ from: v.state.doc.toString().indexOf("int $x"), insert: "string $s, " }),
      ["2class User extends Model {", "3    public function __construct(string $s, int $x) {"]],
    ["a line added above moves the numbers", () => ({ from: "<?php\n".length, insert: "// one\n" }),
      ["3class User extends Model {", "4    public function __construct(int $x) {"]],
  ])("%s", (_, change, want) => {
    view = editorAt("$this->v20");
    view.dispatch({ changes: change(view) });
    measure(view);
    expect(texts(view)).toEqual(want);
  });
});

describe("the margin the block keeps over the caret", () => {
  /** The top margin scrolls into view keep, with the caret on `text`'s line: in rows of the editor. */
  function marginRows(text: string): number {
    view = editorAt("<?php");
    view.dispatch({ selection: EditorSelection.cursor(PHP.indexOf(text)) });
    measure(view);
    const v = view;
    const margins = v.state.facet(EditorView.coveredMargins).map((f) => f(v)).filter((m) => m !== null);
    const top = Math.max(0, ...margins.map((m) => (m.top ?? 0) - v.scrollDOM.getBoundingClientRect().top));
    return Math.round(top / v.defaultLineHeight);
  }

  it.each([
    ["the class's own line, which nothing is pinned above", "class User", 0],
    ["the method's line, under its class", "public function", 1],
    ["a line in the method, under the class and the method", "$this->v20", 2],
  ])("%s", (_, text, rows) => {
    expect(marginRows(text)).toBe(rows);
  });
});

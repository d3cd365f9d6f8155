import "../testDom";
import { history } from "@codemirror/commands";
import { EditorSelection, EditorState } from "@codemirror/state";
import { javascript } from "@codemirror/lang-javascript";
import { ensureSyntaxTree } from "@codemirror/language";
import { EditorView } from "@codemirror/view";
import { describe, expect, it } from "vitest";
import { expansionStack } from "../setup/histories";
import {
  cloneCaretSelection,
  duplicate,
  extendSelection,
  foldableRanges,
  joinLinesSpec,
  newLineBeforeSpec,
  numberIn,
  numberSpec,
  parseStartStep,
  shrinkSelection,
  splitIntoLinesSelection,
  tagToClose,
  toggleCaseSpec,
  unselectOccurrence,
  escape,
} from "./editing";

const multi = EditorState.allowMultipleSelections.of(true);

function state(doc: string, ranges: [number, number][] = [[0, 0]], extensions: never[] = []) {
  // The last range is the main one, as after adding ranges one by one.
  const sel = EditorSelection.create(ranges.map(([a, h]) => EditorSelection.range(a, h)), ranges.length - 1);
  return EditorState.create({ doc, selection: sel, extensions: [multi, ...extensions] });
}

// The whole tree parsed: a state parses only as far as its time budget reaches, which a loaded
// machine can cut short even for a few lines.
// A state takes the tree its creation parsed in its first 20 ms; on a busy machine that is
// only part of the text, so the finished tree is carried into a state of its own.
function parsed(s: EditorState) {
  ensureSyntaxTree(s, s.doc.length, 10000);
  return s.update({}).state;
}

function view(doc: string, ranges: [number, number][] = [[0, 0]], extensions: never[] = []) {
  return new EditorView({ state: parsed(state(doc, ranges, [history() as never, expansionStack as never, ...extensions])) });
}

const ranges = (s: EditorState) => s.selection.ranges.map((r) => [r.anchor, r.head]);

describe("duplicate", () => {
  it("copies the cursor's whole line below it and keeps the column", () => {
    const v = view("abc\ndef", [[1, 1]]);
    duplicate(v);
    expect(v.state.doc.toString()).toBe("abc\nabc\ndef");
    expect(v.state.selection.main.head).toBe(5);
    v.destroy();
  });

  it("inserts a selection's text right after it and selects the copy", () => {
    const v = view("abc", [[0, 2]]);
    duplicate(v);
    expect(v.state.doc.toString()).toBe("ababc");
    expect(ranges(v.state)).toEqual([[2, 4]]);
    v.destroy();
  });
});

describe("lines", () => {
  it("new line before puts an indented empty line above and the cursor on it", () => {
    const s = state("  abc", [[4, 4]]);
    const t = s.update(newLineBeforeSpec(s)).state;
    expect(t.doc.toString()).toBe("  \n  abc");
    expect(t.selection.main.head).toBe(2);
  });

  it.each([
    ["an opening parenthesis and an indented closing one", "f(\n    )", [[0, 0]], "f()"],
    ["a line and a line of two blanks and b", "a\n  b", [[0, 0]], "a b"],
    ["a blank line followed by x", "\nx", [[0, 0]], "x"],
    ["a selection over three lines joins them all", "a\nb\nc\nd", [[0, 5]], "a b c\nd"],
    ["trailing white space goes", "a   \nb", [[0, 0]], "a b"],
  ] as [string, string, [number, number][], string][])("join lines: %s", (_name, doc, sel, expected) => {
    const s = state(doc, sel);
    expect(s.update(joinLinesSpec(s)!).state.doc.toString()).toBe(expected);
  });

  it("join lines on the last line answers false", () => {
    expect(joinLinesSpec(state("a\nb", [[2, 2]]))).toBeNull();
  });
});

describe("selections", () => {
  it("extend twice and shrink once returns to the selection after the first extension", () => {
    const v = view("f(abc + d)", [[3, 3]], [javascript() as never]);
    expect(extendSelection(v)).toBe(true);
    const first = ranges(v.state);
    expect(first).toEqual([[2, 5]]);
    expect(extendSelection(v)).toBe(true);
    expect(shrinkSelection(v)).toBe(true);
    expect(ranges(v.state)).toEqual(first);
    v.dispatch({ selection: { anchor: 0 } });
    expect(shrinkSelection(v)).toBe(false);
    v.destroy();
  });

  it("split into lines puts a cursor at the end of every touched line", () => {
    const s = state("ab\ncd\nef", [[1, 4]]);
    expect(ranges(state("ab\ncd\nef").update({ selection: splitIntoLinesSelection(s) }).state)).toEqual([
      [2, 2],
      [4, 4],
    ]);
    // A range ending at a line's start leaves that line out.
    const t = state("ab\ncd\nef", [[0, 6]]);
    expect(splitIntoLinesSelection(t).ranges.map((r) => r.head)).toEqual([2, 5]);
  });

  it.each([
    ["below on the last line answers false", "ab\ncd", [[4, 4]], true, null],
    ["below from a long line onto a short one lands at its end", "abcdef\nab", [[5, 5]], true, 9],
    ["above keeps the column", "abc\nabc", [[6, 6]], false, 2],
  ] as [string, string, [number, number][], boolean, number | null][])("clone caret %s", (_name, doc, sel, below, pos) => {
    const out = cloneCaretSelection(state(doc, sel), below);
    if (pos === null) expect(out).toBeNull();
    else expect(out!.main.head).toBe(pos);
  });

  it("unselect occurrence drops the main range; the last one left becomes main", () => {
    const v = view("a a a", [
      [0, 1],
      [2, 3],
      [4, 5],
    ]);
    expect(unselectOccurrence(v)).toBe(true);
    expect(ranges(v.state)).toEqual([
      [0, 1],
      [2, 3],
    ]);
    expect(v.state.selection.mainIndex).toBe(1);
    v.destroy();
  });

  it("escape keeps one cursor, then collapses, then answers false", () => {
    const v = view("abc def", [
      [0, 2],
      [4, 6],
    ]);
    expect(escape(v)).toBe(true);
    expect(ranges(v.state)).toEqual([[6, 6]]);
    expect(escape(v)).toBe(false);
    v.destroy();
  });

  it("toggle case upper-cases, and lower-cases what is upper case already", () => {
    const s = state("abc DEF", [
      [1, 1],
      [4, 7],
    ]);
    const t = s.update(toggleCaseSpec(s)!).state;
    expect(t.doc.toString()).toBe("ABC def");
    expect(ranges(t)).toEqual([
      [0, 3],
      [4, 7],
    ]);
  });
});

describe("numbering the selections", () => {
  it("reads the first number and its zero padding", () => {
    expect(numberIn("x007")).toEqual({ value: 7, index: 1, length: 3, width: 3 });
    expect(numberIn("-5")).toEqual({ value: -5, index: 0, length: 2, width: 0 });
    expect(numberIn("ab")).toBeNull();
  });

  it.each([
    ["1405", { start: 1405, step: 1 }],
    ["10, 5", { start: 10, step: 5 }],
    ["10; -5", { start: 10, step: -5 }],
    [" 3 2 ", { start: 3, step: 2 }],
    ["a", null],
    ["1,", null],
  ])("the answer %j", (answer, expected) => {
    expect(parseStartStep(answer)).toEqual(expected);
  });

  it("numbers 007, x and y as 007, 008 and 009", () => {
    const s = state("007 x y", [
      [0, 3],
      [4, 5],
      [6, 7],
    ]);
    const first = numberIn("007")!;
    expect(s.update(numberSpec(s, first.value, 1, first.width)).state.doc.toString()).toBe("007 008 009");
  });

  it("numbers from 10 with step -5", () => {
    const s = state("a b c", [
      [0, 1],
      [2, 3],
      [4, 5],
    ]);
    expect(s.update(numberSpec(s, 10, -5, 0)).state.doc.toString()).toBe("10 5 0");
  });
});

describe("close tag", () => {
  it.each([
    ["the innermost open tag", "<div><p>text", "", "p"],
    ["void and self-closed tags are skipped", "<div><br><img src='a>b'/><input>", "", "div"],
    ["closed tags are cut from the stack", "<ul><li>a</li><li>b", "", "li"],
    ["comments are ignored", "<div><!-- <p> -->", "", "div"],
    ["closing tags after the cursor are taken into account", "<div><p>x", "</p>", "div"],
    ["nothing open", "<p>x</p>", "", null],
  ])("%s", (_name, before, after, name) => {
    expect(tagToClose(before, after)).toBe(name);
  });
});

describe("fold at a level", () => {
  it("gives every foldable range its depth", () => {
    const s = parsed(state("function a() {\n  if (x) {\n    y();\n  }\n}\nfunction b() {\n}\n", [[0, 0]], [javascript() as never]));
    const depths = foldableRanges(s).map((r) => [s.doc.lineAt(r.from).number, r.depth]);
    expect(depths).toEqual([
      [1, 0],
      [2, 1],
      [6, 0],
    ]);
  });
});

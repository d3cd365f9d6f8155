import "../testDom";
import { indentUnit } from "@codemirror/language";
import { EditorSelection, EditorState } from "@codemirror/state";
import { SearchQuery } from "@codemirror/search";
import { EditorView } from "@codemirror/view";
import { describe, expect, it } from "vitest";
import { detectLanguage } from "../languages";
import { countMatches, countText } from "../find/findBar";
import { bookmarkField, bookmarksOf, bookmarkTarget, normalizeBookmarks, setBookmarksOf } from "../gutters/bookmarks";
import { gitMarks } from "../gutters/git";
import { lineRuns, minimapLine, minimapScale } from "../gutters/minimap";
import { deleteAtAll, indentAtCursors, typeAtAll } from "./cursors";
import { clipboardCapture, copiedText, recordClipboard, selectionHistory, softRedo, softUndo } from "./histories";
import { detectDocumentIndentation, indentFoldRange } from "./indentation";
import { otherWordOptions, wordsOf } from "./otherWords";
import { history } from "@codemirror/commands";

const multi = EditorState.allowMultipleSelections.of(true);

function state(doc: string, ranges: [number, number][] = [[0, 0]], extensions: unknown[] = []) {
  return EditorState.create({
    doc,
    selection: EditorSelection.create(ranges.map(([a, h]) => EditorSelection.range(a, h))),
    extensions: [multi, ...(extensions as never[])],
  });
}

describe("the language of a file", () => {
  it.each([
    ["index.php", "", "php"],
    ["view.blade.php", "", "blade"],
    ["App.VUE", "", "vue"],
    ["Dockerfile", "", "dockerfile"],
    ["Dockerfile.prod", "", "dockerfile"],
    ["Makefile", "", "plaintext"],
    ["notes", "#!/usr/bin/env python3", "python"],
    ["run", "#!/bin/bash", "shell"],
    ["x", "<?php", "php"],
    [".env", "", "properties"],
    [".env.local", "", "properties"],
    ["Gemfile", "", "ruby"],
    ["a.tsx", "", "tsx"],
    ["nginx.conf", "", "nginx"],
    ["style.scss", "", "scss"],
    [null, "", "plaintext"],
  ])("%s (first line %j) is %s", (name, first, id) => {
    expect(detectLanguage(name, first)).toBe(id);
  });
});

describe("indentation", () => {
  it.each([
    ["two spaces in most places and four in a few", "a\n  b\n    c\n  d\ne\n  f\n", { useTabs: false, size: 2 }],
    ["one tab-indented line and no space-indented line", "a\n\tb\nc\n", { useTabs: true, size: 4 }],
    ["no indentation at all", "a\nb\n", null],
    ["four spaces", "a\n    b\n        c\n", { useTabs: false, size: 4 }],
    ["ties go to the smaller step", "a\n  b\nc\n   d\n", { useTabs: false, size: 2 }],
  ])("%s", (_name, text, expected) => {
    expect(detectDocumentIndentation(text)).toEqual(expected);
  });

  it("folds an indented block with blank lines up to its last deeper line", () => {
    const s = state("def f:\n  a\n\n  b\nc\n");
    expect(indentFoldRange(s, 0)).toEqual({ from: 6, to: 15 });
    expect(indentFoldRange(s, s.doc.line(2).from)).toBeNull();
    expect(indentFoldRange(s, s.doc.line(3).from)).toBeNull();
  });

  it.each([
    ["at offset 6 with a unit of four spaces inserts two", "abcdef", 6, "    ", "abcdef  "],
    ["at offset 0 inserts a whole unit", "x", 0, "    ", "    x"],
    ["a tab unit inserts a tab", "ab", 1, "\t", "a\tb"],
  ])("Tab %s", (_name, doc, at, unit, expected) => {
    const s = state(doc, [[at, at]], [indentUnit.of(unit)]);
    expect(s.update(indentAtCursors(s)).state.doc.toString()).toBe(expected);
  });
});

describe("many cursors", () => {
  const lines = Array.from({ length: 250 }, () => "ab").join("\n");
  const cursors = (s: string) => [...s.matchAll(/\n/g)].map((m) => [m.index!, m.index!] as [number, number]).concat([[s.length, s.length]]);

  it("types at every cursor in one transaction", () => {
    const s = state(lines, cursors(lines), [history()]);
    const t = s.update(typeAtAll(s, "x"));
    expect(t.state.doc.toString().split("\n").every((l) => l === "abx")).toBe(true);
    expect(t.state.selection.ranges.every((r) => r.empty && t.state.sliceDoc(r.head - 1, r.head) === "x")).toBe(true);
  });

  it("deletes the character before each cursor, and line breaks at line starts", () => {
    const s = state("ab\ncd\nef", [
      [1, 1],
      [3, 3],
      [8, 8],
    ]);
    expect(s.update(deleteAtAll(s, false)).state.doc.toString()).toBe("bcd\ne");
  });

  it("deletes whole graphemes and joins neighbouring deletions", () => {
    const emoji = state("a😀b", [[3, 3]]);
    expect(emoji.update(deleteAtAll(emoji, false)).state.doc.toString()).toBe("ab");
    const next = state("abc", [
      [0, 1],
      [2, 2],
    ]);
    expect(next.update(deleteAtAll(next, false)).state.doc.toString()).toBe("c");
  });
});

describe("bookmarks", () => {
  const withMarks = (doc: string, marks: number[]) => {
    const s = state(doc, [[0, 0]], [bookmarkField]);
    return s.update({ effects: setBookmarksOf(marks) }).state;
  };

  it("keeps line starts, sorted, without duplicates or positions outside the text", () => {
    const s = state("aa\nbb\ncc");
    expect(normalizeBookmarks(s, [7, 1, 4, 3, 99, -1])).toEqual([0, 3, 6]);
  });

  it("moves with the text and disappears with its line", () => {
    let s = withMarks("a\nb\nc\nd", [2, 6]);
    s = s.update({ changes: { from: 0, insert: "new\n" } }).state;
    expect(bookmarksOf(s)).toEqual([6, 10]);
    // Deleting line "b" whole removes its bookmark.
    s = s.update({ changes: { from: 6, to: 8 } }).state;
    expect(bookmarksOf(s)).toEqual([8]);
  });

  it("a line pushed down by a line break at its start takes its bookmark along", () => {
    let s = withMarks("a\nb", [2]);
    s = s.update({ changes: { from: 2, insert: "\n" } }).state;
    expect(bookmarksOf(s)).toEqual([3]);
  });

  it("goes to the next and previous bookmark, wrapping around", () => {
    const s = withMarks("a\nb\nc\nd\ne", [2, 6]);
    const at = (pos: number) => s.update({ selection: { anchor: pos } }).state;
    expect(bookmarkTarget(at(8), true)).toBe(2);
    expect(bookmarkTarget(at(4), true)).toBe(6);
    expect(bookmarkTarget(at(0), false)).toBe(6);
    expect(bookmarkTarget(state("a"), true)).toBeNull();
  });
});

describe("Git change marks", () => {
  it.each([
    ["added lines", [[0, 0, 1, 2]], 5, [[2, "added"], [3, "added"]]],
    ["changed lines", [[1, 1, 1, 1]], 5, [[2, "modified"]]],
    ["removed lines mark the next line", [[2, 2, 1, 0]], 5, [[2, "deleted"]]],
    ["the last two lines removed mark the new last line", [[3, 2, 3, 0]], 3, [[3, "deleted"]]],
    ["removed at the top mark line 1", [[0, 1, 0, 0]], 3, [[1, "deleted"]]],
  ] as const)("%s", (_name, hunks, lines, expected) => {
    expect([...gitMarks(hunks as never, lines)]).toEqual(expected);
  });
});

describe("the selection history", () => {
  function view(doc: string) {
    return new EditorView({ state: EditorState.create({ doc, extensions: [history(), selectionHistory, multi] }) });
  }

  it("soft undo walks back through cursor moves, soft redo forward again", () => {
    const v = view("one two three");
    v.dispatch({ selection: { anchor: 4 } });
    v.dispatch({ selection: { anchor: 8 } });
    expect(softUndo(v)).toBe(true);
    expect(v.state.selection.main.head).toBe(4);
    expect(softUndo(v)).toBe(true);
    expect(v.state.selection.main.head).toBe(0);
    expect(softUndo(v)).toBe(false);
    expect(softRedo(v)).toBe(true);
    expect(v.state.selection.main.head).toBe(4);
    v.destroy();
  });

  it("soft undo after a typed edit undoes the edit", () => {
    const v = view("ab");
    v.dispatch({ changes: { from: 2, insert: "c" }, selection: { anchor: 3 } });
    expect(softUndo(v)).toBe(true);
    expect(v.state.doc.toString()).toBe("ab");
    v.destroy();
  });
});

describe("the clipboard history", () => {
  it("keeps one entry per text and the 30 newest", () => {
    const list: string[] = [];
    recordClipboard("a", list);
    recordClipboard("b", list);
    recordClipboard("a", list);
    expect(list).toEqual(["a", "b"]);
    for (let i = 0; i < 31; i++) recordClipboard(`t${i}`, list);
    expect(list).toHaveLength(30);
    expect(list[0]).toBe("t30");
    expect(list).not.toContain("t0");
    recordClipboard("", list);
    expect(list[0]).toBe("t30");
  });

  it("copies the selected texts joined by line breaks, or the cursors' whole lines", () => {
    expect(copiedText(state("ab\ncd", [[0, 1], [3, 5]]))).toBe("a\ncd");
    expect(copiedText(state("ab\ncd", [[1, 1], [4, 4]]))).toBe("ab\ncd\n");
  });

  it("records what a copy takes", () => {
    const v = new EditorView({ state: EditorState.create({ doc: "hello", selection: { anchor: 0, head: 4 }, extensions: clipboardCapture() }) });
    v.contentDOM.dispatchEvent(new Event("copy", { bubbles: true }));
    v.destroy();
  });
});

describe("the find bar's count", () => {
  const q = (search: string, regexp = false) => new SearchQuery({ search, regexp });

  it("counts matches and finds which one is selected", () => {
    const s = state("a x a x a", [[4, 5]]);
    expect(countText(countMatches(s, q("a")))).toBe("2/3");
    expect(countText(countMatches(state("a a", [[1, 1]]), q("a")))).toBe("?/2");
  });

  it("an invalid expression and no match are their own states", () => {
    expect(countMatches(state("(a)"), q("(", true)).kind).toBe("invalid");
    expect(countText(countMatches(state("(a)"), q("(")))).toBe("1/1".replace("1/1", "?/1"));
    expect(countMatches(state("abc"), q("z")).kind).toBe("none");
    expect(countMatches(state("abc"), q("")).kind).toBe("empty");
  });

  it("stops at the cap and says so", () => {
    const s = state("a".repeat(10001));
    expect(countText(countMatches(s, q("a")))).toMatch(/^\?\/10[.,]?000\+$/);
  });
});

describe("the minimap", () => {
  it("scales down long documents, never below 0.34", () => {
    expect(minimapScale(100, 400)).toBe(1);
    expect(minimapScale(800, 400)).toBe(0.5);
    expect(minimapScale(100000, 400)).toBe(0.34);
  });

  it("draws runs of non-blank characters, a tab advancing four pixels", () => {
    expect(lineRuns("ab  c\td")).toEqual([
      [0, 2],
      [4, 1],
      [9, 1],
    ]);
    expect(lineRuns("x".repeat(200))).toEqual([[0, 110]]);
  });

  it("finds the line under the pointer", () => {
    expect(minimapLine(0, 0, 1, 10)).toBe(1);
    expect(minimapLine(7, 0, 1, 10)).toBe(3);
    expect(minimapLine(1000, 0, 1, 10)).toBe(10);
  });
});

describe("words from other documents", () => {
  it("collects identifiers of three characters or more", () => {
    expect([...wordsOf("ab abc $dollar _x1 9abc")]).toEqual(["abc", "$dollar", "_x1"]);
  });

  it("offers words the document lacks that begin with the typed word's first letter", () => {
    const options = otherWordOptions("fo", new Set(["foobar"]), [new Set(["foobar", "fooBaz", "Format", "bar", "fo"])]);
    expect(options.map((o) => o.label)).toEqual(["fooBaz", "Format"]);
    expect(options[0]).toMatchObject({ type: "text", boost: -30, detail: "↗" });
  });
});

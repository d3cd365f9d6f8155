import { CompletionContext, autocompletion, type Completion } from "@codemirror/autocomplete";
import { EditorSelection, EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { afterEach, describe, expect, it } from "vitest";
import { snippetTemplate } from "./convert";
import { setPackageSnippets, snippetOption, snippetResult, snippetsOf } from "./snippets";

describe("snippet conversion", () => {
  it.each([
    ["tab stops", "a$1b${2}c$0", "a${1}b${2}c${0}"],
    ["placeholder", "${1:name}", "${1:name}"],
    ["nested tab stop in a placeholder", "${1:foo($2)}", "${1:foo()}"],
    ["nested placeholder keeps its text", "${1:a ${2:b} c}", "${1:a b c}"],
    ["nested braces in a placeholder", "${1:{ ${2:x} \\}}", "${1: x }"],
    ["choice gives its first entry", "${1|a,b|}", "${1:a}"],
    ["choice with an escaped comma", "${1|a\\,b,c|}", "${1:a,b}"],
    ["variables are dropped", "$TM_FILENAME-${CLIPBOARD}", "-"],
    ["variable with a default gives its text", "${TM_SELECTED_TEXT:sel}", "sel"],
    ["variable transform is dropped", "${TM_FILENAME/(.*)/${1:/upcase}/g}x", "x"],
    ["escaped dollar", "\\$x = 1", "$x = 1"],
    ["escaped brace, backslash, comma and bar", "\\} \\\\ \\, \\|", "\\} \\ , |"],
    ["literal braces are escaped", "function() {\n\t$0\n}", "function() \\{\n\t${0}\n\\}"],
    ["lone dollar stays", "cost: $ 5, ${", "cost: $ 5, $\\{"],
    ["unclosed placeholder stays text", "${1:abc", "$\\{1:abc"],
    ["backslash before another character stays", "a\\nb", "a\\nb"],
    ["php variables", "foreach (\\$${1:items} as \\$${2:item}) {\n\t$0\n}", "foreach ($${1:items} as $${2:item}) \\{\n\t${0}\n\\}"],
  ])("%s", (_name, source, template) => expect(snippetTemplate(source)).toBe(template));
});

/** Applies a completion in a real view and answers the text and the selected range. */
function apply(option: Completion, before = ""): { text: string; selected: string } {
  const view = new EditorView({ state: EditorState.create({ doc: before, selection: EditorSelection.cursor(before.length), extensions: [autocompletion()] }) });
  try {
    (option.apply as (v: EditorView, c: Completion, from: number, to: number) => void)(view, option, 0, before.length);
    const sel = view.state.selection.main;
    return { text: view.state.doc.toString(), selected: view.state.sliceDoc(sel.from, sel.to) };
  } finally {
    view.destroy();
  }
}

describe("package snippets", () => {
  afterEach(() => setPackageSnippets([]));
  const snippet = (body: string, extra: Partial<Parameters<typeof snippetOption>[0]> = {}) =>
    snippetOption({ language: "php", prefix: "p", name: "n", body, ...extra });

  it.each([
    ["${1:foo($2)}", "foo()", "foo()"],
    ["${1|a,b|} end", "a end", "a"],
    ["echo \\$x;$0", "echo $x;", ""],
    ["{$1}", "{}", ""],
  ])("%s inserts %j with %j selected", (body, text, selected) => expect(apply(snippet(body), "p")).toEqual({ text, selected }));

  it.each([
    [{ name: "p" }, undefined],
    [{ name: "Loop" }, "Loop"],
    [{ name: "p", description: "A loop" }, "A loop"],
  ])("detail of %j", (extra, detail) => {
    const o = snippet("x", extra);
    expect([o.detail, o.type, o.boost, o.label]).toEqual([detail, "snippet", -10, "p"]);
  });

  const ask = (doc: string, opts: { explicit?: boolean; auto?: boolean; language?: string; ranges?: number } = {}) => {
    const ranges = Array.from({ length: opts.ranges ?? 1 }, (_, i) => EditorSelection.cursor(doc.length - i));
    const state = EditorState.create({ doc, selection: EditorSelection.create(ranges, 0), extensions: [EditorState.allowMultipleSelections.of(true)] });
    const result = snippetResult(new CompletionContext(state, doc.length, opts.explicit ?? false), opts.language ?? "blade", opts.auto ?? true);
    return result && { from: result.from, labels: result.options.map((o) => o.label), stays: (result.validFor as RegExp).test("@fore-a_1") };
  };

  it("answers by language with the word's start", () => {
    setPackageSnippets([
      { language: "blade", prefix: "@foreach", name: "foreach", body: "@foreach ($1)\n@endforeach" },
      { language: "blade", prefix: "@if", name: "if", body: "@if($1)" },
      { language: "php", prefix: "fn", name: "fn", body: "fn() => $0" },
    ]);
    expect(snippetsOf("blade").map((o) => o.label)).toEqual(["@foreach", "@if"]);
    expect(ask("<p>@fo")).toEqual({ from: 3, labels: ["@foreach", "@if"], stays: true });
    expect(ask("x fo-b_1")).toEqual({ from: 2, labels: ["@foreach", "@if"], stays: true });
    expect(ask("@fo", { language: "php" })).toEqual({ from: 0, labels: ["fn"], stays: true });
    expect(ask("@fo", { language: "css" })).toBeNull();
  });

  it.each([
    ["typing with auto_complete on", "@fo", {}, true],
    ["typing with auto_complete false", "@fo", { auto: false }, false],
    ["explicit with auto_complete false", "@fo", { auto: false, explicit: true }, true],
    ["no word while typing", "x ", {}, false],
    ["no word, explicit", "x ", { explicit: true }, true],
    ["several cursors", "@fo\n@fo", { ranges: 2, explicit: true }, false],
  ])("%s", (_name, doc, opts, answers) => {
    setPackageSnippets([{ language: "blade", prefix: "@foreach", name: "foreach", body: "x" }]);
    expect(ask(doc, opts) !== null).toBe(answers);
  });

  it("a new list replaces the old one", () => {
    setPackageSnippets([{ language: "blade", prefix: "@a", name: "a", body: "a" }]);
    setPackageSnippets([{ language: "php", prefix: "b", name: "b", body: "b" }]);
    expect([snippetsOf("blade").length, snippetsOf("php").length]).toEqual([0, 1]);
  });
});

import { EditorSelection, EditorState } from "@codemirror/state";
import { describe, expect, it } from "vitest";
import { formatBlock, formatSpans, minimalChange } from "./formatDocument";
import { formatText, phpIsCodeOnly } from "./formatters";

describe("formatting by language", () => {
  it.each([
    ["json", '{"a":1}\n', '{\n    "a": 1\n}\n'],
    ["json", '{"a":1}', '{\n    "a": 1\n}'],
    ["javascript", "function f(){return 1}\n", "function f() {\n    return 1\n}\n"],
    ["css", "a{color:red}b{x:y}", "a {\n    color: red\n}\n\nb {\n    x: y\n}"],
    ["html", "<div><p>hi</p></div>", "<div>\n    <p>hi</p>\n</div>"],
    ["sql", "SELECT a FROM t WHERE x=1", "SELECT\n    a\nFROM\n    t\nWHERE\n    x = 1"],
    ["sql", "select a from t; select b from u", "select\n    a\nfrom\n    t;\n\nselect\n    b\nfrom\n    u"],
    ["php", "<?php\nif($a){\necho 1;\n}\n", "<?php\nif ($a) {\n    echo 1;\n}\n"],
    ["php", "<div><?php echo 1; ?><p>x</p></div>", "<div><?php echo 1; ?><p>x</p>\n</div>"],
    ["typescript", "function f(x: number) { return x; }", "function f(x: number) {\n    return x;\n}"],
    ["go", "func f() {\nswitch x {\ncase 1:\ny()\n}\n}", "func f() {\n    switch x {\n    case 1:\n        y()\n    }\n}"],
    ["ruby", "def f\nx\nend\n", "def f\n    x\nend\n"],
    ["python", "def f():\n  return 1\n", "def f():\n    return 1\n"],
  ])("%s: %j", async (language, input, expected) => {
    expect(await formatText(language, input, "    ")).toBe(expected);
  });

  it("formats with tabs when the unit is a tab", async () => {
    expect(await formatText("javascript", "if(a){b()}", "\t")).toBe("if (a) {\n\tb()\n}");
    expect(await formatText("sql", "select a from t", "\t")).toBe("select\n\ta\nfrom\n\tt");
  });

  it("reports an SQL failure with the first line of its message", async () => {
    await expect(formatText("sql", "select 'unterminated", "    ")).rejects.toThrow(/^[^\n]+$/);
  });

  it("formats the body of a script lang=ts with the brace formatter", async () => {
    const out = await formatText("vue", '<template><div></div></template>\n<script lang="ts">\nconst a = 1; if (a) { b(); }\n</script>\n', "  ");
    expect(out).toContain('<script lang="ts">\nconst a = 1;\nif (a) {\n  b();\n}\n</script>');
  });

  it("formats Blade through the markup formatter and its directives", async () => {
    const out = await formatText("blade", "<ul>@foreach($xs as $x)<li>{{ $x }}</li>@endforeach</ul>", "  ");
    expect(out).toBe("<ul>\n  @foreach($xs as $x)\n    <li>{{ $x }}</li>\n  @endforeach\n</ul>");
  });

  it.each([
    ["<?php\necho 1;", true],
    ["<?php\necho 1;\n?>\n", true],
    ["<?php echo 1; ?>\n<p>x</p>", false],
    ["echo 1; $a < $b;", true],
    ["<p><?= $x ?></p>", false],
  ])("PHP %j is code only: %s", (text, codeOnly) => {
    expect(phpIsCodeOnly(text)).toBe(codeOnly);
  });
});

describe("formatting a document", () => {
  const stateWith = (doc: string, ranges: [number, number][]) =>
    EditorState.create({ doc, selection: EditorSelection.create(ranges.map(([a, b]) => EditorSelection.range(a, b))), extensions: EditorState.allowMultipleSelections.of(true) });

  it("takes the whole text without a selection, else whole lines of each range", () => {
    expect(formatSpans(stateWith("a\nb\nc", [[1, 1]]))).toEqual([{ from: 0, to: 5 }]);
    expect(formatSpans(stateWith("aa\nbb\ncc", [[1, 4]]))).toEqual([{ from: 0, to: 5 }]);
    // A range that ends at a line's start does not take that line.
    expect(formatSpans(stateWith("aa\nbb\ncc", [[0, 6]]))).toEqual([{ from: 0, to: 5 }]);
  });

  it("keeps a selected block's indentation", async () => {
    const out = await formatBlock("    if (a) {\n    b();\n    }\n", (t) => formatText("javascript", t, "  "));
    expect(out).toBe("    if (a) {\n      b();\n    }");
  });

  it("changes only what differs", () => {
    expect(minimalChange(10, "abcdef", "abXYef")).toEqual({ from: 12, to: 14, insert: "XY" });
    expect(minimalChange(0, "same", "same")).toBeNull();
    expect(minimalChange(0, "aa", "aaa")).toEqual({ from: 2, to: 2, insert: "a" });
  });
});

import { describe, expect, it } from "vitest";
import { formatBrace } from "./brace";
import type { BraceDialect } from "./brace";
import { formatJson } from "./json";
import { formatPython } from "./python";
import { formatRuby } from "./ruby";
import { sniffLanguage } from "./sniff";
import { bladePair, isolateDirectives, reindentDirectives, twigPair } from "./template";

describe("the JSON formatter", () => {
  it.each([
    ["an object", '{"a":1,"b":[1,2]}', '{\n  "a": 1,\n  "b": [\n    1,\n    2\n  ]\n}'],
    ["an empty object and array stay on one line", '{"a": {  }, "b": [ ]}', '{\n  "a": {},\n  "b": []\n}'],
    ["a trailing line comment stays on its value's line", '{\n"a": 1, // one\n"b": 2\n}', '{\n  "a": 1, // one\n  "b": 2\n}'],
    ["a comment after the last value", '{"a": 1 // one\n}', '{\n  "a": 1 // one\n}'],
    ["comments on their own lines", '// head\n// more\n{"a": 1}', '// head\n// more\n{\n  "a": 1\n}'],
    ["a comment after an opening brace", '{ // c\n"a": 1}', '{ // c\n  "a": 1\n}'],
    ["a block comment is copied", '{/* x */"a": 1}', '{\n  /* x */"a": 1\n}'],
    ["strings keep their insides", '{"a:b": "x, {y}", \'q\': "\\"}"}', '{\n  "a:b": "x, {y}",\n  \'q\': "\\"}"\n}'],
    ["values on separate top-level lines stay apart", '{"a":1}\n{"b":2}\n[3]', '{\n  "a": 1\n}\n{\n  "b": 2\n}\n[\n  3\n]'],
    ["a trailing comma", "[1,2,]", "[\n  1,\n  2,\n]"],
  ])("%s", (_name, input, expected) => {
    expect(formatJson(input, "  ")).toBe(expected);
  });

  it("indents with tabs when the unit is a tab", () => {
    expect(formatJson('{"a":{"b":1}}', "\t")).toBe('{\n\t"a": {\n\t\t"b": 1\n\t}\n}');
  });
});

describe("the brace formatter", () => {
  const cases: [string, string, BraceDialect, string][] = [
    ["} else { stays on one line", "if (a) { x(); } else { y(); }", {}, "if (a) {\n    x();\n} else {\n    y();\n}"],
    ["a statement after } goes to its own line", "if (a) {\nx();\n} y();", {}, "if (a) {\n    x();\n}\ny();"],
    ["a control keyword gets a blank before its parenthesis", "while(a){b();}", {}, "while (a) {\n    b();\n}"],
    ["an inline object stays inline", "const x = {a: 1, b: [2]};", { backtick: true }, "const x = {a: 1, b: [2]};"],
    ["an empty pair stays as written", "function f() {}", {}, "function f() {}"],
    ["semicolons inside parentheses do not cut", "for (i = 0; i < n; i++) { s += i; }", {}, "for (i = 0; i < n; i++) {\n    s += i;\n}"],
    ["}); closes a callback at the call's level", "f(function () {\nreturn 1;\n});", {}, "f(function () {\n    return 1;\n});"],
    [
      "case labels and their bodies",
      "switch (x) {\ncase 1: a(); break;\ndefault: b();\n}",
      {},
      "switch (x) {\n    case 1:\n        a();\n        break;\n    default:\n        b();\n}",
    ],
    ["flat case labels", "switch x {\ncase 1:\na()\n}", { flatCase: true }, "switch x {\ncase 1:\n    a()\n}"],
    ["method chains are continuation lines", "$y = $a\n->b()\n->c();", { hash: true }, "$y = $a\n    ->b()\n    ->c();"],
    ["a brace-less if indents its statement", "if (a)\nb();\nc();", {}, "if (a)\n    b();\nc();"],
    ["a line comment after } stays on its line", "if (a) {\nb();\n} // done\nc();", {}, "if (a) {\n    b();\n} // done\nc();"],
    ["hash comments with the hash dialect", "if ($a) {\n# note\nb();\n}", { hash: true }, "if ($a) {\n    # note\n    b();\n}"],
    ["#[ is an attribute, not a comment", "#[Attr]\nclass A {\n}", { hash: true }, "#[Attr]\nclass A {\n}"],
    ["strings keep braces and semicolons", 'x = "a{b;c}";', {}, 'x = "a{b;c}";'],
    ["a here-document is copied unchanged", "$a = <<<EOT\n  {x;}\nEOT;\nf();", { heredoc: true, hash: true }, "$a = <<<EOT\n  {x;}\nEOT;\nf();"],
    ["a regular expression holding a brace", "const r = /a}b;/g; f();", { regex: true }, "const r = /a}b;/g;\nf();"],
    ["a template string spanning lines", "const t = `a\n  ${b}\n`; f();", { backtick: true }, "const t = `a\n  ${b}\n`;\nf();"],
    ["a triple-quoted string", 'val s = """a {\n b"""\nf()', { tripleQuote: true }, 'val s = """a {\n b"""\nf()'],
    ["a Rust raw string", 'let s = r#"a {"#; f();', { rust: true }, 'let s = r#"a {"#;\nf();'],
    ["a class declaration opens a block", "class A { x = 1; }", {}, "class A {\n    x = 1;\n}"],
    ["blank lines: at most two kept", "a();\n\n\n\n\nb();", {}, "a();\n\n\nb();"],
    ["a multi-line block comment moves with its code", "if (a) {\n/* one\n   two */\nb();\n}", {}, "if (a) {\n    /* one\n       two */\n    b();\n}"],
    ["an assignment continues on the next line", "x =\n1;", {}, "x =\n    1;"],
  ];
  it.each(cases)("%s", (_name, input, dialect, expected) => {
    expect(formatBrace(input, "    ", dialect)).toBe(expected);
  });

  it("indents with tabs", () => {
    expect(formatBrace("if (a) { if (b) { c(); } }", "\t")).toBe("if (a) {\n\tif (b) {\n\t\tc();\n\t}\n}");
  });

  it("formats a PHP class with methods", () => {
    const input = "<?php\nclass A {\npublic function f($x) {\nreturn $x;\n}\n}\n";
    expect(formatBrace(input, "    ", { hash: true, heredoc: true })).toBe("<?php\nclass A {\n    public function f($x) {\n        return $x;\n    }\n}");
  });

  it("leaves formatted text as it was", () => {
    const text = "function f(a) {\n    if (a) {\n        return 1;\n    }\n    return 2;\n}";
    expect(formatBrace(text, "    ")).toBe(text);
  });
});

describe("the Ruby re-indenter", () => {
  it.each([
    ["blocks and ends", "class A\ndef f\nif x\ny\nelse\nz\nend\nend\nend", "class A\n  def f\n    if x\n      y\n    else\n      z\n    end\n  end\nend"],
    ["a do block with parameters", "list.each do |x|\nputs x\nend", "list.each do |x|\n  puts x\nend"],
    ["a one-line method", "def f = 1\nputs 2", "def f = 1\nputs 2"],
    ["an assigned if", "x = if a\n1\nelse\n2\nend", "x = if a\n  1\nelse\n  2\nend"],
    ["a here-document is copied", "x = <<~EOS\n  if\n    end\nEOS\ny", "x = <<~EOS\n  if\n    end\nEOS\ny"],
    ["=begin blocks are copied", "=begin\n if\n=end\nx", "=begin\n if\n=end\nx"],
    ["brackets", "h = {\na: 1,\n}\n", "h = {\n  a: 1,\n}\n"],
    ["a string holding end", 'puts "the end"\nx', 'puts "the end"\nx'],
  ])("%s", (_name, input, expected) => {
    expect(formatRuby(input, "  ")).toBe(expected);
  });
});

describe("the Python re-indenter", () => {
  it.each([
    ["maps levels onto the unit", "def f():\n  if x:\n    return 1\n  return 2", "def f():\n    if x:\n        return 1\n    return 2"],
    ["tabs count to 8-column stops", "def f():\n\treturn 1", "def f():\n    return 1"],
    ["continuation lines keep their offset", "x = f(1,\n      2)\ny = 3", "x = f(1,\n      2)\ny = 3"],
    ["continuations inside a block", "def f():\n  x = g(1,\n        2)", "def f():\n    x = g(1,\n          2)"],
    ["a triple-quoted string is copied", 'def f():\n  """doc\n  more"""\n  pass', 'def f():\n    """doc\n  more"""\n    pass'],
    ["a comment takes the depth of its indentation", "if a:\n  b\n  # c\nd", "if a:\n    b\n    # c\nd"],
    ["at most two blank lines", "a\n\n\n\nb", "a\n\n\nb"],
  ])("%s", (_name, input, expected) => {
    expect(formatPython(input, "    ")).toBe(expected);
  });
});

describe("template directives", () => {
  it("puts Blade directives on lines of their own, not inside tags", () => {
    expect(isolateDirectives("<p>@if($a) x @endif</p><div @class(['a'])></div>", "blade")).toBe("<p>\n@if($a)\nx\n@endif\n</p><div @class(['a'])></div>");
  });

  it("puts Twig block tags on lines of their own", () => {
    expect(isolateDirectives("<ul>{% for x in xs %}<li>{{ x }}</li>{% endfor %}</ul>", "twig")).toBe(
      "<ul>\n{% for x in xs %}\n<li>{{ x }}</li>\n{% endfor %}\n</ul>",
    );
  });

  it.each([
    ["@endif", [-1, 0]],
    ["@else", [-1, 1]],
    ["@elseif($a)", [-1, 1]],
    ["@empty($a)", [0, 1]],
    ["@foreach($a as $b)", [0, 1]],
    ["@php($x = 1)", [0, 0]],
    ["@php", [0, 1]],
    ["@section('content')", [0, 1]],
    ["@section('title', 'Home')", [0, 0]],
    ["@include('x')", [0, 0]],
  ])("Blade line %s moves the level by %j", (line, pair) => {
    expect(bladePair(line)).toEqual(pair);
  });

  it.each([
    ["{% endif %}", [-1, 0]],
    ["{% else %}", [-1, 1]],
    ["{% set x %}", [0, 1]],
    ["{% set x = 1 %}", [0, 0]],
    ["{% if a %}", [0, 1]],
    ["{% if a %}b{% endif %}", [0, 0]],
    ["{% include 'x' %}", [0, 0]],
  ])("Twig line %s moves the level by %j", (line, pair) => {
    expect(twigPair(line)).toEqual(pair);
  });

  it("re-indents by the blocks, keeping the lines' own indentation", () => {
    expect(reindentDirectives("@if($a)\n<p>x</p>\n  <b>y</b>\n@endif  \n", "blade", "  ")).toBe("@if($a)\n  <p>x</p>\n    <b>y</b>\n@endif\n");
  });
});

describe("sniffing a text's language", () => {
  it.each([
    ["", null],
    ["  <?php echo 1;", "php"],
    ['<?xml version="1.0"?><a/>', "xml"],
    ['{"a": 1}', "json"],
    ["[1, 2]", "json"],
    ["[true]", "json"],
    ["{% extends 'base' %}", null],
    ["<div>{% block x %}{% endblock %}</div>", "twig"],
    ["<div>\n@if($a)</div>", "blade"],
    ["<div></div>", "html"],
    ["<note><to>x</to></note>", "xml"],
    ["SELECT * FROM t", "sql"],
    ["insert into t values (1)", "sql"],
    ["create table t (a int)", "sql"],
    ["a.b > c { color: red; }", "css"],
    ["function f() { x: 1 }", null],
    ["hello world", null],
  ])("%j gives %s", (text, language) => {
    expect(sniffLanguage(text)).toBe(language);
  });
});

import { cpp } from "@codemirror/lang-cpp";
import { css } from "@codemirror/lang-css";
import { javascript } from "@codemirror/lang-javascript";
import { markdown } from "@codemirror/lang-markdown";
import { php } from "@codemirror/lang-php";
import { python } from "@codemirror/lang-python";
import { rust } from "@codemirror/lang-rust";
import { ensureSyntaxTree } from "@codemirror/language";
import { EditorState } from "@codemirror/state";
import type { Extension } from "@codemirror/state";
import { describe, expect, it } from "vitest";
import { documentOutline, flattenOutline, outlinePath, symbolsAt } from "./outline";
import type { OutlineSymbol } from "./outline";
import { stickyRowLimit, stickySymbols } from "./sticky";

// A fresh state holds only what the parser managed in its first slice of time, which on a
// loaded machine can be nothing; an editor's view parses the rest in the background.
const make = (doc: string, ext: Extension) => {
  const state = EditorState.create({ doc, extensions: ext });
  ensureSyntaxTree(state, state.doc.length, 10_000);
  // The next state takes the finished tree over.
  return state.update({}).state;
};

/** The outline as nested [kind, name] pairs, children after their parent. */
function shape(symbols: OutlineSymbol[]): unknown[] {
  return symbols.map((s) => (s.children.length ? [s.kind, s.name, shape(s.children)] : [s.kind, s.name]));
}

const PHP = `<?php
namespace App;
class User extends Model {
    public const MAX = 3, MIN = 1;
    private static ?int $count = 0;
    public function __construct(private readonly string $name, int $x) {
        $this->x = $x;
    }
    protected static function make(): static { return new static(); }
}
interface Named { function name(); }
enum Kind: string { case A = 'a'; }
function helper($x) { return $x; }
`;

describe("the outline from the syntax tree", () => {
  it("lists a PHP class with its promoted property before the constructor", () => {
    const outline = documentOutline(make(PHP, php()), "php");
    expect(shape(outline)).toEqual([
      [
        "class",
        "User",
        [
          ["constant", "MAX"],
          ["constant", "MIN"],
          ["property", "$count"],
          ["property", "$name"],
          ["method", "__construct"],
          ["method", "make"],
        ],
      ],
      ["interface", "Named", [["method", "name"]]],
      ["enum", "Kind", [["constant", "A"]]],
      ["function", "helper"],
    ]);
    const cls = outline[0].children;
    expect(cls[0]).toMatchObject({ visibility: "public" });
    expect(cls[2]).toMatchObject({ visibility: "private", isStatic: true, type: "?int" });
    expect(cls[3]).toMatchObject({ visibility: "private", type: "string" });
    expect(cls[5]).toMatchObject({ visibility: "protected", isStatic: true });
    expect(PHP.slice(cls[3].at, cls[3].at + 5)).toBe("$name");
  });

  it("tells script functions from variables by their value", () => {
    const src = "export const load = async () => 1;\nconst n = 3;\nlet g = function () {};\nconst h = x => x;\nclass A { m() {} x = 1; }\nfunction top() { const inner = 1; }\n";
    expect(shape(documentOutline(make(src, javascript({ typescript: true })), "typescript"))).toEqual([
      ["function", "load"],
      ["variable", "n"],
      ["function", "g"],
      ["function", "h"],
      ["class", "A", [["method", "m"], ["property", "x"]]],
      ["function", "top"],
    ]);
  });

  it("nests markdown headings by level and ends each where the next one of its level starts", () => {
    const src = "# One\ntext\n### Deep\n## Two\nmore\n# Three\n";
    const outline = documentOutline(make(src, markdown()), "markdown");
    expect(shape(outline)).toEqual([
      ["heading", "One", [["heading", "Deep"], ["heading", "Two"]]],
      ["heading", "Three"],
    ]);
    const deep = outline[0].children[0];
    expect(deep.to).toBe(src.indexOf("## Two"));
  });

  it("names a CSS rule by its selector, cut at 80 characters", () => {
    const long = ".a-very-long-selector-name, ".repeat(4) + ".end";
    const outline = documentOutline(make(`a.b > c { x: y }\n${long} { z: w }`, css()), "css");
    expect(outline[0].name).toBe("a.b > c");
    expect(outline[1].name).toHaveLength(81);
    expect(outline[1].name.endsWith("…")).toBe(true);
  });

  it("lists Python and Rust declarations", () => {
    expect(shape(documentOutline(make("class A:\n    def m(self):\n        pass\ndef f():\n    pass\n", python()), "python"))).toEqual([
      ["class", "A", [["function", "m"]]],
      ["function", "f"],
    ]);
    expect(shape(documentOutline(make("struct S { a: i32 }\nimpl S { fn new() -> S { S { a: 1 } } }\nfn main() {}\n", rust()), "rust"))).toEqual([
      ["class", "S"],
      ["class", "S", [["function", "new"]]],
      ["function", "main"],
    ]);
  });
});

// Functions named by their declarator, whatever their return type: a qualified type, a
// pointer or a reference, a template, none at all (constructors), a cast operator.
const CPP = `#include <string>
std::string resolve_request_path(const Request& r) { return ""; }
Outcome run(int argc) { return {}; }
class Server {
 public:
  Server() = default;
  int port() const { return port_; }
  Server& operator=(const Server&) = default;
};
Server::Server(int p) : port_(p) {}
Server::~Server() {}
const std::vector<int>& Server::items() const { return items_; }
template <typename T> T* make(T x) { return nullptr; }
template <> void make<int>(int) {}
template <typename T> T Vec<T>::at(size_t i) { return data[i]; }
bool operator == (const Server& a, const Server& b) { return true; }
Server::operator bool() const { return true; }
static unsigned long ** twice(int) { return 0; }
int (*handler(int code))(int) { return nullptr; }
auto later() -> int { return 1; }
namespace ns { void inner() {} }
`;

describe("the C++ outline", () => {
  it("names functions by their declarator, not their return type", () => {
    const outline = documentOutline(make(CPP, cpp()), "cpp");
    expect(shape(outline)).toEqual([
      ["function", "resolve_request_path"],
      ["function", "run"],
      ["class", "Server", [["function", "Server"], ["function", "port"], ["function", "operator="]]],
      ["function", "Server::Server"],
      ["function", "Server::~Server"],
      ["function", "Server::items"],
      ["function", "make"],
      ["function", "make<int>"],
      ["function", "Vec<T>::at"],
      ["function", "operator =="],
      ["function", "Server::operator bool"],
      ["function", "twice"],
      ["function", "handler"],
      ["function", "later"],
      ["function", "inner"],
    ]);
    const first = outline[0];
    expect(CPP.slice(first.at, first.at + 20)).toBe("resolve_request_path");
  });

  it("gives the breadcrumbs' chain by the same names", () => {
    const s = make(CPP, cpp());
    expect(symbolsAt(s, "cpp", CPP.indexOf('return "";')).map((x) => x.name)).toEqual(["resolve_request_path"]);
    expect(symbolsAt(s, "cpp", CPP.indexOf("return port_")).map((x) => x.name)).toEqual(["Server", "port"]);
    expect(symbolsAt(s, "cpp", CPP.indexOf("return items_")).map((x) => x.name)).toEqual(["Server::items"]);
  });
});

describe("the outline from patterns", () => {
  it("lists every object an SQL dump creates, all as tables", () => {
    const src = "CREATE TABLE `users` (id int);\ncreate or replace view v_users as select 1;\nCREATE PROCEDURE p() BEGIN END;\ncreate function f() returns int return 1;\nCREATE TRIGGER IF NOT EXISTS t BEFORE INSERT ON users FOR EACH ROW SET @x = 1;\nCREATE TEMPORARY TABLE tmp (a int);\n";
    const outline = documentOutline(make(src, []), "sql");
    expect(outline.map((s) => [s.kind, s.name])).toEqual([
      ["table", "users"],
      ["table", "v_users"],
      ["table", "p"],
      ["table", "f"],
      ["table", "t"],
      ["table", "tmp"],
    ]);
    expect(src.slice(outline[0].at, outline[0].at + 5)).toBe("users");
  });

  it("lists Blade sections", () => {
    const outline = documentOutline(make("@section('content')\nx\n@endsection\n@yield(\"title\")", []), "blade");
    expect(outline.map((s) => [s.kind, s.name])).toEqual([
      ["section", "@section('content')"],
      ["section", "@yield('title')"],
    ]);
  });
});

describe("symbols at a position", () => {
  it("gives the chain of enclosing declarations, outermost first", () => {
    const s = make(PHP, php());
    const pos = PHP.indexOf("$this->x");
    expect(symbolsAt(s, "php", pos).map((x) => x.name)).toEqual(["User", "__construct"]);
    const outline = documentOutline(s, "php");
    expect(outlinePath(outline, pos).map((x) => x.name)).toEqual(["User", "__construct"]);
  });

  it("flattens an outline with depths, parents first", () => {
    const flat = flattenOutline(documentOutline(make(PHP, php()), "php"));
    expect(flat.slice(0, 3).map((f) => [f.symbol.name, f.depth])).toEqual([
      ["User", 0],
      ["MAX", 1],
      ["MIN", 1],
    ]);
  });

  it("in markdown, the headings above the position by level", () => {
    const src = "# A\n## B\ntext\n## C\nhere\n";
    expect(symbolsAt(make(src, markdown()), "markdown", src.indexOf("here")).map((x) => x.name)).toEqual(["A", "C"]);
  });
});

describe("sticky scroll", () => {
  it("pins the class and the method that start above a line deep inside the method", () => {
    const s = make(PHP, php());
    const line = s.doc.lineAt(PHP.indexOf("$this->x"));
    expect(stickySymbols(s, "php", line.from, 3).map((x) => x.name)).toEqual(["User", "__construct"]);
    expect(stickySymbols(s, "php", line.from, 1).map((x) => x.name)).toEqual(["User"]);
    // On the method's own line only the class is pinned.
    const own = s.doc.lineAt(PHP.indexOf("public function __construct"));
    expect(stickySymbols(s, "php", own.from, 3).map((x) => x.name)).toEqual(["User"]);
  });

  it.each([
    [undefined, 3],
    [0, 3],
    [2, 2],
    [9, 6],
    [-1, 1],
  ])("a setting of %s gives at most %s rows", (setting, rows) => {
    expect(stickyRowLimit(setting)).toBe(rows);
  });
});

// Analyzer rule files: the strict reader's messages and positions, both forms of each record,
// defaults, and conditions read from a tree.
#include "core/analysis/rules.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace core::analysis {
namespace {

// Folds success and failure into one text: "ok" stands for an accepted file, so a single table can
// hold both outcomes, and one string comparison covers the message and its position together.
std::string error_of(std::string_view text) {
  auto r = read_rules(text);
  return r ? "ok" : r.error();
}

// A rule file with one section around `source` (41 bytes before it).
std::string sec(std::string_view source) { return fmt::format(R"({{"id":"a","sections":[{{"id":"s","source":{}}}]}})", source); }
// A files source whose field "f" holds `rule`.
std::string fld(std::string_view rule) { return sec(fmt::format(R"({{"kind":"files","include":[],"fields":{{"f":{}}}}})", rule)); }
// Where a fault of a source's set-aside member is placed: after the section's closing brace.
std::string after_source(std::string_view source) { return fmt::format(" at line 1 column {}", 41 + source.size() + 1); }

// The outer object is the first level and the arrays supply levels - 1 more. The text before the
// first bracket is 14 bytes, so nested(128) opens its 127th array at column 14 + 127 = 141, where
// the reader refuses it; nested(127) stays one level below that and is accepted. The arrays sit
// under a field the rules do not know, so values that are merely skipped count towards the depth
// as well.
std::string nested(size_t levels) {
  return R"({"id":"a","x":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
}

// Pins wording and columns, which follow a pattern wherever a value is read straight from the
// text. A scalar of the wrong type is reported at its last byte: in {"id":5} the 5 is byte 7. A
// list or object of the wrong type is reported one byte before it opens: for "any":{} column 26 is
// the colon. A missing field is reported at the closing brace of its record, so {} gives column 2.
TEST(AnalysisRules, MessagesAndPositions) {
  // A named string because its length goes into the expected column too: it is 30 bytes long, so
  // after_source gives 41 + 30 + 1 = 72. That is the section's closing brace, not the place of the
  // wrong value.
  const std::string src_inc = R"({"kind":"files","include":"x"})";
  // A source in list form that gives its kind and nothing else. The kind is taken off before the
  // rest is counted, so the message says length 0, not 1. With 9 bytes of source the column is 41
  // + 9 + 1 = 51.
  const std::string src_lone = R"(["files"])";
  // For a list that is too short, "invalid length" is the index of the first required element not
  // given, not the number supplied: the section ["s"] says 4, since elements 1 to 3 may be absent.
  // One element too many is "trailing characters" when read straight from the text, but a length
  // message inside a source's set-aside member: compare ["c",[],"n",1] as a fact's lock and as
  // installed. A repeated known field is refused even if its first value was null, while repeats
  // inside an unknown field pass.
  const std::pair<std::string, std::string> cases[] = {
      // the top level
      {R"({"id":"x"})", "ok"},
      {"{}", "missing field `id` at line 1 column 2"},
      {R"({"id":5})", "invalid type: integer `5`, expected a string at line 1 column 7"},
      {R"({"id":"a","id":"b"})", "duplicate field `id` at line 1 column 14"},
      {R"({"id":"a","sections":null})", "invalid type: null, expected a sequence at line 1 column 25"},
      {R"({"id":"a","generic":"yes"})", "invalid type: string \"yes\", expected a boolean at line 1 column 25"},
      {R"({"id":"a","x":[{"y":[1,{"z":null}]}],"y":{"q":1,"q":2}})", "ok"},
      {R"({"id":"a"}{"id":"b"})", "trailing characters at line 1 column 11"},
      {"{\"id\":\"a\"}\n\n", "ok"},
      {R"(["x"])", "ok"},
      {"[]", "invalid length 0, expected struct Rules with 11 elements at line 1 column 2"},
      {R"("x")", "invalid type: string \"x\", expected struct Rules at line 1 column 3"},
      {R"({"id":"a","detect":null})", "invalid type: null, expected struct Detect at line 1 column 23"},
      {"\xEF\xBB\xBF{\"id\":\"a\"}", "expected value at line 1 column 1"},
      {nested(127), "ok"},
      {nested(128), "recursion limit exceeded at line 1 column 141"},
      {"{\n  \"id\": \"a\",\n  \"facts\": [}", "expected value at line 3 column 13"},
      // detection
      {R"({"id":"a","detect":{"files":[],"files":[]}})", "duplicate field `files` at line 1 column 38"},
      {R"({"id":"a","detect":{"unless":null,"unless":{}}})", "duplicate field `unless` at line 1 column 42"},
      {R"({"id":"a","detect":{"files":"x"}})", "invalid type: string \"x\", expected a sequence at line 1 column 31"},
      {R"({"id":"a","detect":{"any":{}}})", "invalid type: map, expected a sequence at line 1 column 26"},
      {R"({"id":"a","detect":{"json":[{"file":"x"}]}})", "missing field `pointer` at line 1 column 40"},
      {R"({"id":"a","detect":{"json":[{}]}})", "missing field `file` at line 1 column 30"},
      {R"({"id":"a","detect":{"regex":[["f"]]}})", "invalid length 1, expected struct RegexAt with 2 elements at line 1 column 34"},
      {R"({"id":"a","detect":{"json":[[]]}})", "invalid length 0, expected struct JsonAt with 3 elements at line 1 column 30"},
      {R"({"id":"a","detect":{"regex":[["f","r","x"]]}})", "trailing characters at line 1 column 39"},
      {R"({"id":"a","detect":[[],[],[],[{"any":[{"unless":{"any":[],"odd":[{}]}}]}],null]})", "ok"},
      // facts and value rules
      {R"({"id":"a","facts":[{"id":"f","from":[]}]})", "ok"},
      {R"({"id":"a","facts":[{"id":"f"}]})", "missing field `from` at line 1 column 29"},
      {R"({"id":"a","facts":[{"from":[]}]})", "missing field `id` at line 1 column 30"},
      {R"({"id":"a","facts":[{"id":"f","from":[{"json":null,"json":null}]}]})", "duplicate field `json` at line 1 column 56"},
      {R"({"id":"a","facts":[{"id":"f","from":[],"hidden":null}]})", "invalid type: null, expected a boolean at line 1 column 52"},
      {R"({"id":"a","facts":[{"id":"f","from":[{"env":null}]}]})",
       "data did not match any variant of untagged enum OneOrMany at line 1 column 49"},
      {R"({"id":"a","facts":[{"id":"f","from":[{"env":[1,"a"], "when":[]}]}]})",
       "data did not match any variant of untagged enum OneOrMany at line 1 column 53"},
      {R"({"id":"a","facts":[{"id":"f","from":[{"when":{}}]}]})", "invalid type: map, expected a sequence at line 1 column 45"},
      {R"({"id":"a","facts":[["f",null,[],true]]})", "ok"},
      {R"({"id":"a","facts":[["f",null,[],true,1]]})", "trailing characters at line 1 column 38"},
      {R"({"id":"a","facts":[["f"]]})", "invalid length 2, expected struct FactRule with 4 elements at line 1 column 24"},
      {R"({"id":"a","facts":[[]]})", "invalid length 0, expected struct FactRule with 4 elements at line 1 column 21"},
      {R"({"id":"a","facts":[{"id":"f","from":[{"lock":[]}]}]})", "invalid length 0, expected struct LockAt with 3 elements at line 1 column 47"},
      {R"({"id":"a","facts":[{"id":"f","from":[{"lock":{"file":"c","lists":"/p"}}]}]})",
       "invalid type: string \"/p\", expected a sequence at line 1 column 69"},
      {R"({"id":"a","facts":[{"id":"f","from":[{"lock":["c",[],"n",1]}]}]})", "trailing characters at line 1 column 58"},
      {R"({"id":"a","facts":[{"id":"f","from":[{"lock":{"lists":[]}}]}]})", "missing field `file` at line 1 column 57"},
      {R"({"id":"a","facts":["x"]})", "invalid type: string \"x\", expected struct FactRule at line 1 column 22"},
      {R"({"id":"a","facts":[{"id":"f","from":{}}]})", "invalid type: map, expected a sequence at line 1 column 36"},
      {R"({"id":"a","facts":[{"id":"f","from":[{}, [], {"template":null,"exists":null,"value":null}]}]})", "ok"},
      {R"({"id":"a","facts":[{"id":"f","from":[{"template":3}]}]})", "invalid type: integer `3`, expected a string at line 1 column 50"},
      // conditions
      {R"({"id":"a","warnings":[{"when":["x"],"message":1}]})", "invalid type: string \"x\", expected struct Condition at line 1 column 34"},
      {R"({"id":"a","warnings":[{"when":[{"fact":8}],"message":1}]})", "invalid type: integer `8`, expected a string at line 1 column 40"},
      {R"({"id":"a","warnings":[{"when":[{"empty":"x"}],"message":1}]})", "invalid type: string \"x\", expected a boolean at line 1 column 43"},
      {R"({"id":"a","warnings":[{"when":[{"empty":null,"atleast":1}],"message":1}]})", "ok"},
      {R"({"id":"a","warnings":[{"when":[{"fact":null,"fact":"a"}],"message":1}]})", "duplicate field `fact` at line 1 column 50"},
      {R"({"id":"a","warnings":[{"when":[[null,null,null,null,null,null,null,null,null,null,null,null,null]],"message":1}]})",
       "trailing characters at line 1 column 93"},
      {R"({"id":"a","warnings":[{"when":[[],["f",null,null,null,"x"]],"message":1}]})", "ok"},
      // warnings
      {R"({"id":"a","warnings":[{"message":1}]})", "missing field `when` at line 1 column 35"},
      {R"({"id":"a","warnings":[{"when":[]}]})", "missing field `message` at line 1 column 33"},
      {R"({"id":"a","warnings":[{"level":null,"when":[],"message":1}]})", "invalid type: null, expected a string at line 1 column 35"},
      {R"({"id":"a","warnings":[[]]})", "invalid length 1, expected struct WarningRule with 3 elements at line 1 column 24"},
      {R"({"id":"a","warnings":[["error"]]})", "invalid length 1, expected struct WarningRule with 3 elements at line 1 column 31"},
      {R"({"id":"a","warnings":[["error",[],1,2]]})", "trailing characters at line 1 column 37"},
      {R"({"id":"a","warnings":[{"when":[],"message":null}]})", "ok"},
      // sections
      {sec(R"({"kind":"env","file":".env"})"), "ok"},
      {R"({"id":"a","sections":[{"source":{"kind":"env","file":".env"}}]})", "missing field `id` at line 1 column 61"},
      {R"({"id":"a","sections":[{"id":"s"}]})", "missing field `source` at line 1 column 32"},
      {R"({"id":"a","sections":[{"id":"s","icon":null}]})", "invalid type: null, expected a string at line 1 column 43"},
      {R"({"id":"a","sections":[{"id":"s","distinct":"y"}]})", "invalid type: string \"y\", expected a boolean at line 1 column 46"},
      {R"({"id":"a","sections":{}})", "invalid type: map, expected a sequence at line 1 column 21"},
      {R"({"id":"a","sections":["x"]})", "invalid type: string \"x\", expected struct SectionRule at line 1 column 25"},
      {R"({"id":"a","sections":[["s"]]})", "invalid length 4, expected struct SectionRule with 9 elements at line 1 column 27"},
      {R"({"id":"a","sections":[[]]})", "invalid length 0, expected struct SectionRule with 9 elements at line 1 column 24"},
      // sources: the kind first, the rest once it is known
      {sec(R"({"file":".env","kind":"env"})"), "ok"},
      {sec(R"({"kind":"Files"})"), "unknown variant `Files`, expected one of `files`, `matches`, `env`, `json` at line 1 column 56"},
      {sec(R"({"kind":" files"})"), "unknown variant ` files`, expected one of `files`, `matches`, `env`, `json` at line 1 column 57"},
      {sec(R"({"kind":1})"), "invalid type: integer `1`, expected variant identifier at line 1 column 50"},
      {sec(R"({"kind":"files","kind":"files"})"), "duplicate field `kind` at line 1 column 63"},
      {sec(R"({"include":5,"kind":"Files"})"), "unknown variant `Files`, expected one of `files`, `matches`, `env`, `json` at line 1 column 68"},
      {sec(R"({"include":tru,"kind":"files"})"), "expected ident at line 1 column 56"},
      {sec(R"({"file":".env"})"), "missing field `kind` at line 1 column 56"},
      {sec("[]"), "missing field `kind` at line 1 column 43"},
      {sec(R"("x")"), "invalid type: string \"x\", expected internally tagged enum SourceRule at line 1 column 44"},
      {sec(R"({"kind":"files","exclude":[]})"), "missing field `include` at line 1 column 71"},
      {sec(R"({"kind":"matches"})"), "missing field `include` at line 1 column 60"},
      {sec(R"({"kind":"matches","include":[]})"), "missing field `regex` at line 1 column 73"},
      {sec(src_inc), "invalid type: string \"x\", expected a sequence" + after_source(src_inc)},
      {sec(R"({"kind":"files","include":["a"],"include":["b"]})"), "duplicate field `include` at line 1 column 90"},
      {R"({"id":"a","sections":[{"id":"s","source":{"kind":"env","file":5},  "icon":"x"}]})",
       "invalid type: integer `5`, expected a string at line 1 column 67"},
      {"{\"id\":\"a\",\"sections\":[\n{\"id\":\"s\",\"source\":\n  {\"kind\":\"env\"}\n}]}",
       "missing field `file` at line 4 column 1"},
      {sec(R"({"kind":"env","file":".env","include":5,"example":".env.example","secret":null,"only":null})"), "ok"},
      {sec(R"({"kind":"env","file":".env","example":null})"), "data did not match any variant of untagged enum OneOrMany at line 1 column 85"},
      {sec(R"({"kind":"files","include":[],"read":null})"), "invalid type: null, expected a boolean at line 1 column 83"},
      {sec(R"({"kind":"files","include":[],"match":null,"skip":null,"line":null,"name":null})"), "ok"},
      {sec(R"({"kind":"matches","include":[],"regex":"x","flags":null})"), "invalid type: null, expected a string at line 1 column 98"},
      {sec(R"(["env",".env"])"), "ok"},
      {sec(src_lone), "invalid length 0, expected struct variant SourceRule::Files with 9 elements" + after_source(src_lone)},
      {sec(R"(["json","c",[],null,1])"), "invalid length 4, expected 3 elements in sequence at line 1 column 64"},
      {sec(R"(["env",".env",[],null,null,1])"), "invalid length 5, expected 4 elements in sequence at line 1 column 71"},
      {sec(R"({"kind":"json","file":["c","d"],"entries":[{"pointer":"/r","tag":null,"name":"{key}"},["/s"]]})"), "ok"},
      {sec(R"({"kind":"json","file":"c","entries":[{}]})"), "missing field `pointer` at line 1 column 83"},
      {sec(R"({"kind":"json","file":"c","entries":[[]]})"), "invalid length 0, expected struct JsonEntries with 4 elements at line 1 column 83"},
      {sec(R"({"kind":"json","file":"c","entries":[["/r",null,null,{},1]]})"), "invalid length 5, expected 4 elements in sequence at line 1 column 102"},
      {sec(R"({"kind":"json","file":"c","entries":["/r"]})"), "invalid type: string \"/r\", expected struct JsonEntries at line 1 column 85"},
      {sec(R"({"kind":"json","entries":[]})"), "missing field `file` at line 1 column 70"},
      {sec(R"({"kind":"json","file":"c"})"), "missing field `entries` at line 1 column 68"},
      {sec(R"({"kind":"json","file":"c","entries":[],"installed":["l",[],"n",1]})"), "invalid length 4, expected 3 elements in sequence at line 1 column 108"},
      {sec(R"({"kind":"json","file":"c","entries":[],"installed":5})"), "invalid type: integer `5`, expected struct LockAt at line 1 column 95"},
      {sec(R"({"kind":"json","file":"c","entries":[{"pointer":"/r","name":5}]})"), "data did not match any variant of untagged enum NameRule at line 1 column 106"},
      {sec(R"({"kind":"json","file":"c","entries":[{"pointer":"/r","name":{"all":"x"}}]})"), "data did not match any variant of untagged enum NameRule at line 1 column 116"},
      {sec(R"({"kind":"json","file":"c","entries":[{"pointer":"/r","name":{"from":"key","transform":"lower"}}]})"), "ok"},
      // field rules
      {fld("{}"), "ok"},
      {fld(R"({"strip":"app/"})"), "invalid type: string \"app/\", expected a sequence at line 1 column 103"},
      {fld(R"({"strip":["app/"],"regex":null,"odd":{"a":[1]}})"), "ok"},
      {fld(R"({"flags":null})"), "invalid type: null, expected a string at line 1 column 101"},
      {fld(R"({"all":null})"), "invalid type: null, expected a boolean at line 1 column 99"},
      {fld(R"({"replace":[["a","b","c"]]})"), "invalid length 3, expected 2 elements in sequence at line 1 column 114"},
      {fld(R"({"replace":[["a"]]})"), "invalid length 1, expected a tuple of size 2 at line 1 column 106"},
      {fld(R"({"replace":["a"]})"), "invalid type: string \"a\", expected a tuple of size 2 at line 1 column 104"},
      {fld(R"({"replace":[["a","b"]],"or":{"or":null}})"), "ok"},
      {fld(R"({"regex":"a","regex":"b"})"), "duplicate field `regex` at line 1 column 112"},
      {fld(R"("x")"), "invalid type: string \"x\", expected struct FieldRule at line 1 column 90"},
      {fld(R"(["r","",null,false,null,null,[],[],null,null,null,[],[],false,false,null,null,null,false,null,null,null,null,null,null,false,1])"),
       "invalid length 27, expected 26 elements in sequence at line 1 column 214"},
      {fld(R"({"over":"k","regex":"a","scope":{"open":"g\\(","body":"[","read":"x","after":true}})"), "ok"},
      {fld(R"({"in":"app/a.php","regex":"{path}"})"), "ok"},
      {fld(R"({"scope":{"open":"g\\(","body":"[","join":"/","mount":{"regex":"u","in":["*.js"],"ext":[".js"]}}})"), "ok"},
      {fld(R"({"scope":{"mount":{"name":"$1"}}})"), "missing field `regex` at line 1 column 120"},
      {fld(R"({"scope":{"last":"yes"}})"), "invalid type: string \"yes\", expected a boolean at line 1 column 111"},
      {fld(R"({"in":1})"), "invalid type: integer `1`, expected a string at line 1 column 95"},
      {fld(R"([null,"i"])"), "ok"},
      {sec(R"({"kind":"files","include":[],"fields":null})"), "invalid type: null, expected a map at line 1 column 85"},
  };
  // EXPECT instead of ASSERT lets the remaining rows run after a mismatch, and the streamed text
  // tells which row failed. In rows built with fld, 43 bytes of the source precede the rule and 2
  // follow it, so a fault lands at 41 + 43 + 2 + 1 = 87 plus the rule's length: {"flags":null} is
  // 14 bytes, which gives column 101.
  for (const auto& [text, want] : cases) EXPECT_EQ(error_of(text), want) << text;

  // A matches source's table: its own record, each row an object of texts holding "key".
  const std::pair<std::string, std::string> tables[] = {
      {R"({"keys":"k","except":null,"name":"{uri}","rows":[{"key":"a","at":"{name}"},{"key":"b"}],"fields":{"uri":{"from":"at"}}})", "ok"},
      {"null", "ok"},
      {R"({"keys":"k"})", "missing field `rows`"},
      {R"({"rows":[]})", "missing field `keys`"},
      {R"({"keys":"k","rows":[{"at":"x"}]})", "missing field `key`"},
      {R"({"keys":"k","rows":[{"key":1}]})", "invalid type: integer `1`, expected a string"},
      {R"({"keys":"k","rows":[{"key":"a","key":"b"}]})", "duplicate field `key`"},
      {R"({"keys":"k","rows":["a"]})", "invalid type: string \"a\", expected a map"},
      {R"({"keys":"k","rows":{}})", "invalid type: map, expected a sequence"},
      {R"({"keys":"k","rows":[],"fields":{"f":"x"}})", "invalid type: string \"x\", expected struct FieldRule"},
      {R"("x")", "invalid type: string \"x\", expected struct EachRule"},
  };
  // The rows leave out the position because it depends only on the length of the finished source,
  // which is not known until the table is put into it.
  for (const auto& [each, want] : tables) {
    // The fixed text adds 50 bytes before the table and 1 after it. For {"keys":"k"}, 12 bytes,
    // the source is 63 bytes long and the fault is placed at column 41 + 63 + 1 = 105.
    const std::string source = R"({"kind":"matches","include":[],"regex":"x","each":)" + each + "}";
    // A position belongs to a refusal only, so "ok" is compared as it stands.
    EXPECT_EQ(error_of(sec(source)), want == "ok" ? want : want + after_source(source)) << each;
  }
  // Written as a sequence, the table is the source's element before `keep`, its last.
  const std::string seq = R"(["matches",[],[],"x","",null,{},{"keys":"k","rows":[]},null,1])";
  // The kind is not counted here either: nine elements follow "matches" where eight are taken, so
  // the final 1 is the one too many.
  EXPECT_EQ(error_of(sec(seq)), "invalid length 9, expected 8 elements in sequence" + after_source(seq));
  // Ending the list right after the table leaves seven elements behind the kind and is accepted:
  // the last element may be missing.
  EXPECT_EQ(error_of(sec(R"(["matches",[],[],"x","",null,{},{"keys":"k","rows":[]}])")), "ok");
}

// Looks at the values that come out of the reader rather than at acceptance: what an absent field
// turns into, and how the list form fills the same members as the object form by position.
TEST(AnalysisRules, DefaultsAndForms) {
  auto r = read_rules(R"({"id":"p"})");
  // Must be an ASSERT, since the lines below reach into r and there are no rules to reach into
  // when reading failed.
  ASSERT_TRUE(r);
  // An absent name, runtime or actions is a JSON null and not an error, so code that uses these
  // members has to be ready for null.
  EXPECT_TRUE(r->name.is_null());
  EXPECT_TRUE(r->runtime.is_null());
  EXPECT_TRUE(r->actions.is_null());
  EXPECT_FALSE(r->generic);
  // Without a detect member the rules still hold a detect record, with no files and no unless, so
  // it can be walked without first asking whether it was given.
  EXPECT_TRUE(r->detect.files.empty() && !r->detect.unless);

  // The raw string needs its J delimiter: the regex "(x)" inside it contains a parenthesis
  // followed by a quote, which would end a plain raw string. The fact is written as a list,
  // holding one value rule as an object and one as a list. In section s, fields stands before kind
  // and b is written twice, so the checks below cover both the late kind and the repeated name.
  auto f = read_rules(R"J({"id":"p","facts":[["f",null,[{"lock":{"file":"composer.lock"},"env":"APP"},["X",null,null,null,"$2"]],true]],
    "sections":[{"id":"s","source":{"fields":{"b":{},"a":{"from":"x"},"b":{"path":"name"}},"kind":"files","include":["*.php"]}},
                {"id":"t","source":["matches",["*"],[],"(x)"]},
                {"id":"u","source":{"kind":"json","file":"composer.json","entries":[{"pointer":"/require","name":"{key}"}],
                                    "installed":{"file":"composer.lock"}}}]})J");
  ASSERT_TRUE(f) << f.error();
  const auto& v = f->facts[0].from;
  ASSERT_EQ(v.size(), 2u);
  // Where a list of names is taken, a lone string is accepted too and becomes a list of one, so
  // users of the member only have to handle lists.
  EXPECT_EQ(v[0].env, std::vector<std::string>{"APP"});
  ASSERT_TRUE(v[0].lock);
  // The lock gave just its file, so lists falls back to these two pointers, in this order.
  EXPECT_EQ(v[0].lock->lists, (std::vector<std::string>{"/packages", "/packages-dev"}));
  EXPECT_EQ(v[0].lock->name, "");
  // In the list form the template is the fifth element. Elements may be left off at the end, but
  // in the middle null has to hold the place, or "$2" would land in another member.
  EXPECT_EQ(v[1].template_text, "$2");
  // Comes from the true that is the fourth element of the fact's list.
  EXPECT_TRUE(f->facts[0].hidden);
  // std::get throws when the variant holds another alternative, so a source read as the wrong kind
  // fails the test here. The kind came last but one in the text, after fields, so what was read
  // earlier had to be held until the type was known.
  const auto& files = std::get<FilesSource>(f->sections[0].source);
  // Three members are written, b, a and b again. The names under fields are free keys, so a repeat
  // is not refused as it is for a record's own fields: the later value replaces the earlier one
  // and two entries remain.
  ASSERT_EQ(files.fields.size(), 2u);
  // The map is ordered by name and not as written: a comes first although b stands before it in
  // the text.
  EXPECT_EQ(files.fields.begin()->first, "a");
  // This value is from the second b; the first was an empty rule, so an empty path here would mean
  // that the first one had been kept.
  EXPECT_EQ(files.fields.at("b").path, "name");
  // An absent read means true. Writing null does not ask for the default: the table of messages
  // has that refused as not a boolean.
  EXPECT_TRUE(files.read);
  const auto& m = std::get<MatchesSource>(f->sections[1].source);
  EXPECT_EQ(m.regex, "(x)");
  // The list ended with the regex, so name takes its default, the template for the text of the
  // first group.
  EXPECT_EQ(m.name, "$1");
  const auto& j = std::get<JsonSource>(f->sections[2].source);
  EXPECT_EQ(j.file, std::vector<std::string>{"composer.json"});
  ASSERT_TRUE(j.entries[0].name);
  // An entry's name is optional, and when present it is either a template text, as here, or an
  // object such as {"from":"key","transform":"lower"}. The variant keeps the two apart, so a
  // reader must ask which one it holds.
  EXPECT_EQ(std::get<std::string>(*j.entries[0].name), "{key}");
  // installed is the same record as a fact's lock, so giving only a file brings the two default
  // lists here as well.
  EXPECT_EQ(j.installed->lists.size(), 2u);
}

// Reads conditions from JSON that is already parsed. A tree has no columns, so the table checks
// only whether conditions come back, and the last lines look at the members.
TEST(AnalysisRules, ConditionsFromTree) {
  using nlohmann::json;
  // An empty list is a valid set of conditions, while null and an object are refused because
  // neither is a list. A condition in list form takes at most 12 elements, so 13 nulls are one too
  // many; the text table refuses the same list at column 93, where the thirteenth null starts: 32
  // bytes, then 12 times 5, then 1. json::array and json::object are spelled out because nlohmann
  // turns a bare brace list of pairs that start with a string into an object.
  const std::pair<json, bool> cases[] = {
      {json::array(), true},
      {json(nullptr), false},
      {json::object(), false},
      {json::array({json::object({{"fact", "php"}, {"atLeast", "8"}})}), true},
      {json::array({1}), false},
      {json::array({json::array({"f", nullptr, nullptr, nullptr, "x"})}), true},
      {json::array({json::array({1})}), false},
      {json::array({json(std::vector<json>(13, nullptr))}), false},
      {json::array({json::object({{"empty", "x"}})}), false},
  };
  for (const auto& [v, ok] : cases) EXPECT_EQ(conditions_from_json(v).has_value(), ok) << v.dump();
  auto c = conditions_from_json(json::array({json::array({"f", nullptr, nullptr, nullptr, "x"})}));
  EXPECT_EQ((*c)[0].fact, "f");
  // The fifth element fills is, as the first fills fact. Element order is therefore part of the
  // format: a new member placed anywhere but at the end would change the meaning of lists already
  // written.
  EXPECT_EQ((*c)[0].is, "x");
}

// The rule names files at its top level, inside any and inside unless, so a walk that stopped at
// the top level would miss both wildcard names.
TEST(AnalysisRules, DetectFilesWalkNestedRules) {
  auto r = read_rules(R"({"id":"p","detect":{"files":["artisan","composer.json"],"json":[{"file":"composer.json","pointer":"/require"}],
      "any":[{"regex":[{"file":"config/*.php","regex":"x"}]}],"unless":{"files":["*.lock"]}}})");
  ASSERT_TRUE(r);
  auto files = detect_files(r->detect);
  // composer.json is named twice, by files and by json, and comes out once. Names without a
  // wildcard are listed here, in sorted order.
  EXPECT_EQ(sorted_unique_names(files), (std::vector<std::string>{"artisan", "composer.json"}));
  EXPECT_EQ(sorted_unique_entries(files),
            (std::vector<std::pair<std::string, bool>>{{"*.lock", false}, {"config/*.php", true}}));
}

}  // namespace
}  // namespace core::analysis

/*
 * Pins down how settings text with comments is stripped, searched, written and edited. Most tests
 * are tables of input and expected text compared byte for byte, so a change of a single space or
 * line break shows up. The edit tests rely on what the other tests fix: entries have exact
 * offsets, values are written in one set layout, and a comma left at the end is acceptable because
 * stripping removes it. The last test chains edits on whole files, feeding each result into the
 * next, and parses every step with nlohmann::json.
 */
#include "core/jsonc.h"

#include <gtest/gtest.h>

#include "base/tests/test_util.h"

namespace core {
namespace {

using nlohmann::json;

TEST(StripJsonc, CommentsAndTrailingCommas) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"[1, 2, ]", "[1, 2  ]"},
      {R"({"a": 1, /* x */ })", R"({"a": 1   })"},
      {"[1,,]", "[1, ]"},
      {"[1, // c\n]", "[1  \n]"},
      {R"(["http://x // y"])", R"(["http://x // y"])"},
      {"// note\r\n{}", "\n{}"},
      {"[1] /", "[1] /"},
      {"[1,\v]", "[1,\v]"},
      {"/*/ still comment */[1]", "[1]"},
      {"[1 /* never closed", "[1 "},
      {R"(["esc \" // not", 2, ])", R"(["esc \" // not", 2  ])"},
      {"{\"a\": \"open", "{\"a\": \"open"},
      {"[1, /* a */ /* b */\n]", "[1   \n]"},
      {"{\"x\": 1, // c\n}\n", "{\"x\": 1  \n}\n"},
  };
  // Prints the input, so a failing row can be told from the others.
  for (const auto& c : cases) EXPECT_EQ(strip_jsonc(c.in), c.out) << c.in;
}

TEST(JsoncFindKeySpan, EntriesAndOffsets) {
  const std::string t = R"({"a": {"x": [1, 2]}, "b": true})";
  auto obj = jsonc_find_key_span(t);
  ASSERT_TRUE(obj);
  ASSERT_EQ(obj->entries.size(), 2u);
  const auto& a = obj->entries[0];
  EXPECT_EQ(a.key, "a");
  EXPECT_EQ(t.substr(a.key_start, 3), "\"a\"");
  EXPECT_EQ(t.substr(a.value_start, a.value_end - a.value_start), R"({"x": [1, 2]})");
  // An entry's `end` lies past its comma. The last entry here has none, so its `end` equals its
  // `value_end`.
  EXPECT_EQ(t[a.end - 1], ',');
  EXPECT_EQ(obj->entries[1].end, obj->entries[1].value_end);
  EXPECT_EQ(obj->close, t.size() - 1);

  // The search is lenient about a byte order mark, a leading comment, a missing comma between
  // entries and a doubled one.
  auto loose = jsonc_find_key_span("\xEF\xBB\xBF// lead\n{ \"a\": 1 \"b\": 2,, }");
  ASSERT_TRUE(loose);
  ASSERT_EQ(loose->entries.size(), 2u);
  EXPECT_EQ(loose->entries[1].key, "b");

  // Keys are reported decoded, so one spelled with an escape is found under its plain name.
  auto escaped = jsonc_find_key_span(R"({"\u0061b": 1})");
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->entries[0].key, "ab");

  // Text without one complete object at the top gives no result at all, not the entries read up to
  // the problem.
  for (const char* bad : {"", "[1]", "// only\n", R"({"a": 1)", R"({"a": ])", R"({a: 1})", R"({"a" 1})",
                          R"({"\q": 1})", R"({"a": [1, 2})", R"({"a": 1,)", "{\"a\": /* open"})
    EXPECT_FALSE(jsonc_find_key_span(bad)) << bad;
}

// Lines after the first are indented for a value that sits behind a key at the top level: contents
// by four spaces, the closing bracket by two. jsonc_set_key can thus put the text straight after
// the key. An array stays on one line only while it holds no arrays or objects. Object keys come
// out sorted, so "a" precedes "z" whatever the input order.
TEST(JsoncWriteValue, FlatArraysInlineEverythingElseIndented) {
  EXPECT_EQ(jsonc_write_value(json::array({1, 2, 3})), "[1, 2, 3]");
  EXPECT_EQ(jsonc_write_value(json::array()), "[]");
  EXPECT_EQ(jsonc_write_value(json::object()), "{}");
  EXPECT_EQ(jsonc_write_value(json::array({"a", nullptr, true})), R"(["a", null, true])");
  EXPECT_EQ(jsonc_write_value(json::parse(R"([{"k": 1}])")), "[\n    {\n      \"k\": 1\n    }\n  ]");
  EXPECT_EQ(jsonc_write_value(json::parse(R"({"z": 1, "a": {"b": []}})")),
            "{\n    \"a\": {\n      \"b\": []\n    },\n    \"z\": 1\n  }");
  // Control characters are escaped, while the slash and UTF-8 letters stay as they are.
  EXPECT_EQ(jsonc_write_value("tab\t\"q\" \x01 / \xC3\xA9"), R"("tab\t\"q\" \u0001 / é")");
  struct Num {
    double v;
    // Whole doubles keep ".0", so they read back as floating point and not as integers. The table
    // also marks where exponents begin: 1e15 is written out in full, 1e16 is not, and 0.0001 still
    // is.
    const char* text;
  } nums[] = {{1.0, "1.0"}, {14.5, "14.5"}, {0.1, "0.1"}, {-2.25, "-2.25"}, {1e16, "1e16"}, {1e15, "1000000000000000.0"},
              {1.5e-7, "1.5e-7"}, {0.0001, "0.0001"}, {1e100, "1e100"}, {0.0, "0.0"}, {123456.789, "123456.789"}};
  // A settings file reads the same whatever the locale's decimal mark.
  for (const char* name : {"C", base::testing::kCommaLocale}) {
    base::testing::ScopedLocale locale(name);
    // Without this check a locale missing on the machine would let the loop pass without testing
    // the comma.
    ASSERT_TRUE(locale.active()) << name;
    for (const auto& n : nums) EXPECT_EQ(jsonc_write_value(n.v), n.text) << n.v << " in " << name;
  }
  // JSON has no way to write NaN.
  EXPECT_EQ(jsonc_write_value(std::nan("")), "null");
  EXPECT_EQ(jsonc_write_value(-7), "-7");
  // The largest unsigned 64-bit number; going through a double or a signed integer would change
  // it.
  EXPECT_EQ(jsonc_write_value(18446744073709551615ull), "18446744073709551615");
}

// The comma goes right after the old last value, ahead of any line comment, where it would
// otherwise be commented out. The new entry goes on its own line below the remaining comments,
// just before the closing brace. A comma already there is used again and not doubled.
TEST(JsoncSetKey, WorkedExamples) {
  struct Case {
    std::string before, after;
  } cases[] = {
      {"{\n  \"a\": 1\n}\n", "{\n  \"a\": 1,\n  \"b\": 2\n}\n"},
      {"{\n  \"a\": 1 // one\n}\n", "{\n  \"a\": 1, // one\n  \"b\": 2\n}\n"},
      {"{\n  \"a\": 1\n  // end\n}\n", "{\n  \"a\": 1,\n  // end\n  \"b\": 2\n}\n"},
      {"{}", "{\n  \"b\": 2\n}"},
      {"{\n  \"a\": 1,\n}", "{\n  \"a\": 1,\n  \"b\": 2\n}"},
      // The comma never lands inside a comment.
      {"{\n  \"a\": 1 // one\n  // two\n}\n", "{\n  \"a\": 1, // one\n  // two\n  \"b\": 2\n}\n"},
      {"{\n  \"a\": \"x//y\" // c\n  // d\n  // e\n}", "{\n  \"a\": \"x//y\", // c\n  // d\n  // e\n  \"b\": 2\n}"},
      {"{\n  // only comments\n}\n", "{\n  // only comments\n  \"b\": 2\n}\n"},
      {"{ // open\n  // more\n}", "{ // open\n  // more\n  \"b\": 2\n}"},
      {"{\"a\": 1 /* c */}", "{\"a\": 1 /* c */,\n  \"b\": 2\n}"},
  };
  for (const auto& c : cases) {
    auto r = jsonc_set_key(c.before, "b", 2);
    ASSERT_TRUE(r) << c.before;
    EXPECT_EQ(*r, c.after) << c.before;
  }
}

// With a repeated key the last value is the one a parser keeps, so that is the one to change. Only
// the value's own span is replaced, which is why the comment behind it survives.
TEST(JsoncSetKey, ChangesOnlyTheLastValueOfAKey) {
  EXPECT_EQ(*jsonc_set_key(R"({"a": 1, "a": 2})", "a", 3), R"({"a": 1, "a": 3})");
  EXPECT_EQ(*jsonc_set_key("{\n  \"a\": [1] /* keep */,\n  \"b\": 0\n}", "a", json::array({1, 2, 3})),
            "{\n  \"a\": [1, 2, 3] /* keep */,\n  \"b\": 0\n}");
  // Without an object at the top there is nowhere to put a key, so the edit returns nothing.
  EXPECT_FALSE(jsonc_set_key("// nothing but a comment", "a", 1));
  EXPECT_FALSE(jsonc_set_key("[1, 2]", "a", 1));
}

// Every entry with the key goes, since removing just the last would bring an earlier value back to
// life. A line comment behind the entry goes with it, but a block comment stays. The comma of the
// entry before is left, giving "{\"b\": 2, }". A missing key is no failure: the text comes back
// unchanged.
TEST(JsoncRemoveKey, LinesAndInlineEntries) {
  struct Case {
    std::string before, after;
  } cases[] = {
      {"{\n  \"a\": 1, // one\n  \"b\": 2\n}", "{\n  \"b\": 2\n}"},
      {R"({ "a": 1, "b": 2 })", R"({ "b": 2 })"},
      {R"({"a": 1, "b": 2, "a": 3})", R"({"b": 2, })"},
      {"{\n  \"b\": 2,\n  \"a\": 1\n}", "{\n  \"b\": 2,\n}"},
      {"{\n  \"a\": 1, /* keep */\n  \"b\": 2\n}", "{\n  /* keep */\n  \"b\": 2\n}"},
      {"{\n  \"a\": 1 //\n}", "{\n}"},
      {"{\n  \"a\": 1 /* x */ \n}", "{\n  /* x */ \n}"},
      {"{\n  \"c\": 1\n}", "{\n  \"c\": 1\n}"},
  };
  for (const auto& c : cases) {
    auto r = jsonc_remove_key(c.before, "a");
    ASSERT_TRUE(r) << c.before;
    EXPECT_EQ(*r, c.after) << c.before;
  }
  // Unclosed text is refused, not edited as far as it goes.
  EXPECT_FALSE(jsonc_remove_key("{\"a\": 1", "a"));
}

// The edits settings sync makes when another computer changed or removed a setting.
TEST(JsoncEdits, SettingsSyncCases) {
  struct Set {
    std::string before;
    const char* key;
    json value;
    std::string after;
  } sets[] = {
      {"{\n}\n", "a", 1, "{\n  \"a\": 1\n}\n"},
      {"{\n  \"a\": 1\n}\n", "b", json::array({"a", "b"}), "{\n  \"a\": 1,\n  \"b\": [\"a\", \"b\"]\n}\n"},
      {"{\n  \"a\": 1\n}\n", "b", json::parse(R"({"z": 1, "a": [{}]})"),
       "{\n  \"a\": 1,\n  \"b\": {\n    \"a\": [\n      {}\n    ],\n    \"z\": 1\n  }\n}\n"},
      {"{\n  // before\n  \"a\": [\n    1,\n    2\n  ], // after\n  \"b\": 0\n}", "a", "x",
       "{\n  // before\n  \"a\": \"x\", // after\n  \"b\": 0\n}"},
      {"{\"a\": 1, \"a\": 2}", "a", 3, "{\"a\": 1, \"a\": 3}"},
  };
  // The rows cover an empty object, values that span lines after nesting, and a value of several
  // lines shrinking to one while the comments on both sides stay.
  for (const auto& c : sets) {
    auto r = jsonc_set_key(c.before, c.key, c.value);
    ASSERT_TRUE(r) << c.before;
    EXPECT_EQ(*r, c.after) << c.before;
  }
  struct Remove {
    std::string before, after;
  } removes[] = {
      {"{\n  \"a\": 1, \"b\": 2\n}", "{\n  \"b\": 2\n}"},
      {"{\n  \"x\": 0,\n  \"a\": 1 // gone too\n}", "{\n  \"x\": 0,\n}"},
      {"{\"b\": 2, \"a\": 1}", "{\"b\": 2, }"},
      {"{\"a\": 1, \"b\": 2, \"a\": 3}", "{\"b\": 2, }"},
  };
  // In the first row two entries share a line: "b" moves up to take the place and indentation of
  // "a".
  for (const auto& c : removes) {
    auto r = jsonc_remove_key(c.before, "a");
    ASSERT_TRUE(r) << c.before;
    EXPECT_EQ(*r, c.after) << c.before;
  }
  for (const char* text : {"", "[]"}) {
    EXPECT_FALSE(jsonc_set_key(text, "a", 1)) << text;
    EXPECT_FALSE(jsonc_remove_key(text, "a")) << text;
  }
}

// Real-looking settings files: after every edit the comments are all there, the file still
// reads as JSON once stripped, and the value read back is the one written.
TEST(JsoncEdits, KeepCommentsOnSettingsFiles) {
  // The files differ in what could trip an edit: trailing commas, Windows line ends after a byte
  // order mark, tabs, no spaces at all, and a brace inside a string.
  const std::string files[] = {
      R"({
  // Editor
  "editor.fontSize": 14, // points
  "editor.tabSize": 4,
  /* Themes live in the themes folder */
  "workbench.theme": "dark",
  "files.exclude": {
    "**/.git": true, // hidden
    "**/node_modules": true,
  },
  "terminal.profiles": [
    { "name": "bash", "path": "/bin/bash" },
  ],
}
)",
      "\xEF\xBB\xBF{\r\n  \"a\": 1, // crlf file\r\n  \"b\": \"http://example.com/x\"\r\n}\r\n",
      "{\n\t\"indented.with.tabs\": true\n\t// trailing note\n}",
      "{\"compact\":1,\"other\":[1,2]}",
      "{\n  \"nested\": {\"deep\": {\"deeper\": [1, {\"x\": \"}\"}]}}, /* brace in string */\n  \"z\": null\n}",
  };
  // "files.exclude" is replaced whole, so the comments inside its old value go with it.
  const std::pair<std::string, json> edits[] = {
      {"editor.fontSize", 16},
      {"new.key", "value // not a comment"},
      {"files.exclude", json::parse(R"({"dist": true})")},
      {"list", json::array({"a", "b"})},
      {"z", json::parse(R"([{"k": [1]}])")},
  };
  for (const auto& file : files) {
    // Carries each result into the next edit, so later edits also meet text that earlier ones
    // wrote.
    std::string text = file;
    for (const auto& [key, value] : edits) {
      auto next = jsonc_set_key(text, key, value);
      ASSERT_TRUE(next) << text;
      // The byte order mark outlives both editing and stripping, so its three bytes are skipped
      // before parsing. The last argument turns exceptions off: bad JSON gives a discarded value,
      // which the next line reports along with the text.
      json parsed = json::parse(strip_jsonc(*next).substr(text.starts_with("\xEF\xBB\xBF") ? 3 : 0), nullptr, false);
      ASSERT_FALSE(parsed.is_discarded()) << *next;
      EXPECT_EQ(parsed[key], value) << *next;
      // Compares presence before and after, so one list serves all files: a comment a file never
      // had must simply stay absent.
      for (const char* comment : {"// points", "/* Themes live in the themes folder */", "// crlf file",
                                  "// trailing note", "/* brace in string */"})
        EXPECT_EQ(text.find(comment) != std::string::npos, next->find(comment) != std::string::npos) << *next;
      text = *next;
    }
    // Starts from the text with all five edits in it. Comments aren't compared here, because
    // removing an entry may take its line comment along, as with "// points".
    for (const auto& [key, value] : edits) {
      auto next = jsonc_remove_key(text, key);
      ASSERT_TRUE(next);
      json parsed = json::parse(strip_jsonc(*next).substr(text.starts_with("\xEF\xBB\xBF") ? 3 : 0), nullptr, false);
      ASSERT_FALSE(parsed.is_discarded()) << *next;
      EXPECT_FALSE(parsed.contains(key)) << *next;
      text = *next;
    }
  }
}

}  // namespace
}  // namespace core

// The JSON syntax layer: the texts and positions of its errors, nesting, repeated names.
#include "base/json_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "base/tests/test_util.h"

namespace base {
namespace {

// The error text of reading `text` as one value and its end, or "ok".
std::string read_all(const std::string& text, JsonReadOptions options = {}) {
  // Reading the value stops at its last byte, so only the call to end() finds trailing text such
  // as the second object in "{} {}". The first error is the one returned.
  JsonReader r(text, options);
  auto v = r.read_value(JsonDuplicates::KeepLast);
  if (!v) return v.error().text();
  if (auto e = r.end(); !e) return e.error().text();
  return "ok";
}

TEST(JsonReader, SyntaxErrorsWithTheirPositions) {
  // Columns count bytes from 1 and start again after each newline. An unexpected byte is reported
  // at its own column, while the end of the text is reported at the number of bytes before it,
  // hence column 0 for empty input. Some errors show only later: the bad byte FF in column 2 is
  // reported at the closing quote in column 3, and a wrong second surrogate at the last digit of
  // its escape, column 13.
  const std::pair<std::string, std::string> cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"({"a":1,)", "EOF while parsing a value at line 1 column 7"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"fals3", "expected ident at line 1 column 5"},
      {"x", "expected value at line 1 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},  // a byte-order mark
      {R"("a)", "EOF while parsing a string at line 1 column 2"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\u12g4")", "invalid escape at line 1 column 6"},
      {R"("\u12)", "EOF while parsing a string at line 1 column 5"},
      {R"("\uDC00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\uD800x")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\uD800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xFF\"", "invalid unicode code point at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[1] x", "trailing characters at line 1 column 5"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"{}\n\n", "ok"},
      {"\n\n  {\"a\":}", "expected value at line 3 column 8"},
      {"[\n1,\n\n  2 x]", "expected `,` or `]` at line 4 column 5"},
      {R"({"a":[1,{"b":null}],"c":"\u00e9\ud83d\ude00"})", "ok"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(read_all(text), want) << text;
}

TEST(JsonReader, NestingLimitCountsTheOutermostAsTheFirstLevel) {
  const auto nested = [](size_t levels, char open, char close) {
    return std::string(levels, open) + std::string(levels, close);
  };
  // By default 127 levels are allowed, and the bracket that opens level 128 is the one reported,
  // here in column 128.
  EXPECT_EQ(read_all(nested(127, '[', ']')), "ok");
  EXPECT_EQ(read_all(nested(128, '[', ']')), "recursion limit exceeded at line 1 column 128");
  std::string objects;
  // Each round opens one more object as the value of the last, so the number 1 sits inside 127
  // objects and adds no level itself.
  for (int k = 0; k < 127; ++k) objects += "{\"a\":";
  EXPECT_EQ(read_all(objects + "1" + std::string(127, '}')), "ok");
  // One more object around the same text makes 128 levels. The first 24 characters are the message
  // without its position.
  EXPECT_EQ(read_all("{\"a\":" + objects + "1" + std::string(128, '}')).substr(0, 24), "recursion limit exceeded");
  // Skipped values count too.
  const std::string too_deep = nested(128, '[', ']');
  JsonReader skip(too_deep);
  ASSERT_FALSE(skip.skip_value(JsonDuplicates::KeepLast));
  // Deep nesting costs no call stack.
  EXPECT_EQ(read_all(nested(100000, '[', ']'), {.nesting_limit = 1000000}), "ok");
  // A reader that called itself for each level would need 100000 nested calls here. Skipping with
  // Reject also has to keep the names of each open object apart without recursion.
  const std::string deep_text = nested(100000, '[', ']');
  JsonReader deep(deep_text, {.nesting_limit = 1000000});
  EXPECT_TRUE(deep.skip_value(JsonDuplicates::Reject));
}

TEST(JsonReader, RepeatedNamesKeepTheLastValueOrFail) {
  // The repeated name is in the inner object, so these checks also show that the duplicate rule
  // reaches nested values.
  const std::string text = R"({"a": {"b": 1, "b" : 2}})";
  JsonReader keep(text);
  auto v = keep.read_value(JsonDuplicates::KeepLast);
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)["a"]["b"], 2);
  JsonReader reject(text);
  // The second "b" fills columns 16 to 18, and the error is placed just after it, before the colon
  // in column 20 is read. Skipping must give the same text and position as reading.
  EXPECT_EQ(reject.read_value(JsonDuplicates::Reject).error().text(), "duplicate field `b` at line 1 column 19");
  JsonReader skip(text);
  EXPECT_EQ(skip.skip_value(JsonDuplicates::Reject).error().text(), "duplicate field `b` at line 1 column 19");
  // Names are compared within one object only, so two objects in an array may use the same one.
  JsonReader arrays(R"([{"b":1},{"b":2}])");
  EXPECT_TRUE(arrays.skip_value(JsonDuplicates::Reject));
}

TEST(JsonReader, ValuesAndTheirDescriptions) {
  // The first two numbers are the largest unsigned and the smallest signed 64-bit integers. The
  // third is one below that range and becomes a double, which prints rounded to its shortest form.
  // -0 becomes a double too, since an integer could not keep the sign.
  JsonReader r(R"([18446744073709551615, -9223372036854775808, -9223372036854775809, -0, 1.5, 1e15, "q\"", {}])");
  auto v = r.read_value(JsonDuplicates::KeepLast);
  ASSERT_TRUE(v);
  std::vector<std::string> got;
  for (const auto& e : *v) got.push_back(describe_json_value(e));
  EXPECT_EQ(got, (std::vector<std::string>{"integer `18446744073709551615`", "integer `-9223372036854775808`",
                                            "floating point `-9223372036854776000.0`", "floating point `-0.0`",
                                            "floating point `1.5`", "floating point `1000000000000000.0`",
                                            "string \"q\\\"\"", "map"}));
  // A typed reader's view: step by step, containers described without being read.
  JsonReader steps(R"({"k": [true], "n": null})");
  ASSERT_TRUE(steps.begin_object());
  // The outer result carries a syntax error and the inner one is empty at the end of the object,
  // hence the two dereferences.
  EXPECT_EQ(**steps.next_key(), "k");
  ASSERT_TRUE(steps.colon());
  // Describing a container leaves its bracket unread, so begin_array() must still follow.
  EXPECT_EQ(*steps.describe_next(), "sequence");
  // Six bytes have been consumed, up to and including the space after the colon; the bracket is in
  // column 7.
  EXPECT_EQ(steps.error_here("x").text(), "x at line 1 column 6");
  ASSERT_TRUE(steps.begin_array());
  EXPECT_TRUE(*steps.next_element());
  EXPECT_TRUE(*steps.read_bool());
  // False means the closing bracket comes next; end_array() then consumes it.
  EXPECT_FALSE(*steps.next_element());
  ASSERT_TRUE(steps.end_array());
  EXPECT_EQ(**steps.next_key(), "n");
  ASSERT_TRUE(steps.colon());
  // Unlike a container, a scalar is consumed by its description, so the next call can go straight
  // on to look for another key.
  EXPECT_EQ(*steps.describe_next(), "null");
  EXPECT_FALSE(*steps.next_key());
  ASSERT_TRUE(steps.end_object());
  EXPECT_TRUE(steps.end());
  EXPECT_EQ((JsonTextError{"no place", {0, 0}}.text()), "no place");
}

// strtod would read "1.5" as 1 where the decimal mark is a comma.
TEST(JsonReader, NumbersReadAndWriteTheSameInACommaLocale) {
  // Must be in force before the numbers are read and dumped, since the C library's conversions
  // follow the current locale.
  testing::ScopedLocale locale(testing::kCommaLocale);
  ASSERT_TRUE(locale.active()) << testing::kCommaLocale << " is not installed (scripts/deps.sh makes it)";
  struct Case {
    const char* text;
    double value;
    const char* dumped;
  };
  // A number too small for a double, such as 1e-400, becomes zero with its sign kept and is no
  // error, unlike 1e400, which is too large.
  for (const Case& c : {
           Case{"1.5", 1.5, "1.5"},
           Case{"-2.25e3", -2250.0, "-2250.0"},
           Case{"0.1", 0.1, "0.1"},
           Case{"1E-2", 0.01, "0.01"},
           Case{"1e-400", 0.0, "0.0"},
           Case{"-1e-400", -0.0, "-0.0"},
           Case{"1.7976931348623157e308", 1.7976931348623157e308, "1.7976931348623157e+308"},
       }) {
    JsonReader r(c.text);
    auto v = r.read_value(JsonDuplicates::KeepLast);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(v->get<double>(), c.value) << c.text;
    // Needed besides the comparison above, because 0.0 and -0.0 compare equal.
    EXPECT_EQ(std::signbit(v->get<double>()), std::signbit(c.value)) << c.text;
    EXPECT_EQ(v->dump(), c.dumped) << c.text;
  }
  // The position is the last character of the number: 1e400 fills columns 7 to 11. A decimal comma
  // in use must not make 1.5 stop at its point, which would give another error earlier in the
  // text.
  EXPECT_EQ(read_all("[1.5, 1e400]"), "number out of range at line 1 column 11");
  EXPECT_EQ(read_all("-1e99999"), "number out of range at line 1 column 8");
}

}  // namespace
}  // namespace base

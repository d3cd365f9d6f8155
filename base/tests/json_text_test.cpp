// JSON string literals written by hand agree with nlohmann's for every ASCII byte and pass
// UTF-8 through; the writers give nlohmann's text for every kind of value and write values
// nested far deeper than a recursive writer's stack allows.
#include "base/json_text.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(JsonText, StringLiteralsAgreeWithTheLibrary) {
  for (int c = 0; c < 128; ++c) {
    std::string s = "a" + std::string(1, static_cast<char>(c)) + "b";
    std::string ours;
    append_json_string(ours, s);
    EXPECT_EQ(ours, nlohmann::json(s).dump()) << c;
  }
  std::string utf8;
  append_json_string(utf8, "caf\xc3\xa9 \xe2\x80\xa2");
  EXPECT_EQ(utf8, "\"caf\xc3\xa9 \xe2\x80\xa2\"");
  EXPECT_EQ(json_string("x\"y"), "\"x\\\"y\"");
}

TEST(JsonText, WritersGiveTheLibrarysText) {
  using ojson = nlohmann::ordered_json;
  const std::vector<std::string> texts = {
      "null", "true", "-0.0", "1.5e300", "18446744073709551615", "-9223372036854775808", "\"\"", "[]", "{}",
      R"({"b":[1,2.5,{"z":null,"a":[]}],"a":{"y":"x\u0001\n","":{}},"c":[[[]]]})",
      R"([{"k":"caf\u00e9"},[],[{}],"\ud83d\ude00",0.1])",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    const auto sorted = nlohmann::json::parse(text);
    const auto ordered = ojson::parse(text);
    EXPECT_EQ(dump_json(sorted), sorted.dump());
    EXPECT_EQ(dump_json(ordered), ordered.dump());
    EXPECT_EQ(dump_json_pretty(sorted), sorted.dump(2));
    EXPECT_EQ(dump_json_pretty(ordered), ordered.dump(2));
  }
  // Bytes that are not UTF-8, in a value and in a key, come out as the library replaces them.
  nlohmann::json odd = {{"a\xff", {"x\xc3", "\xe2\x82"}}};
  EXPECT_EQ(dump_json(odd), odd.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  EXPECT_EQ(dump_json_pretty(odd), odd.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

TEST(JsonText, WritersGoToAnyDepth) {
  constexpr size_t kDepth = 100000;
  struct Case {
    std::string open, close;
  };
  for (const Case& c : {Case{"[", "]"}, Case{"{\"k\":[", "]}"}, Case{"[{\"a\":1,\"k\":", "}]"}}) {
    std::string text;
    for (size_t i = 0; i < kDepth; ++i) text += c.open;
    text += "0";
    for (size_t i = 0; i < kDepth; ++i) text += c.close;
    SCOPED_TRACE(c.open);
    EXPECT_EQ(dump_json(nlohmann::ordered_json::parse(text)), text);
  }
  // The pretty form of a deep array: each level one line further in.
  constexpr size_t kPrettyDepth = 3000;
  std::string text, expected;
  for (size_t i = 0; i < kPrettyDepth; ++i) {
    text += "[";
    expected += std::string(2 * i, ' ') + "[\n";
  }
  text += "7";
  expected += std::string(2 * kPrettyDepth, ' ') + "7";
  for (size_t i = kPrettyDepth; i-- > 0;) {
    text += "]";
    expected += "\n" + std::string(2 * i, ' ') + "]";
  }
  EXPECT_EQ(dump_json_pretty(nlohmann::json::parse(text)), expected);
}

}  // namespace
}  // namespace base

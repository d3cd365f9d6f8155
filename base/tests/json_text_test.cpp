// JSON string literals written by hand agree with nlohmann's for every ASCII byte and pass
// UTF-8 through.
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

}  // namespace
}  // namespace base

// Well-formed UTF-8 and the difference between a fault and a character cut by the end.
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

TEST(Utf8Check, FaultsAndCutOffCharacters) {
  struct Case {
    std::string bytes;
    size_t valid_up_to;
    bool cut_off;
  };
  const Case cases[] = {
      {"", 0, false},
      {"plain ascii, longer than eight bytes", 36, false},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", 14, false},
      {"ab\xE2\x82", 2, true},            // cut inside a three-byte character
      {"ab\xF0\x9F\x98", 2, true},        // cut inside a four-byte character
      {"ab\xC3", 2, true},
      {"ab\xFF" "cd", 2, false},          // not a lead byte
      {"ab\x80", 2, false},               // a lone continuation byte
      {"a\xC0\xAF", 1, false},            // overlong
      {"a\xE0\x80\x80", 1, false},        // overlong
      {"a\xED\xA0\x80", 1, false},        // a surrogate
      {"a\xF4\x90\x80\x80", 1, false},    // above U+10FFFF
      {"a\xE2\x82" "b", 1, false},        // cut, but not by the end
      {"12345678\xC3\xA9" "12345678\xC3", 18, true},
  };
  for (const Case& c : cases) {
    const Utf8Check r = check_utf8(as_bytes(c.bytes));
    EXPECT_EQ(r.valid_up_to, c.valid_up_to) << c.bytes;
    EXPECT_EQ(r.cut_off, c.cut_off) << c.bytes;
    EXPECT_EQ(r.valid(), c.valid_up_to == c.bytes.size() && !c.cut_off) << c.bytes;
  }
}

// Long ASCII runs are skipped in blocks: a fault, a character or a cut at any place of a run
// (inside a block, at its edges, in the short end) is found where it is.
TEST(Utf8Check, FindsWhatLongAsciiRunsHideAnywhere) {
  for (size_t at = 0; at < 300; ++at) {
    std::string text(300, 'a');
    text.replace(at, 1, "\xFF");
    Utf8Check r = check_utf8(as_bytes(text));
    EXPECT_EQ(r.valid_up_to, at);
    EXPECT_FALSE(r.cut_off);
    text = std::string(300, 'a');
    text.replace(at, 1, "\xC3\xA9");
    EXPECT_TRUE(check_utf8(as_bytes(text)).valid()) << at;
    text = std::string(at, 'a') + "\xE2\x82";
    r = check_utf8(as_bytes(text));
    EXPECT_EQ(r.valid_up_to, at);
    EXPECT_TRUE(r.cut_off);
  }
}

}  // namespace
}  // namespace base

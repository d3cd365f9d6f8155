#include <gtest/gtest.h>

#include "base/utf8.h"
#include "core/compare/line_normalizer.h"
#include "core/compare/siphash.h"

namespace core::compare {
namespace {

// The digests of a stream cut into the given chunks.
std::vector<uint64_t> digests(std::vector<std::string> chunks, DiffOptions options = {}) {
  LineDigests d(options);
  for (const auto& c : chunks) d.feed(base::as_bytes(c));
  d.finish();
  return d.digests();
}

uint64_t sip13(std::string_view s) {
  SipHasher13 h;
  h.write(s);
  return h.finish();
}

TEST(SipHash, ThePublishedVectorAndStreaming) {
  // SipHash-2-4 of the bytes 0..14 under the key 0..15 (the paper's test vector).
  std::string msg;
  for (int i = 0; i < 15; ++i) msg += static_cast<char>(i);
  SipHasher<2, 4> h(0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL);
  h.write(msg);
  EXPECT_EQ(h.finish(), 0xa129ca6149be45e5ULL);
  // The same bytes in any pieces give the same digest.
  const std::string text = "a line of text that is longer than sixteen bytes";
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    SipHasher13 s;
    s.write(text.substr(0, cut));
    s.write(text.substr(cut));
    EXPECT_EQ(s.finish(), sip13(text));
  }
  EXPECT_NE(sip13(""), sip13(std::string(1, '\0')));
}

TEST(LineDigests, CuttingIntoLines) {
  const auto ab = digests({"a\nb"});
  ASSERT_EQ(ab.size(), 2u);
  EXPECT_EQ(ab[0], sip13("a"));
  EXPECT_EQ(ab[1], sip13("b"));
  EXPECT_EQ(digests({"a\r\nb"}), ab);
  EXPECT_EQ(digests({"a\r", "\nb"}), ab);  // CR ends one chunk, LF begins the next
  EXPECT_EQ(digests({"a", "\r", "\n", "b"}), ab);
  EXPECT_EQ(digests({"a\rb\n"}), std::vector<uint64_t>{sip13("a\rb")});
  EXPECT_EQ(digests({"a\r", "b\n"}), std::vector<uint64_t>{sip13("a\rb")});
  EXPECT_NE(digests({"a\rb\n"}), digests({"ab\n"}));
  EXPECT_EQ(digests({"a\rb\n"}, {false, true, false}), digests({"ab\n"}, {false, true, false}));
  EXPECT_TRUE(digests({}).empty());
  EXPECT_TRUE(digests({""}).empty());
  EXPECT_EQ(digests({"x"}), digests({"x\n"}));
  EXPECT_EQ(digests({"x\n\n"}), (std::vector<uint64_t>{sip13("x"), sip13("")}));
  EXPECT_EQ(digests({"x\r"}), std::vector<uint64_t>{sip13("x")});  // a held CR at the end is dropped
}

TEST(LineDigests, Options) {
  const DiffOptions trim{true, false, false}, all{false, true, false}, lower{false, false, true};
  const auto same = [](std::string a, std::string b, DiffOptions o) {
    return digests({a + "\n"}, o) == digests({b + "\n"}, o);
  };
  EXPECT_TRUE(same("  foo  bar  ", "foo  bar", trim));
  EXPECT_FALSE(same("  foo  bar  ", "foo bar", trim));
  EXPECT_TRUE(same("  foo  bar  ", "foobar", all));
  EXPECT_TRUE(same("foo bar", "foobar", all));
  EXPECT_TRUE(same("\xC3\x84" "BC", "\xC3\xA4" "bc", lower));
  EXPECT_TRUE(same("\xC4\xB0", "i\xCC\x87", lower));  // İ is compared as i and U+0307
  EXPECT_FALSE(same("ABC", "abc", trim));
  EXPECT_TRUE(same(" \t ", "", trim));
  EXPECT_TRUE(same(" \t ", "", all));
  EXPECT_TRUE(same("\xC2\xA0x", "x", trim));  // a leading no-break space in valid UTF-8
  // A piece holding 0xFF is read byte by byte: the no-break space is no white space there.
  EXPECT_FALSE(same("\xC2\xA0x\xFF", "x\xFF", trim));
  EXPECT_TRUE(same(" x\xFF ", "x\xFF", trim));
  EXPECT_TRUE(same("AB\xFF", "ab\xFF", lower));
  EXPECT_FALSE(same("\xC3\x84\xFF", "\xC3\xA4\xFF", lower));  // valid letters are not lowered there
  // Inner runs are kept under trim, and everything goes under both.
  EXPECT_TRUE(same(" a  b ", "a b", {true, true, false}));
}

TEST(LineDigests, ACharacterCutBetweenChunksDigestsAsIfWhole) {
  for (const DiffOptions o : {DiffOptions{true, false, false}, DiffOptions{false, false, true}, DiffOptions{}}) {
    const auto whole = digests({"\xC3\x84x \xE2\x80\x83y\n"}, o);
    EXPECT_EQ(digests({"\xC3", "\x84x \xE2", "\x80", "\x83y\n"}, o), whole);
    EXPECT_EQ(digests({"\xC3\x84x \xE2\x80\x83y", "\n"}, o), whole);
  }
  // A cut sequence that never finishes enters the digest raw.
  EXPECT_EQ(digests({"ab\xC3"}, {true, false, false}), digests({"ab\xC3\n"}, {true, false, false}));
  EXPECT_EQ(digests({"ab\xC3\n"}, {true, false, false}), std::vector<uint64_t>{sip13("ab\xC3")});
}

}  // namespace
}  // namespace core::compare

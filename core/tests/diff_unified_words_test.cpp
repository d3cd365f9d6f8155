/*
 * Exercises the line diff that writes unified patches and the word diff that marks changed ranges
 * inside a line. Fixed cases compare whole patches with literals; generated texts go through the
 * real patch program, whose output file must equal the right text byte for byte. Word cases
 * compare half-open ranges counted in UTF-16 units, not bytes.
 */
#include <gtest/gtest.h>

#include <random>

#include "base/tests/test_util.h"
#include "core/diff/unified.h"
#include "core/diff/words.h"
#include "core/tests/diff_test_util.h"

namespace core::diff {
namespace {

using testing::join_lines;
using testing::run_output;

// A count of 1 is left out of the hunk header, and an empty side is written as 0,0. Equal texts
// give an empty string, without even the two name lines.
TEST(UnifiedDiff, ThePartsExamples) {
  struct Case {
    const char* left;
    const char* right;
    const char* patch;
  } cases[] = {
      {"", "", ""},
      {"same\n", "same\n", ""},
      {"a\n", "b\n", "--- x\n+++ y\n@@ -1 +1 @@\n-a\n+b\n"},
      {"", "a\nb\n", "--- x\n+++ y\n@@ -0,0 +1,2 @@\n+a\n+b\n"},
      {"a\nb\n", "", "--- x\n+++ y\n@@ -1,2 +0,0 @@\n-a\n-b\n"},
      {"a", "a\n", "--- x\n+++ y\n@@ -1 +1 @@\n-a\n\\ No newline at end of file\n+a\n"},
      {"a\r\n", "a\n", "--- x\n+++ y\n@@ -1 +1 @@\n-a\r\n+a\n"},
      {"a\nb\nc\nd\ne\n", "a\nb\nX\nd\ne\n", "--- x\n+++ y\n@@ -1,5 +1,5 @@\n a\n b\n-c\n+X\n d\n e\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(unified_diff_text(c.left, c.right, "x", "y"), c.patch) << c.left;
  // Empty names leave the header lines in place, each still ending in its space.
  EXPECT_EQ(unified_diff_text("a\n", "b\n", "", ""), "--- \n+++ \n@@ -1 +1 @@\n-a\n+b\n");
}

TEST(UnifiedDiff, SixUnchangedLinesShareAHunkSevenSplitIt) {
  std::vector<std::string> base;
  for (int i = 0; i < 30; ++i) base.push_back("l" + std::to_string(i));
  auto six = base, seven = base;
  six[10] = "A", six[17] = "B";      // lines 11 to 16 between them: six
  seven[10] = "A", seven[18] = "B";  // seven between them
  const std::string one = unified_diff_text(join_lines(base), join_lines(six), "a", "b");
  EXPECT_EQ(one,
            "--- a\n+++ b\n@@ -8,14 +8,14 @@\n l7\n l8\n l9\n-l10\n+A\n l11\n l12\n l13\n l14\n l15\n l16\n-l17\n+B\n l18\n"
            " l19\n l20\n");
  const std::string two = unified_diff_text(join_lines(base), join_lines(seven), "a", "b");
  EXPECT_EQ(two,
            "--- a\n+++ b\n@@ -8,7 +8,7 @@\n l7\n l8\n l9\n-l10\n+A\n l11\n l12\n l13\n@@ -16,7 +16,7 @@\n l15\n l16\n l17\n"
            "-l18\n+B\n l19\n l20\n l21\n");
}

// GNU patch, reading bytes as they are, turns the left text into the right one exactly.
TEST(UnifiedDiff, PatchAppliesItExactly) {
  if (std::system("patch --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no patch";
  base::testing::TempDir dir;
  // The fixed seed gives the same texts on every run, so a failing pair number can be reproduced.
  std::mt19937 rng(21);
  std::vector<std::pair<std::string, std::string>> pairs = {
      {"a\r\nb\r\nc\r\n", "a\r\nB\nc\r\n"},
      {"no end", "no end\nbut more"},
      {"ends\n", "ends"},
      {"", "new\nfile\n"},
      {"old\nfile\n", ""},
      {"mac\rstyle\rlines\r", "mac\rstyle\rchanged\r"},
      {"tab\tand \"quotes\" and \\\n\xC3\xA9t\xC3\xA9\n", "tab\tand 'quotes'\n\xC3\xA9t\xC3\xA9\n"},
  };
  for (int round = 0; round < 20; ++round) {
    std::string a, b;
    for (int i = 0; i < 300; ++i) {
      const std::string line = "row " + std::to_string(rng() % 50);
      const char* ends[] = {"\n", "\r\n", "\n"};
      // One line in five is dropped from each side, and each side draws its own ending, so a row
      // may differ by its line break alone.
      if (rng() % 5) a += line + ends[rng() % 3];
      if (rng() % 5) b += line + ends[rng() % 3];
    }
    // An unterminated last line on the left forces the marker for a missing final newline.
    if (rng() % 2) a += "tail";
    pairs.emplace_back(a, b);
  }
  for (size_t k = 0; k < pairs.size(); ++k) {
    const auto& [left, right] = pairs[k];
    const std::string patch = unified_diff_text(left, right, "left", "right");
    base::testing::write_file(dir / "left", left);
    base::testing::write_file(dir / "p.diff", patch);
    // Output left by the previous pair must not be taken for this one's if patch fails to write.
    std::filesystem::remove(dir / "out");
    // An empty patch is correct only for equal texts, and patch has nothing to apply then.
    if (patch.empty()) {
      EXPECT_EQ(left, right);
      continue;
    }
    // Binary mode keeps the CR of CRLF lines, and the redirection brings patch's complaints into
    // the failure message.
    const std::string line = "cd " + dir.path().string() + " && patch --binary --quiet -o out left p.diff 2>&1";
    const std::string said = run_output(line);
    EXPECT_EQ(base::testing::read_file(dir / "out"), right) << "pair " << k << ": " << said << "\n" << patch;
  }
}

TEST(WordTokens, RunsOfSpaceAndOfTheRest) {
  using V = std::vector<std::string_view>;
  // The tokens joined together give back the input, including the trailing space.
  EXPECT_EQ(word_tokens("foo  bar\tbaz "), (V{"foo", "  ", "bar", "\t", "baz", " "}));
  EXPECT_EQ(word_tokens(""), V{});
  EXPECT_EQ(word_tokens("a\xC2\xA0" "b"), (V{"a", "\xC2\xA0", "b"}));
}

TEST(WordRanges, ThePartsExamples) {
  using R = std::vector<WordRange>;
  // A single space between two changed words is absorbed, so "foo bar" gives one range 0 to 7,
  // while two spaces keep 0 to 1 and 3 to 4 apart. A change in spacing alone gives no range.
  struct Case {
    const char* left;
    const char* right;
    R l, r;
  } cases[] = {
      {"", "", {}, {}},
      {"same words", "same words", {}, {}},
      {"foo bar", "baz qux", {{0, 7}}, {{0, 7}}},
      {"a  b", "c  d", {{0, 1}, {3, 4}}, {{0, 1}, {3, 4}}},
      {"a b", "a  b", {}, {}},
      {"keep this word", "keep that word", {{5, 9}}, {{5, 9}}},
      {"x \xF0\x9F\x98\x80y z", "x w z", {{2, 5}}, {{2, 3}}},    // an emoji counts two units
      {"\xC3\xA9t\xC3\xA9 a", "\xC3\xA9t\xC3\xA9 b", {{4, 5}}, {{4, 5}}},  // é counts one
      {"one", "", {{0, 3}}, {}},
      {"", "two words", {}, {{0, 9}}},
  };
  for (const auto& c : cases) {
    const WordRanges got = word_ranges(c.left, c.right);
    EXPECT_EQ(got.left, c.l) << c.left << " | " << c.right;
    EXPECT_EQ(got.right, c.r) << c.left << " | " << c.right;
  }
}

// With no time allowed, one range must span each whole text. The first and last words differ, so
// no common start or end can be trimmed, and the text is ASCII, so its byte size equals its length
// in UTF-16 units.
TEST(WordRanges, PastTheDeadlineTheRangesStillCoverTheChanges) {
  std::string a = "L ", b = "R ";
  std::mt19937 rng(4);
  for (int i = 0; i < 20000; ++i) {
    a += std::to_string(rng() % 9) + " ";
    b += std::to_string(rng() % 9) + " ";
  }
  a += "L";
  b += "R";
  const WordRanges got = word_ranges(a, b, Clock::duration::zero());
  EXPECT_EQ(got.left, std::vector<WordRange>{WordRange(0, a.size())});
  EXPECT_EQ(got.right, std::vector<WordRange>{WordRange(0, b.size())});
}

}  // namespace
}  // namespace core::diff

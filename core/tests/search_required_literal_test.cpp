// The piece every match holds: what it is for typical patterns, that it is none where the
// pattern could match without it, and, over random patterns and lines, that no line the
// expression matches lacks it.
#include "core/search/required_literal.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/search/regex.h"

namespace core::search {
namespace {

// Lowers ASCII letters only and leaves the bytes of other characters as they are, so a Kelvin sign
// does not turn into "k".
std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

// The longest run of fixed characters wins, and the first one on a tie: "abc{2}de" offers "ab" and
// "de" and gives "ab". A quantified character ends the run, as "b?" does in "ab?c". Without case,
// "k" and "s" cannot be part of a piece, because each also matches a character outside ASCII; "ks"
// therefore has none.
TEST(RequiredLiteral, PiecesOfTypicalPatterns) {
  struct Case {
    const char* pattern;
    bool regex, case_sensitive;
    std::optional<std::string> want;
    bool whole = false;
  } cases[] = {
      {"\\w+_MAX\\b", true, true, "_MAX"},
      {"return", false, true, "return", true},
      {"Return", false, false, "Return", true},
      {"kelvin", false, false, "elvin"},  // k also stands for the Kelvin sign
      {"café au lait", false, false, " au lait"},
      {"café", false, true, "café", true},
      {"foo\\.bar", true, true, "foo.bar"},
      {"ab?c", true, true, "a"},
      {"xa+b", true, true, "x"},
      {"abc{2}de", true, true, "ab"},
      {"(foo|bar)baz", true, true, "baz"},
      {"[a-z]+ing\\b", true, true, "ing"},
      {"a{0}bcd", true, true, "bcd"},
      {"int\\s+main", true, true, "main"},
      {"foo|bar", true, true, std::nullopt},
      {"(?i)foo", true, true, std::nullopt},
      {"\\x41bc", true, true, std::nullopt},
      {"\\Qa.b\\E", true, true, std::nullopt},
      {"a*", true, true, std::nullopt},
      {"(*CR)abc", true, true, std::nullopt},
      {"", false, true, std::nullopt},
      {"ks", false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = required_literal(c.pattern, c.regex, c.case_sensitive);
    if (!c.want) {
      EXPECT_EQ(got, std::nullopt) << c.pattern;
      continue;
    }
    ASSERT_TRUE(got) << c.pattern;
    EXPECT_EQ(got->text, *c.want) << c.pattern;
    EXPECT_EQ(got->caseless, !c.case_sensitive) << c.pattern;
    // In this table the piece is whole only where a literal pattern survives uncut; "kelvin"
    // without case loses its first letter and is not.
    EXPECT_EQ(got->whole, c.whole) << c.pattern;
  }
}

// A random pattern of the constructs the reading knows and some it refuses.
std::string random_pattern(std::mt19937& rng, int depth = 0) {
  static const char* atoms[] = {"a", "b", "k", "K", "s", "_", "M", "X", " ", "\\.", "\\w", "\\d", "\\s", "\\b", ".",
                                "[ab]", "[^a]", "[]k]", "é", "\\(", "{", "}"};
  static const char* quants[] = {"*", "+", "?", "{2}", "{0,1}", "{1,}", "*?", "++", "{0}"};
  std::string p;
  const int n = 1 + static_cast<int>(rng() % 6);
  for (int i = 0; i < n; ++i) {
    const unsigned r = rng() % 20;
    // The depth check ends the recursion: groups nest two deep at most.
    if (r < 2 && depth < 2) {
      p += (rng() % 2 ? "(?:" : "(") + random_pattern(rng, depth + 1) + "|" + random_pattern(rng, depth + 1) + ")";
    } else if (r == 2 && depth == 0) {
      p += "|";
    } else if (r == 3) {
      p += "(?i)";
    } else {
      p += atoms[rng() % std::size(atoms)];
    }
    // A quantifier may land after anything, even "|" or "(?i)", so some patterns are invalid; the
    // caller passes over those that do not compile.
    if (rng() % 3 == 0) p += quants[rng() % std::size(quants)];
  }
  return p;
}

TEST(RequiredLiteral, NoLineThatMatchesLacksThePiece) {
  // A fixed seed, so the generator yields the same numbers on every run and a failure can be
  // repeated.
  std::mt19937 rng(29);
  // Besides the characters the patterns use, lines get the Kelvin sign and the long s, which match
  // "k" and "s" without case, and \xFF, which is never valid in UTF-8.
  const char* pieces[] = {"a", "A", "b", "k", "K", "s", "S", "_", "M", "X", " ", ".", "0", "é", "É",
                          "\xE2\x84\xAA", "\xC5\xBF", "(", "{", "}", "]", "\xFF"};
  int with_piece = 0;
  for (int round = 0; round < 3000; ++round) {
    const std::string pattern = random_pattern(rng);
    const bool regex = rng() % 4 != 0, case_sensitive = rng() % 2 == 0;
    // The engine needs a literal pattern escaped, while required_literal gets it raw together with
    // the regex flag.
    const std::string expr = regex ? pattern : escape_regex(pattern);
    auto re = Regex::compile(expr, RegexOptions{!case_sensitive, true});
    if (!re) continue;
    const auto piece = required_literal(pattern, regex, case_sensitive);
    // No piece means no promise about the lines, so there is nothing to check.
    if (!piece) continue;
    ++with_piece;
    Regex::Scratch scratch;
    for (int l = 0; l < 60; ++l) {
      std::string line;
      const int len = static_cast<int>(rng() % 14);
      for (int i = 0; i < len; ++i) line += pieces[rng() % std::size(pieces)];
      if (l == 0) line = piece->text;  // the piece alone, so that some lines match
      // Only a matching line can disprove the piece; the others say nothing.
      if (!re->find(line, 0, scratch)) continue;
      // A caseless piece is compared with both sides lowered in ASCII only, which is enough just
      // because the piece may not hold letters with a partner outside ASCII.
      const bool holds = piece->caseless ? lower(line).find(lower(piece->text)) != std::string::npos
                                         : line.find(piece->text) != std::string::npos;
      ASSERT_TRUE(holds) << "pattern " << pattern << (regex ? "" : " (literal)") << (case_sensitive ? "" : " (no case)")
                         << " matches " << line << " without " << piece->text;
    }
  }
  // Guards against an empty pass: if pieces were rarely found, the loop would check almost nothing
  // and still succeed.
  EXPECT_GT(with_piece, 500);
}

}  // namespace
}  // namespace core::search

/*
 * Checks how search patterns are compiled, refused and matched, by comparing byte spans written
 * out by hand or by comparing two ways of searching the same text. A pattern and its switches go
 * through compile_search_query, which gives a query or an error with a kind and a text; a matcher
 * made or leased from the query then searches from a byte offset. Spans are half-open byte ranges,
 * so a two-byte character counts as two. The random tests use fixed seeds, so a failing round
 * comes back on the next run.
 */
#include "large/search/query.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

#include "test_support.h"

namespace large {
namespace {

using namespace large::testing;

// For tests that expect the pattern to compile: a refusal becomes an exception carrying its
// display text, so the test fails with the reason instead of reading an absent query.
CompiledQuery compile(std::string pattern, bool regex, bool case_sensitive = true, bool whole_word = false) {
  auto q = compile_search_query(QueryDto{std::move(pattern), regex, case_sensitive, whole_word}, kRegexOverlap);
  if (!q) throw std::runtime_error(q.error().display());
  return std::move(*q);
}

// Every match of a left-to-right scan, as the searches walk them.
std::vector<MatchSpan> all_matches(const CompiledQuery& q, std::string_view text) {
  std::vector<MatchSpan> out;
  auto m = q.new_matcher();
  size_t from = 0;
  // The bound includes text.size() because an empty match can sit at the very end, as \b does at 4
  // in "ab c".
  while (from <= text.size()) {
    auto r = m->find(as_bytes(text), from);
    EXPECT_TRUE(r);
    // An error and a plain no-match both end the scan; the expectation before it makes the error
    // visible as a test failure.
    if (!r || !*r) break;
    out.push_back(**r);
    // A non-empty match continues at its end, so "aa" in "aaaaa" gives 0-2 and 2-4 without
    // overlap. An empty match has end == start, and the + 1 is what keeps the loop from finding it
    // forever.
    from = std::max((*r)->end, (*r)->start + 1);
  }
  return out;
}

// An expression that can match empty text is refused at compile time, and so are the bare anchors
// ^ and $, while an empty pattern has its own kind whether or not it is an expression.
TEST(QueryCompile, RefusalsCarryTheirKindAndText) {
  struct Case {
    QueryDto dto;
    QueryErrorKind kind;
  } cases[] = {
      {{"", false, true, false}, QueryErrorKind::EmptyPattern},
      {{"", true, false, true}, QueryErrorKind::EmptyPattern},
      {{"a*", true, true, false}, QueryErrorKind::MatchesEmpty},
      {{"^", true, true, false}, QueryErrorKind::MatchesEmpty},
      {{"$", true, true, false}, QueryErrorKind::MatchesEmpty},
      {{"(ab", true, true, false}, QueryErrorKind::InvalidRegex},
  };
  for (const auto& c : cases) {
    auto q = compile_search_query(c.dto, kRegexOverlap);
    ASSERT_FALSE(q) << c.dto.pattern;
    EXPECT_EQ(q.error().kind, c.kind) << c.dto.pattern;
  }
  // The display text is a fixed prefix for the user; detail holds the engine's own message, so
  // only its presence is checked here.
  auto bad = compile_search_query({"(ab", true, true, false}, kRegexOverlap);
  EXPECT_TRUE(bad.error().display().starts_with("invalid regular expression: ")) << bad.error().display();
  EXPECT_FALSE(bad.error().detail.empty());
  EXPECT_EQ(bad.error().code(), "search.invalidRegex");
  EXPECT_EQ(compile_search_query({"", false, true, false}, 1).error().display(), "empty search pattern");
  EXPECT_EQ(compile_search_query({"x?", true, true, false}, 1).error().display(),
            "the expression matches empty text");
  // The same text as a literal is fine, and blanks are not empty.
  EXPECT_TRUE(compile_search_query({"(ab", false, true, false}, kRegexOverlap));
  EXPECT_TRUE(compile_search_query({"  ", false, true, false}, kRegexOverlap));
  EXPECT_EQ(search_io_error_to_string(IoError::from_errno(5)).display(), "read error: Input/output error (os error 5)");
}

TEST(QueryCompile, TooLargeAProgramIsRefusedWithTheSizeText) {
  // The nested repeats ask for 65535 * 65535 copies of one letter, far beyond the limit of
  // 67108864 bytes (64 MiB), so the refusal comes from program size and not from syntax.
  auto q = compile_search_query({"(?:a{65535}){65535}", true, true, false}, kRegexOverlap);
  ASSERT_FALSE(q);
  EXPECT_EQ(q.error().kind, QueryErrorKind::InvalidRegex);
  EXPECT_EQ(q.error().detail, "Compiled regex exceeds size limit of 67108864 bytes.");
}

TEST(QueryCompile, OverlapOfLiteralsAndExpressions) {
  // The literal values fit four times the byte length with a floor of 16: 3 bytes would give 12
  // and get 16, 10 bytes give 40. Whole-word matching adds nothing.
  EXPECT_EQ(compile("abc", false).overlap, 16u);
  EXPECT_EQ(compile("abcdefghij", false).overlap, 40u);
  EXPECT_EQ(compile("abcdefghij", false, true, true).overlap, 40u);
  // An expression has no length to derive an overlap from, so it takes the caller's value
  // unchanged; the literal below ignores the 1 it is given.
  EXPECT_EQ(compile_search_query({"a.c", true, true, false}, 12345)->overlap, 12345u);
  EXPECT_EQ(compile_search_query({"é", false, true, false}, 1)->overlap, 16u);  // 2 bytes
}

TEST(QueryMatch, SwitchesDecideWhatMatches) {
  // The rows fix some less obvious rules. Whole word means a word boundary at both ends, so "foo-"
  // fails before a blank but matches in "foo-x", where - meets x. A lone \r, a lone \n and \r\n
  // each end a line, and the dot matches neither \r nor \n.
  struct Case {
    QueryDto dto;
    std::string text;
    std::vector<MatchSpan> want;
  } cases[] = {
      {{"a.b", false, true, false}, "axb a.b", {{4, 7}}},
      {{"a.b", true, true, false}, "axb a.b", {{0, 3}, {4, 7}}},
      {{"foo", false, true, true}, "food foo", {{5, 8}}},
      {{"foo-", false, true, true}, "foo- foo-x", {{5, 9}}},
      {{"ÉCOLE", false, false, false}, "une école", {{4, 10}}},
      {{"ÉCOLE", false, true, false}, "une école", {}},
      {{"x$", true, true, false}, "ax\r\nbx\nx", {{1, 2}, {5, 6}, {7, 8}}},
      {{"^b", true, true, false}, "ab\r\nb\rb", {{4, 5}, {6, 7}}},
      {{"a.", true, true, false}, "a\ra\na\r\nab", {{7, 9}}},
      {{"\\b", true, true, false}, "ab c", {{0, 0}, {2, 2}, {3, 3}, {4, 4}}},
      {{"aa", false, true, false}, "aaaaa", {{0, 2}, {2, 4}}},
      {{"(", false, true, false}, "f(x)(", {{1, 2}, {4, 5}}},
      {{"\\w+", true, true, false}, "dé\xff" "jà", {{0, 3}, {4, 7}}},  // an invalid byte splits words
  };
  for (const auto& c : cases) {
    auto q = compile_search_query(c.dto, kRegexOverlap);
    ASSERT_TRUE(q) << c.dto.pattern;
    EXPECT_EQ(all_matches(*q, c.text), c.want) << c.dto.pattern << " in " << c.text;
  }
}

TEST(QueryMatch, BytesBeforeTheStartAreContextOnly) {
  auto q = compile("foo", false, true, true);
  auto m = q.new_matcher();
  // The search starts at 1, but the matcher still sees the x at 0, so the "foo" at 1 is not a
  // whole word and the one at 5 is found.
  EXPECT_EQ(**m->find(as_bytes("xfoo foo"), 1), (MatchSpan{5, 8}));  // x is a word character
  auto line = compile("^b", true);
  // Offset 1 is not taken for a line start: the b there follows an a, so the first match is the b
  // after the newline.
  EXPECT_EQ(*regex_search_span(line, as_bytes("ab\nb"), 1), (MatchSpan{3, 4}));
  // A haystack that stops short of the text's end is no line end.
  auto end = compile("x$", true);
  // The last argument tells whether the haystack reaches the end of the text. With false, $ must
  // not match after the x, since more bytes may follow it in the next piece.
  EXPECT_EQ(*regex_search_span(end, as_bytes("ax"), 0, false), std::nullopt);
  EXPECT_EQ(*regex_search_span(end, as_bytes("ax"), 0, true), (MatchSpan{1, 2}));
  // A start inside a multi-byte character is allowed.
  EXPECT_EQ(**m->find(as_bytes("é foo"), 1), (MatchSpan{3, 6}));
}

TEST(QueryMatch, GroupsByNumberAndName) {
  auto q = compile("(?<word>[a-z]+)(\\d)?", true);
  auto m = q.new_matcher();
  // The groups belong to the matcher and describe its latest find_groups, so they are read before
  // it searches again.
  auto r = m->find_groups(as_bytes("12 abc"), 0);
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(m->group(0u), (MatchSpan{3, 6}));
  EXPECT_EQ(m->group(1u), (MatchSpan{3, 6}));
  EXPECT_EQ(m->group("word"), (MatchSpan{3, 6}));
  EXPECT_EQ(m->group(2u), std::nullopt);  // took no part
  EXPECT_EQ(m->group(7u), std::nullopt);
  EXPECT_EQ(m->group("nope"), std::nullopt);
}

// Compares find with find_groups, which serves as the reference for the same needle, text and
// start.
TEST(QueryMatch, PlainLiteralsFindWhatTheExpressionFinds) {
  std::mt19937 rng(7);
  // The two bytes of é are drawn separately, so the text holds whole characters, halves of them
  // and stray invalid bytes.
  const std::string alphabet = "ab\n\r\xc3\xa9\x80\xff ";
  for (int round = 0; round < 200; ++round) {
    std::string text;
    const size_t len = rng() % 300;
    for (size_t i = 0; i < len; ++i) text.push_back(alphabet[rng() % alphabet.size()]);
    std::string needle;
    const size_t nlen = 1 + rng() % 4;
    const char* pieces[] = {"a", "b", "é", "\n"};
    for (size_t i = 0; i < nlen; ++i) needle += pieces[rng() % 4];
    auto q = compile(needle, false);
    // Without this the comparison could pass while the literal path is no longer taken.
    ASSERT_TRUE(q.is_plain_literal());
    auto m = q.new_matcher();
    // Tries each start up to and including the end of the text, also those inside a character or
    // inside a possible match.
    for (size_t from = 0; from <= text.size(); ++from) {
      auto fast = m->find(as_bytes(text), from);
      auto slow = m->find_groups(as_bytes(text), from);
      ASSERT_TRUE(fast && slow);
      ASSERT_EQ(*fast, *slow) << "needle " << needle << " from " << from;
    }
  }
  // Dropping case, asking for whole words or compiling as an expression each rules out the plain
  // path, even for the simple text "ab".
  EXPECT_FALSE(compile("ab", false, false).is_plain_literal());
  EXPECT_FALSE(compile("ab", false, true, true).is_plain_literal());
  EXPECT_FALSE(compile("ab", true).is_plain_literal());
}

// Queries without case or with whole words find their candidates through a piece of the
// literal; every match is still the one the expression finds, also where the engine's case
// folding makes a letter stand for bytes of another length (the Kelvin sign for k, the long s
// for s) and where invalid bytes or word characters surround a candidate.
TEST(QueryMatch, PrefilteredLiteralsFindWhatTheExpressionFinds) {
  std::mt19937 rng(17);
  // Whole pieces are drawn instead of single bytes so that the multi-byte letters turn up often;
  // the lone \xc3 and \xff add broken sequences next to them.
  const char* text_pieces[] = {"a", "A", "b", "k", "K", "\xe2\x84\xaa", "s", "S", "\xc5\xbf", "\xc3\xa9",
                               "\xc3\x89", " ", "_", "\n", "\xff", "\xc3", "-"};
  const char* needle_pieces[] = {"a", "B", "k", "s", "\xc3\xa9", " ", "-", "ab", "ka"};
  for (int round = 0; round < 400; ++round) {
    std::string text;
    const size_t len = rng() % 120;
    for (size_t i = 0; i < len; ++i) text += text_pieces[rng() % std::size(text_pieces)];
    std::string needle;
    const size_t nlen = 1 + rng() % 4;
    for (size_t i = 0; i < nlen; ++i) needle += needle_pieces[rng() % std::size(needle_pieces)];
    const bool case_sensitive = rng() % 3 == 0, whole_word = rng() % 2 == 0;
    // Skipping comes after the round's random draws, so the rounds that follow do not depend on
    // it.
    if (case_sensitive && !whole_word) continue;  // the plain literal, tested above
    auto q = compile(needle, false, case_sensitive, whole_word);
    auto m = q.new_matcher();
    for (size_t from = 0; from <= text.size(); ++from) {
      auto fast = m->find(as_bytes(text), from);
      auto slow = m->find_groups(as_bytes(text), from);
      ASSERT_TRUE(fast && slow);
      ASSERT_EQ(*fast, *slow) << "needle " << needle << (case_sensitive ? "" : " (no case)")
                              << (whole_word ? " (word)" : "") << " from " << from << " in " << text;
    }
  }
}

TEST(QueryPool, CopiesShareTheProgramAndLeasesComeBack) {
  auto q = compile("b+", true);
  CompiledQuery copy = q;
  EXPECT_EQ(copy.program(), q.program());
  // Keeps only the address beyond the lease's life; it is compared later and not dereferenced.
  QueryMatcher* first = nullptr;
  {
    auto lease = q.lease();
    first = &*lease;
  }
  // The inner block has ended the first lease, so the pool must hand out that same matcher again
  // instead of building another.
  auto again = q.lease();
  EXPECT_EQ(&*again, first);
  EXPECT_EQ(*regex_search_span(copy, as_bytes("abbc"), 0), (MatchSpan{1, 3}));
}

}  // namespace
}  // namespace large

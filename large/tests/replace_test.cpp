/*
 * Checks the streaming replace by feeding it a text in chunks and comparing the written text and
 * the match count with a known result. That result is written out by hand, computed over the whole
 * text in memory, or taken from a search job's count. One ReplaceState lives through a whole text:
 * chunks go in with the last flag false, then one empty chunk with the flag true lets out what the
 * carry still holds. Chunk sizes are varied because the result must not depend on where the text
 * is cut.
 */
#include "large/search/replace.h"

#include <gtest/gtest.h>

#include <random>

#include "large/search/search.h"
#include "test_support.h"

namespace large {
namespace {

using namespace large::testing;

// Throws on a query that does not compile, which ends the test with the error's text instead of
// going on to dereference a failed result.
CompiledQuery compile(const QueryDto& dto, uint64_t overlap = kRegexOverlap) {
  auto q = compile_search_query(dto, overlap);
  if (!q) throw std::runtime_error(q.error().display());
  return std::move(*q);
}

std::string str(const std::vector<uint8_t>& v) { return {v.begin(), v.end()}; }

// Filled by both stream() and reference(), so a test can compare text and count field by field.
struct Streamed {
  std::string text;
  uint64_t count = 0;
};

// Streams `text` through the step in chunks of the given sizes (cycled), as a save does.
Streamed stream(const CompiledQuery& q, std::string_view text, std::string_view replacement, bool expand,
                uint64_t lookahead, const std::vector<size_t>& sizes) {
  ReplaceState st = new_replace_state(q, as_bytes(replacement), expand, lookahead);
  std::string written;
  std::vector<uint8_t> out;
  size_t pos = 0, k = 0;
  while (pos < text.size()) {
    // The sizes repeat in turn and the last chunk is cut to what is left: with sizes 7, 3, 50 and
    // ten bytes of text, the chunks are 7 and 3.
    const size_t n = std::min(sizes[k++ % sizes.size()], text.size() - pos);
    // Emptied before each call, since everything in it has already been added to `written` and
    // would otherwise risk being added twice.
    out.clear();
    replace_matches_in_chunk(st, as_bytes(text.substr(pos, n)), false, out);
    written += str(out);
    pos += n;
    // The carry must stay bounded however long the text is; a step that simply gathered the whole
    // text would give the right output but fail here.
    EXPECT_LE(st.carry.size(), lookahead + kReplaceLookBehind + 64);
  }
  out.clear();
  replace_matches_in_chunk(st, {}, true, out);
  written += str(out);
  EXPECT_TRUE(st.carry.empty());
  EXPECT_EQ(st.error, std::nullopt);
  return {written, st.count};
}

// Replacing over the whole text held in memory, with the search's walk of matches.
Streamed reference(const CompiledQuery& q, std::string_view text, std::string_view replacement, bool expand) {
  auto m = q.new_matcher();
  const auto parts = parse_replacement(as_bytes(replacement));
  Streamed r;
  // `last` is the end of the text already copied or replaced, `from` is where the next search
  // begins. They differ only after an empty match.
  size_t last = 0, from = 0;
  const auto hay = as_bytes(text);
  while (from < text.size()) {
    auto f = m->find_groups(hay, from);
    // An empty match at the very end of the text is not replaced or counted, as with \b after a
    // final letter.
    if (!f || !*f || (*f)->start >= text.size()) break;
    r.text += text.substr(last, (*f)->start - last);
    if (!expand) {
      r.text += replacement;
    } else {
      for (const auto& p : parts) {
        // Each part is either literal bytes or a reference to a group. A group that took no part
        // in the match has no range and adds nothing.
        if (auto* lit = std::get_if<std::vector<uint8_t>>(&p)) r.text += str(*lit);
        auto g = std::holds_alternative<GroupNumber>(p)   ? m->group(std::get<GroupNumber>(p).number)
                 : std::holds_alternative<GroupName>(p) ? m->group(std::get<GroupName>(p).name)
                                                          : std::nullopt;
        if (g) r.text += text.substr(g->start, g->end - g->start);
      }
    }
    ++r.count;
    last = (*f)->end;
    // Steps one byte past an empty match so that the loop ends. For an empty match at 3, `last`
    // stays 3 and `from` becomes 4, so byte 3 is still copied before the next match or with the
    // tail.
    from = std::max((*f)->end, (*f)->start + 1);
  }
  r.text += text.substr(last);
  return r;
}

TEST(ReplaceAll, StreamingAgreesWithAReplaceInMemory) {
  // The fixed seed gives the same texts on every run, so a failure can be repeated.
  std::mt19937 rng(17);
  // The pieces put line ends, a two-byte character and a byte that is invalid in UTF-8 next to
  // letters and matches. The draw below takes the remainder by 11, the number of pieces, and must
  // change with this list.
  const char* pieces[] = {"a", "b", "foo", " ", "\n", "\r\n", "é", "x1", "_", "\xFF", "Foo"};
  struct Case {
    QueryDto dto;
    std::string replacement;
    bool expand;
  } cases[] = {
      {{"foo", false, true, false}, "$1<>", false},
      {{"foo", false, false, true}, "[$0]", false},
      {{"a", false, true, false}, "", false},
      {{"(?<w>[a-z])(\\d)", true, true, false}, "${2}${w}$$", true},
      {{"\\bb", true, true, false}, "B", true},
      {{"^a|b$", true, true, false}, "<$0>", true},
      {{"é ?", true, false, false}, "e", true},
      {{"\\b", true, true, false}, "|", true},
      {{"a{1,4}", true, true, false}, "$0$0", true},
  };
  for (int round = 0; round < 4; ++round) {
    std::string text;
    while (text.size() < 2500) text += pieces[rng() % 11];
    for (const auto& c : cases) {
      auto q = compile(c.dto, 64);
      const uint64_t la = q.overlap;
      const Streamed want = reference(q, text, c.replacement, c.expand);
      // From one byte at a time, where any longer match is split, up to 5000, which is more than
      // the text's 2502 bytes at most and so brings it in one chunk.
      for (const auto& sizes : std::vector<std::vector<size_t>>{{1}, {7, 3, 50}, {64}, {1000}, {5000}}) {
        const Streamed got = stream(q, text, c.replacement, c.expand, la, sizes);
        ASSERT_EQ(got.count, want.count) << c.dto.pattern << " sizes " << sizes[0];
        ASSERT_EQ(got.text, want.text) << c.dto.pattern << " sizes " << sizes[0];
      }
    }
  }
}

TEST(ReplaceAll, CountsWhatTheSearchFinds) {
  std::mt19937 rng(4);
  std::string text;
  while (text.size() < 5000) text += "ab  a\nb"[rng() % 7];
  for (const QueryDto& dto : {QueryDto{"\\ba", true, true, false}, QueryDto{"^b|a$", true, true, false},
                              QueryDto{"a b", false, true, true}}) {
    auto q = compile(dto, 64);
    auto job = std::make_shared<SearchJob>(text.size());
    run_search_job(SearchTask{q, std::make_shared<MemorySource>(text), q.overlap, job, 16, 64, 3,
                              DocumentEncoding::Utf8});
    // Only the count is compared, so the replacement text does not matter here.
    EXPECT_EQ(stream(q, text, "#", false, q.overlap, {13}).count, job->count.load()) << dto.pattern;
  }
}

TEST(ReplaceAll, AssertionsAtAChunkStartSeeTheBytesBeforeIt) {
  auto q = compile({"foo", false, true, true});
  // Each call brings one chunk; the carry's first byte is never taken as a text start.
  EXPECT_EQ(stream(q, "xfoo foo", "X", false, 3, {1}).text, "xfoo X");
  // The match begins with the first byte of the second chunk, and the "\n" that makes it a whole
  // word came in the first.
  EXPECT_EQ(stream(q, "ab\nfoo", "X", false, 3, {3}).text, "ab\nX");
  auto line = compile({"^a", true, true, false}, 2);
  // The chunks are "ba" and "\na": the first "a" follows a "b" and must not pass for a line start,
  // the second follows the "\n".
  EXPECT_EQ(stream(line, "ba\na", "X", false, 2, {2}).text, "ba\nX");
}

TEST(ReplaceAll, MatchesAcrossChunksAndTheCarry) {
  auto q = compile({"abcd", false, true, false});  // look-ahead 16
  // A match spanning two chunks is replaced once.
  EXPECT_EQ(stream(q, std::string(30, '.') + "abcd" + std::string(30, '.'), "X", false, 16, {32}).text,
            std::string(30, '.') + "X" + std::string(30, '.'));
  // A match that starts before the safe point and runs past it is replaced whole.
  ReplaceState st = new_replace_state(q, as_bytes("X"), false, 2);
  std::vector<uint8_t> out;
  replace_matches_in_chunk(st, as_bytes("..abcd.."), false, out);
  EXPECT_EQ(str(out), "..X");  // the carry keeps the bytes after the match's end
  out.clear();
  replace_matches_in_chunk(st, as_bytes(""), true, out);
  EXPECT_EQ(str(out), "..");
  // Still one after the last call: the replaced match is not found again in the carry.
  EXPECT_EQ(st.count, 1u);
  // A text shorter than the look-ahead is written only by the last call.
  ReplaceState short_state = new_replace_state(q, as_bytes("X"), false, 16);
  out.clear();
  replace_matches_in_chunk(short_state, as_bytes("abcd"), false, out);
  EXPECT_TRUE(out.empty());
  replace_matches_in_chunk(short_state, {}, true, out);
  EXPECT_EQ(str(out), "X");
  // A zero look-ahead counts as one.
  EXPECT_EQ(new_replace_state(q, {}, false, 0).lookahead, 1u);
}

TEST(ReplaceAll, ExpansionOfTheReplacement) {
  // In "abbc" group 1, also called name, is "bb", and group 2 takes no part. So "$2" inserts
  // nothing, as does the absent "$9", while "$name$1" inserts "bb" twice.
  auto q = compile({"(?<name>b+)(x)?", true, true, false});
  struct Case {
    std::string replacement;
    std::string want;
  } cases[] = {
      {"[$0]", "a[bb]c"},    {"$$", "a$c"},     {"${name}!", "abb!c"},   {"end$", "aend$c"},
      {"$2", "ac"},          {"$9", "ac"},      {"${1}a", "abbac"},      {"$1a", "ac"},  // group "1a" does not exist
      {"${open", "a${openc"}, {"$-", "a$-c"},   {"$name$1", "abbbbc"},
  };
  for (const auto& c : cases) EXPECT_EQ(stream(q, "abbc", c.replacement, true, 8, {2}).text, c.want) << c.replacement;
  // A literal query inserts its replacement as it is.
  auto lit = compile({"b", false, true, false});
  EXPECT_EQ(stream(lit, "abc", "$1", false, lit.overlap, {1}).text, "a$1c");
}

// Find in files' rule: each line by itself without its "\n", "\n" the only line end, whole
// words by their neighbours, empty matches kept; the same text whatever the chunks.
TEST(ReplaceAll, ByLinesChangesWhatFindInFilesLists) {
  struct Case {
    const char* name;
    std::string text;
    QueryDto dto;
    std::string replacement;
    std::string want;
    uint64_t count;
  };
  // For "x*" on "aé" the empty matches lie before "a", before "é" and at the line's end: three,
  // with none between the two bytes of "é". No line follows a final "\n", so "^" matches three
  // times in "x\n\ny\n".
  const Case cases[] = {
      {"a word that begins with a sign", "echo $user;\nx$user y\n$user", {"$user", false, true, true}, "R",
       "echo R;\nx$user y\nR", 2},
      {"a sign and a letter after a letter", "x-a y -a\n", {"-a", false, true, true}, "#", "x-a y #\n", 1},
      {"white space that could join lines", "a \nb a  b\n", {"a\\s+b", true, true, false}, "R", "a \nb R\n", 1},
      {"non-word runs at line ends", "one, two.\nthree", {"\\W+", true, true, false}, "_", "one_two_\nthree", 2},
      {"a CR is a character of its line", "ax\r\nx\n", {"x$", true, true, false}, "Z", "ax\r\nZ\n", 1},
      {"empty matches at line starts", "x\n\ny\n", {"^", true, true, false}, "> ", "> x\n> \n> y\n", 3},
      {"empty matches between characters", "a\xC3\xA9\n", {"x*", true, true, false}, "-", "-a-\xC3\xA9-\n", 3},
      {"groups", "k=1 k=22\n", {"k=(\\d+)", true, true, false}, "[$1]", "[1] [22]\n", 2},
      {"whole words without case", "FOO food foo\n", {"foo", false, false, true}, "x", "x food x\n", 2},
      {"an empty document", "", {"a", false, true, false}, "b", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto q = compile_search_query(c.dto, kRegexOverlap, kMaxProgramBytes, QueryRule::Lines);
    ASSERT_TRUE(q) << q.error().display();
    EXPECT_TRUE(q->by_lines());
    for (const size_t size : {size_t{1}, size_t{3}, size_t{1000}}) {
      // Group references are expanded for regex queries only.
      ReplaceState st = new_replace_state(*q, as_bytes(c.replacement), c.dto.regex, q->overlap);
      std::string written;
      std::vector<uint8_t> out;
      // An empty text never enters this loop, so the last call alone must cope with it.
      for (size_t pos = 0; pos < c.text.size(); pos += size) {
        out.clear();
        replace_matches_in_chunk(st, as_bytes(std::string_view(c.text).substr(pos, size)), false, out);
        written += str(out);
      }
      out.clear();
      replace_matches_in_chunk(st, {}, true, out);
      written += str(out);
      EXPECT_EQ(written, c.want) << "chunks of " << size;
      EXPECT_EQ(st.count, c.count) << "chunks of " << size;
      EXPECT_EQ(st.error, std::nullopt);
    }
  }
}

// A line longer than find in files holds passes unchanged, and is never held whole.
TEST(ReplaceAll, ByLinesPassesALineTooLongToList) {
  auto q = compile_search_query({"a", false, true, false}, kRegexOverlap, kMaxProgramBytes, QueryRule::Lines);
  ASSERT_TRUE(q);
  // The long line consists of matches only, so a single replacement in it would show in both count
  // and text; the short lines around it must still be changed.
  const std::string text = "a\n" + std::string(kReplaceMaxLine + 10, 'a') + "\na\n";
  ReplaceState st = new_replace_state(*q, as_bytes("X"), false, q->overlap);
  std::string written;
  std::vector<uint8_t> out;
  for (size_t pos = 0; pos < text.size(); pos += 1 << 20) {
    out.clear();
    replace_matches_in_chunk(st, as_bytes(std::string_view(text).substr(pos, 1 << 20)), false, out);
    written += str(out);
    EXPECT_LE(st.carry.size(), kReplaceMaxLine + (1 << 20));
  }
  out.clear();
  replace_matches_in_chunk(st, {}, true, out);
  written += str(out);
  EXPECT_EQ(st.count, 2u);
  // Compared inside EXPECT_TRUE so that a failure does not print the huge strings.
  EXPECT_TRUE(written == "X\n" + std::string(kReplaceMaxLine + 10, 'a') + "\nX\n");
}

}  // namespace
}  // namespace large

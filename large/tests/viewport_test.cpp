/*
 * Checks the arithmetic that ties byte offsets to columns, rows and lines, starting with single
 * characters and building up to long lines. Decoding and character widths come first, then runs
 * measured from a given column, wrapped rows, line ends, and the conversions between offsets and
 * columns in both directions. Most tests build a session in memory, take a snapshot and pass both
 * on, since the session holds the cache of columns for long lines and the snapshot the document
 * being read. The long-line tests compare cached answers with a direct measure and count the bytes
 * read.
 */
#include "large/view/viewport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>

#include "test_support.h"

namespace large {
namespace {

using namespace large::testing;
using E = DocumentEncoding;

std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Replaces [start, end) of the session's document by `text` and publishes the result.
void edit(LargeSession& s, uint64_t start, uint64_t end, std::string_view text) {
  // The edit state is made at the first edit and kept in the session, so later calls build on
  // earlier edits.
  if (!s.edit) {
    auto st = attach_journal_state(s.original, std::make_shared<LineLookup>(s.index, s.original),
                                   std::make_shared<SharedAddedStore>());
    ASSERT_TRUE(st);
    s.edit = std::move(*st);
  }
  // A failing ASSERT returns from this helper alone; the calling test goes on with the document
  // that was published last.
  ASSERT_TRUE(journal_and_apply_edit(*s.edit, start, end, as_bytes(text), false));
  // The edit itself happens outside this lock, which is held exclusively just while the new
  // document is put in place.
  std::unique_lock lock(s.document_lock);
  s.document = s.edit->document();
}

TEST(ViewportChars, DecodeUtf8) {
  struct Case {
    std::string bytes;
    // Tells whether the bytes end here for good. The cut sequence E4 B8 gives no answer while more
    // may follow, and one replacement character of length 1 once nothing can.
    bool final;
    // Invalid input has length 1 whatever its lead byte promised, so a walk resumes at the very
    // next byte. The last field tells such a replacement from a U+FFFD that is really in the text,
    // which has length 3.
    std::optional<DecodedChar> want;
  } cases[] = {
      {"a", false, DecodedChar{'a', 1, true}},
      {"\xC3\xA9x", false, DecodedChar{0xE9, 2, true}},
      {"\xE4\xB8\xAD", false, DecodedChar{0x4E2D, 3, true}},
      {"\xF0\x9F\x98\x80", false, DecodedChar{0x1F600, 4, true}},
      {"\x80", false, DecodedChar{0xFFFD, 1, false}},
      {"\xC0\xAF", false, DecodedChar{0xFFFD, 1, false}},   // overlong lead
      {"\xF5\x80\x80\x80", false, DecodedChar{0xFFFD, 1, false}},
      {"\xE0\x80\x80", false, DecodedChar{0xFFFD, 1, false}},  // overlong
      {"\xED\xA0\x80", false, DecodedChar{0xFFFD, 1, false}},  // surrogate
      {"\xF4\x90\x80\x80", false, DecodedChar{0xFFFD, 1, false}},
      {"\xE4\xB8", false, std::nullopt},  // cut, more may follow
      {"\xE4\xB8", true, DecodedChar{0xFFFD, 1, false}},
      {"\xE4x", false, DecodedChar{0xFFFD, 1, false}},
      {"\xEF\xBF\xBD", true, DecodedChar{0xFFFD, 3, true}},  // a real U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(decode_utf8_char(as_bytes(c.bytes), c.final), c.want) << c.bytes;
}

TEST(ViewportChars, Widths) {
  struct Case {
    char32_t c;
    // Matters for tabs alone among these cases: a tab reaches to the next multiple of the tab
    // width, so with width 4 it takes one column at column 3 and four at column 4. A tab width of
    // 0 acts as 1.
    uint64_t column;
    uint32_t tab;
    uint32_t want;
  } cases[] = {
      {'\t', 3, 4, 1},  {'\t', 4, 4, 4},   {'\t', 5, 0, 1},    {'a', 9, 4, 1},    {0x01, 0, 4, 1},
      {0x85, 0, 4, 1},  {0xA0, 0, 4, 1},   {0xAD, 0, 4, 1},    {0x301, 0, 4, 0},  {0x20DD, 0, 4, 0},
      {0x4E2D, 0, 4, 2}, {0xFF21, 0, 4, 2}, {0x1F600, 0, 4, 2}, {0x200B, 0, 4, 0}, {0xFEFF, 0, 4, 0},
      {0x1161, 0, 4, 0}, {0xAC00, 0, 4, 2}, {0xE9, 0, 4, 1},    {0xFFFD, 0, 4, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(char_width(c.c, c.column, c.tab), c.want) << std::hex << uint32_t(c.c);
}

TEST(ViewportChars, StepsOverCrLfAndCharacters) {
  struct Case {
    std::string text;
    E enc;
    uint64_t at;
    // Both steps take CR LF as one: in "a\r\nb" going back from 3 leads to 1, and forward from 1
    // to 3. At the end of the text a step forward stays where it is.
    uint64_t back, forward;
    // The character at the offset with its length in bytes, {0, 0} at the end. Unlike the steps,
    // it does not join CR LF: at the CR it gives the CR alone, with length 1.
    CharAt ch;
  } cases[] = {
      {"a\r\nb", E::Utf8, 3, 1, 4, {'b', 1}},
      {"a\r\nb", E::Utf8, 1, 0, 3, {'\r', 1}},
      {"\r\n", E::Utf8, 2, 0, 2, {0, 0}},
      {"x\xC3\xA9y", E::Utf8, 3, 1, 4, {'y', 1}},
      {"x\xC3\xA9y", E::Utf8, 1, 0, 3, {0xE9, 2}},
      {"x\xA9y", E::Utf8, 2, 1, 3, {'y', 1}},  // a lone continuation byte is one step
      {"\xF0\x9F\x98\x80!", E::Utf8, 4, 0, 5, {'!', 1}},
      {"\xE4\xB8\xAD\x80", E::Utf8, 4, 3, 4, {0, 0}},  // stray byte after a whole character
      {"x\xE9y", E::Windows1252, 2, 1, 3, {'y', 1}},
      {"x\x80y", E::Windows1252, 1, 0, 2, {0x20AC, 1}},
      {"\r\n", E::Iso8859_1, 2, 0, 2, {0, 0}},
  };
  for (const auto& c : cases) {
    MemorySource src(c.text);
    CharContext ctx{src, c.enc};
    EXPECT_EQ(*step_back_char(ctx, c.at), c.back) << c.text << " @" << c.at;
    EXPECT_EQ(*step_forward_char(ctx, c.at), c.forward) << c.text << " @" << c.at;
    EXPECT_EQ(*char_at(ctx, c.at), c.ch) << c.text << " @" << c.at;
  }
  MemorySource src("ab");
  // Stepping back from the start stays at 0 and does not wrap around below it.
  EXPECT_EQ(*step_back_char(CharContext{src, E::Utf8}, 0), 0u);
  // A failed read must come out as an error, not as an offset that looks valid.
  src.fail_at(0);
  EXPECT_FALSE(step_forward_char(CharContext{src, E::Utf8}, 0));
}

TEST(ViewportRuns, MeasureStopsAtTheLimitOrACutCharacter) {
  // Starts at column 2 with a limit of 5, so "a", "b" and "c" fill columns 2 to 4. `column` is
  // where the next character would go, `last_visible` where the last one counted begins.
  auto m = measure_run(as_bytes("abcdef"), 2, 4, true, 5, E::Utf8);
  EXPECT_EQ(m.consumed, 3u);
  EXPECT_EQ(m.column, 5u);
  EXPECT_TRUE(m.limited);
  EXPECT_EQ(m.last_visible, 4u);
  m = measure_run(as_bytes("a\xE4\xB8\xAD"), 0, 4, true, 2, E::Utf8);  // the wide one would end at 3
  EXPECT_EQ(m.consumed, 1u);
  EXPECT_EQ(m.column, 1u);
  EXPECT_TRUE(m.limited);
  // The mark is consumed with its letter and adds no column. The two bytes of the cut character
  // are left over for the next call, and `limited` stays false, which tells this stop from one at
  // the column limit.
  m = measure_run(as_bytes("a\xCC\x81\xE4\xB8"), 0, 4, false, kNoLimit, E::Utf8);  // combining, then cut
  EXPECT_EQ(m.consumed, 3u);
  EXPECT_EQ(m.column, 1u);
  EXPECT_FALSE(m.limited);
  EXPECT_EQ(m.last_visible, 0u);
  m = measure_run(as_bytes("\t\xE9"), 1, 4, true, kNoLimit, E::Iso8859_1);
  EXPECT_EQ(m.column, 5u);
  EXPECT_EQ(m.last_visible, 4u);
  // Text made of marks alone shows nothing, so `last_visible` has no meaning then and callers must
  // look at `visible` first.
  m = measure_run(as_bytes("\xCC\x81"), 0, 4, true, kNoLimit, E::Utf8);
  EXPECT_FALSE(m.visible);
}

// The walk one character at a time, without the fast paths of measure_run.
RunMeasure naive_measure(std::span<const uint8_t> b, uint64_t c, uint32_t tab, bool final, uint64_t limit, E enc) {
  RunMeasure r;
  size_t i = 0;
  while (i < b.size()) {
    DecodedChar d{single_byte_to_char(enc, b[i]), 1, true};
    if (enc == E::Utf8) {
      auto x = decode_utf8_char(b.subspan(i), final);
      // A cut character at the end stays unconsumed, so `consumed` ends just before it.
      if (!x) break;
      d = *x;
    }
    const uint32_t w = char_width(d.code_point, c, tab);
    // Zero-width characters skip the limit test, so a mark after a letter that ends exactly at the
    // limit is still consumed with it.
    if (w > 0) {
      if (c + w > limit) {
        r.limited = true;
        break;
      }
      r.visible = true;
      r.last_visible = c;
      c += w;
    }
    i += d.length;
  }
  r.consumed = i;
  r.column = c;
  return r;
}

TEST(ViewportRuns, FastPathsMeasureWhatOneCharacterAtATimeMeasures) {
  // A fixed seed gives the same texts in each run, so the round number in a failure message is
  // enough to find the case again.
  std::mt19937 rng(8);
  // Joined at random, these bring invalid and cut sequences next to valid ones, and the 40 letters
  // make ASCII stretches long enough to matter for a fast path.
  const std::vector<std::string> pieces = {"abc", "x", "\t", "\x7f", "\x01", "\xC3\xA9", "\xE4\xB8\xAD", "\xED\xA0\x80",
                                           "\xF0\x9F\x98\x80", "\xE0\x80", "\xFF", "e\xCC\x81", std::string(40, 'q')};
  for (int round = 0; round < 500; ++round) {
    std::string s;
    const int n = static_cast<int>(rng() % 20);
    for (int k = 0; k < n; ++k) s += pieces[rng() % pieces.size()];
    const E enc = round % 4 == 0 ? E::Windows1252 : E::Utf8;
    const bool final = rng() % 2;
    // A third of the rounds have no limit. In the others it is 0 to 79 and may lie below the start
    // column, where not even one visible character fits.
    const uint64_t limit = rng() % 3 == 0 ? kNoLimit : rng() % 80;
    const uint64_t start = rng() % 5;
    RunMeasure a = measure_run(as_bytes(s), start, 4, final, limit, enc);
    RunMeasure b = naive_measure(as_bytes(s), start, 4, final, limit, enc);
    ASSERT_EQ(a.consumed, b.consumed) << round;
    ASSERT_EQ(a.column, b.column) << round;
    ASSERT_EQ(a.limited, b.limited) << round;
    ASSERT_EQ(a.visible, b.visible) << round;
    if (a.visible) ASSERT_EQ(a.last_visible, b.last_visible) << round;
  }
}

TEST(ViewportRows, RowStartsOfTrickyLines) {
  struct Case {
    std::string line;
    uint32_t wrap;
    // Each start is {byte, column}. A character that would cross the edge of a row starts the next
    // one, so its column can lie before the edge: the wide character at column 9 starts row 1 of
    // width 10 as {9, 9}.
    std::vector<RowStart> want;
    uint64_t width;
  } cases[] = {
      {"abcdefghij", 10, {{0, 0}}, 10},
      {"abcdefghijk", 10, {{0, 0}, {10, 10}}, 11},
      {"abcdefghi\xE4\xB8\xAD", 10, {{0, 0}, {9, 9}}, 11},  // the wide one starts the next row
      {"a\xCC\x81" "bc", 2, {{0, 0}, {4, 2}}, 3},  // combining marks start no row
      {"ab\tc", 3, {{0, 0}, {2, 2}}, 5},            // the tab (2 → 4) starts row 1
      {"", 5, {{0, 0}}, 0},
  };
  for (const auto& c : cases) {
    RowStarts r = row_starts(as_bytes(c.line), 4, c.wrap, E::Utf8);
    EXPECT_EQ(r.starts, c.want) << c.line;
    EXPECT_EQ(r.width, c.width) << c.line;
  }
}

TEST(ViewportLines, LineEndsAndSpans) {
  auto s = session_over_text("ab\r\ncd\nlast\r");
  auto snap = read_document_snapshot(*s);
  // The fields are the line, its start, the end of its content, whether a line end was found, and
  // the start of the next line. CR LF is left out of the content, so this line ends at 2 and the
  // next starts at 4. With no line end, the last field is 0.
  EXPECT_EQ(*line_span(snap, Line(0), 0), (LineSpan{Line(0), 0, 2, true, 4}));
  EXPECT_EQ(*line_span(snap, Line(1), 4), (LineSpan{Line(1), 4, 6, true, 7}));
  EXPECT_EQ(*line_span(snap, Line(2), 7), (LineSpan{Line(2), 7, 11, false, 0}));  // a last CR is no content
  // The snapshot is given up before the edits, which take the document lock exclusively to
  // publish.
  snap.release();

  // The same text once edited answers the same.
  edit(*s, 0, 0, "");
  // Inserting a letter and removing it again restores the same bytes, but the document now counts
  // as edited, which the assertion below makes sure of. The same answers are then expected of an
  // edited document.
  edit(*s, 1, 1, "X");
  edit(*s, 1, 2, "");
  snap = read_document_snapshot(*s);
  ASSERT_TRUE(snap.is_edited());
  EXPECT_EQ(*line_span(snap, Line(0), 0), (LineSpan{Line(0), 0, 2, true, 4}));
  EXPECT_EQ(*line_span(snap, Line(2), 7), (LineSpan{Line(2), 7, 11, false, 0}));
  snap.release();

  auto empty = session_over_text("");
  auto es = read_document_snapshot(*empty);
  EXPECT_EQ(*line_span(es, Line(0), 0), (LineSpan{Line(0), 0, 0, false, 0}));
}

TEST(ViewportLines, UneditedLinesBeyondTheScanAndLongLines) {
  IndexConfig cfg;
  // With a limit of 8 bytes the second line, 13 bytes from offset 6 to 19, is recorded as long
  // while the other two are not.
  cfg.long_line_bytes = 8;
  std::string text = "short\n0123456789abc\nend";
  auto s = session_over_text(text, {.config = cfg});
  {
    auto snap = read_document_snapshot(*s);
    ASSERT_EQ(snap.index().long_lines.size(), 1u);
    EXPECT_EQ(*line_end_of(snap, Line(1), 6), (LineEnd{19, 19, true}));  // from the long-line record
    EXPECT_EQ(*line_end_of(snap, Line(0), 0), (LineEnd{5, 5, true}));
    EXPECT_EQ(*line_end_of(snap, Line(2), 20), (LineEnd{23, 23, false}));
  }
  // An index that has scanned only the first line: the second ends where the scan is.
  auto partial = session_over_text(text);
  {
    auto w = partial->index->write();
    *w = LineIndex({}, text.size());
    w->scan_block_lines(as_bytes(std::string_view(text).substr(0, 9)));
  }
  auto snap = read_document_snapshot(*partial);
  // The scan stopped after nine bytes, three into the second line. The end reported is
  // provisional, which the false flag tells, so it must not be taken for a real line end.
  EXPECT_EQ(*line_end_of(snap, Line(1), 6), (LineEnd{9, 9, false}));
}

TEST(ViewportColumns, ShortLinesSumTheirWidths) {
  auto s = session_over_text("\tab\xE4\xB8\xAD" "e\xCC\x81x\n");
  auto snap = read_document_snapshot(*s);
  struct Case {
    uint64_t offset;
    uint64_t column;
  } cases[] = {{0, 0}, {1, 4}, {3, 6}, {6, 8}, {7, 9}, {9, 9}, {10, 10}};
  // Offsets 7 and 9 both give column 9: the mark between them has no width. The way from offset to
  // column therefore cannot be undone for each offset.
  for (const auto& c : cases) EXPECT_EQ(*column_of_offset(*s, snap, Line(0), 0, c.offset, 4), c.column) << c.offset;
  EXPECT_EQ(*column_of_offset(*s, snap, Line(0), 0, 1, 0), 1u);  // tab width 0 acts as 1
}

TEST(ViewportColumns, OffsetAtColumnKeepsCharactersWhole) {
  // "a" "é" as e + combining acute, "中", tab, "z"; columns: a 0, e 1, 中 2-3, tab 4-7, z 8.
  auto s = session_over_text("ae\xCC\x81\xE4\xB8\xAD\tz\r\nnext");
  auto snap = read_document_snapshot(*s);
  auto span = *line_span(snap, Line(0), 0);
  ASSERT_EQ(span.content_end, 9u);
  struct Case {
    uint64_t column;
    // A column inside a wide character or a tab goes to the nearer edge, and to the left one when
    // both are equally far. In the tab over columns 4 to 7, column 6 is two away from either side
    // and gives 7, column 7 gives 8. Columns past the end give the end of the content, before the
    // CR LF.
    uint64_t offset;
  } cases[] = {
      {0, 0}, {1, 1}, {2, 4},  // the combining mark stays with its e
      {3, 4},                  // left half of the wide character
      {4, 7}, {5, 7}, {6, 7},  // a tab of 4: its left half
      {7, 8}, {8, 8}, {9, 9}, {99, 9},
  };
  for (const auto& c : cases)
    EXPECT_EQ(*offset_at_column(*s, snap, span, c.column, std::nullopt, 4), c.offset) << c.column;
}

TEST(ViewportColumns, OffsetAtColumnWithinARow) {
  auto s = session_over_text("abcdefghi\xE4\xB8\xADxyz");
  auto snap = read_document_snapshot(*s);
  auto span = *line_span(snap, Line(0), 0);
  // Row 0 of width 10 holds a..i; the wide character starts row 1.
  EXPECT_EQ(*offset_at_column(*s, snap, span, 9, RowBound{0, 10}, 4), 9u);
  // Column 15 belongs to row 1, but the bound keeps the answer in row 0, at its end.
  EXPECT_EQ(*offset_at_column(*s, snap, span, 15, RowBound{0, 10}, 4), 9u);
  // Column 10 is the right half of the wide character. That character begins at column 9, which is
  // in row 0, so the answer within row 1 is its end, offset 12.
  EXPECT_EQ(*offset_at_column(*s, snap, span, 10, RowBound{1, 10}, 4), 12u);
  EXPECT_EQ(*offset_at_column(*s, snap, span, 12, RowBound{1, 10}, 4), 13u);
  EXPECT_EQ(*offset_at_column(*s, snap, span, 50, RowBound{1, 10}, 4), 15u);
  // A wrap width of 1 or 2 wraps at 2 columns.
  EXPECT_EQ(*offset_at_column(*s, snap, span, 3, RowBound{1, 1}, 4), 3u);
  // The line is 14 columns wide, which makes 7 rows of 2 and, below, 2 rows of 10. The last
  // argument caps the count, so a caller that needs to know about one row can stop there.
  EXPECT_EQ(*row_count(*s, snap, span, 4, 1, kNoLimit), 7u);
  EXPECT_EQ(*row_count(*s, snap, span, 4, 2, kNoLimit), 7u);
  EXPECT_EQ(*row_count(*s, snap, span, 4, 10, kNoLimit), 2u);
  EXPECT_EQ(*row_count(*s, snap, span, 4, 10, 1), 1u);
}

TEST(ViewportPositions, VisualPositionsAndTheLastRow) {
  auto s = session_over_text("0123456789\nabcdefghijk\n");
  auto snap = read_document_snapshot(*s);
  LayoutOptions wrap{true, 10, 4};
  struct Case {
    uint64_t offset;
    VisualPosition want;
  } cases[] = {
      {10, {10, Line(0), 10, 0}},  // a line that fills its row exactly keeps the cursor there
      {5, {5, Line(0), 5, 0}},
      {21, {21, Line(1), 10, 1}},
      {22, {22, Line(1), 11, 1}},
      {23, {23, Line(2), 0, 0}},
  };
  // The outer result carries read errors and the inner optional says whether the offset exists,
  // hence two dereferences. An offset past the end, such as 99 below, is an empty optional and not
  // an error.
  for (const auto& c : cases) EXPECT_EQ(**visual_position(*s, snap, c.offset, wrap), c.want) << c.offset;
  EXPECT_EQ((*visual_position(*s, snap, 10, LayoutOptions{false, 10, 4}))->row, 0u);
  EXPECT_EQ(*visual_position(*s, snap, 99, wrap), std::nullopt);
}

// A long line with tabs, wide, combining and invalid bytes, checked against measuring its
// whole prefix in memory; every offset but those before a zero-width character turns
// into a column and back.
TEST(ViewportLongLines, CacheAnswersWhatADirectMeasureAnswers) {
  std::mt19937 rng(5);
  const char* pieces[] = {"a", "bc", "\t", "\xE4\xB8\xAD", "e\xCC\x81", "\xFF", "  ", "\xF0\x9F\x98\x80"};
  std::string line;
  while (line.size() < 1'200'000) line += pieces[rng() % 8];
  auto s = session_over_text("x\n" + line + "\r\ny");
  auto snap = read_document_snapshot(*s);
  ASSERT_EQ(snap.index().long_lines.size(), 1u);
  auto span = *line_span(snap, Line(1), 2);
  ASSERT_EQ(span.content_end, 2 + line.size());
  // Character starts of the line, by decoding it from its start.
  std::vector<uint64_t> starts;
  for (size_t i = 0; i < line.size();) {
    starts.push_back(i);
    // Decoding with the final flag set always yields a character, of length 1 for invalid bytes,
    // so the dereference holds and the loop moves on.
    i += decode_utf8_char(as_bytes(std::string_view(line).substr(i)), true)->length;
  }
  starts.push_back(line.size());
  CharContext ctx = char_context(*s, snap);
  std::vector<uint64_t> chosen{line.size()};
  for (int i = 0; i < 300; ++i) chosen.push_back(starts[rng() % starts.size()]);
  // The direct measure below goes forward from one offset to the next and so needs them in
  // ascending order. Duplicates do no harm: they measure an empty stretch.
  std::sort(chosen.begin(), chosen.end());
  uint64_t measured = 0, column = 0;  // the direct measure, carried from offset to offset
  std::vector<std::pair<uint64_t, uint64_t>> wanted;  // offsets that a column turns back into
  for (uint64_t rel : chosen) {
    const auto part = std::span(reinterpret_cast<const uint8_t*>(line.data()) + measured, rel - measured);
    column = measure_run(part, column, 4, true, kNoLimit, E::Utf8).column;
    measured = rel;
    const uint64_t o = 2 + rel;
    ASSERT_EQ(*column_of_offset(*s, snap, Line(1), 2, o, 4), column) << o;
    auto at = *char_at(ctx, o);
    // An offset just before a combining mark has the same column as the one after it, and the
    // column leads back to the later offset. Such offsets are checked in one direction alone.
    if (o < span.content_end && char_width(at.code_point, 0, 4) == 0) continue;
    ASSERT_EQ(*offset_at_column(*s, snap, span, column, std::nullopt, 4), o) << o;
    wanted.emplace_back(o, column);
  }
  // Walks in random order start from samples or from where the last walk stopped: the
  // answers are the same.
  std::shuffle(wanted.begin(), wanted.end(), rng);
  for (const auto& [o, column] : wanted) ASSERT_EQ(*offset_at_column(*s, snap, span, column, std::nullopt, 4), o) << o;
  const uint64_t rows = *row_count(*s, snap, span, 4, 80, kNoLimit);
  RowStarts direct = row_starts(as_bytes(line), 4, 80, E::Utf8);
  // The rows follow from the column where the last visible character begins: at column 79 there is
  // one row of 80, at column 80 there are two.
  EXPECT_EQ(rows, direct.last_visible / 80 + 1);
  EXPECT_EQ(*row_count(*s, snap, span, 4, 80, 3), 3u);
}

// Builds a session over a sparse file of `size` zero bytes: one line, indexed as a long one.
std::shared_ptr<LargeSession> sparse_session(const TempDir& dir, uint64_t size) {
  const std::string path = dir.file("sparse.bin");
  int fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
  EXPECT_GE(fd, 0);
  // Extending the file without writing leaves a hole that reads as zero bytes, so a huge file
  // costs next to no disk space or time.
  EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
  auto src = FileSource::open(path);
  EXPECT_TRUE(src);
  SessionInit init;
  init.original = *src;
  LineIndex index({}, size);
  // The index is filled in by hand as a finished scan would leave it, with one long line over the
  // whole file, so building the session reads none of it.
  index.long_lines.push_back({0, 0, size});
  index.scanned = size;
  index.longest = size;
  index.complete = true;
  init.index = std::move(index);
  return std::make_shared<LargeSession>(std::move(init));
}

class CountingSource final : public ByteSource {
 public:
  explicit CountingSource(std::shared_ptr<ByteSource> inner) : inner_(std::move(inner)) {}
  uint64_t len() const override { return inner_->len(); }
  IoResult<uint64_t> read_at(uint64_t offset, std::span<uint8_t> buf) const override {
    // Counts the bytes asked for, even where fewer come back, so the limits in the test apply to
    // requests.
    bytes += buf.size();
    return inner_->read_at(offset, buf);
  }
  IoResult<SourceStamp> stamp() const override { return inner_->stamp(); }
  void adopt_file(const std::string&) override {}
  IoResult<void> move_reads(const std::string&) override { return cannot_move_reads(); }
  std::shared_ptr<RemoteAgent> remote_agent() const override { return nullptr; }
  // Mutable because reads are const. It is a plain number with no lock, so reads must come from
  // one thread.
  mutable uint64_t bytes = 0;

 private:
  std::shared_ptr<ByteSource> inner_;
};

TEST(ViewportLongLines, SamplesBoundTheReadsAndFollowTheSettings) {
  TempDir dir;
  const uint64_t size = 500'000'000;
  auto base = sparse_session(dir, size);
  auto counting = std::make_shared<CountingSource>(base->original);
  SessionInit init;
  init.original = counting;
  init.index = *base->index->read();
  auto s = std::make_shared<LargeSession>(std::move(init));
  auto snap = read_document_snapshot(*s);

  EXPECT_EQ(*column_of_offset(*s, snap, Line(0), 0, 70'000, 4), 70'000u);  // NUL bytes are one column
  EXPECT_LE(counting->bytes, 3 * kLayoutBlock);
  // Set back to zero so that the next limit covers the second query alone, which asks for one byte
  // further than the first.
  counting->bytes = 0;
  EXPECT_EQ(*column_of_offset(*s, snap, Line(0), 0, 70'001, 4), 70'001u);
  EXPECT_LE(counting->bytes, kLayoutBlock + 16);  // from the nearest sample
  {
    std::lock_guard lock(s->line_cache_lock);
    ASSERT_EQ(s->line_cache.lines.at(0).samples.size(), 2u);
  }
  // Another tab width measures afresh.
  EXPECT_EQ(*column_of_offset(*s, snap, Line(0), 0, 66'000, 8), 66'000u);
  {
    std::lock_guard lock(s->line_cache_lock);
    // The cached columns hold for one tab width, so a query with another one replaces the entry
    // and does not add a second.
    EXPECT_EQ(s->line_cache.lines.at(0).tab_width, 8u);
  }
  auto span = *line_span(snap, Line(0), 0);
  EXPECT_EQ(span.content_end, size);
  counting->bytes = 0;
  EXPECT_EQ(*offset_at_column(*s, snap, span, 200'000, std::nullopt, 8), 200'000u);
  // The whole line has five million rows of 100 columns. The cap of 3 must end the walk early, or
  // the limit on bytes below would be passed by far.
  EXPECT_EQ(*row_count(*s, snap, span, 8, 100, 3), 3u);
  EXPECT_LE(counting->bytes, 4 * kLayoutBlock);
}

TEST(ViewportLongLines, TheSixtyFifthLineEmptiesTheCache) {
  IndexConfig cfg;
  cfg.long_line_bytes = 70'000;
  std::string text;
  for (int i = 0; i < 65; ++i) text += std::string(70'001, 'a') + "\n";
  auto s = session_over_text(text, {.config = cfg});
  auto snap = read_document_snapshot(*s);
  for (uint64_t i = 0; i < 65; ++i) {
    // Each line is 70,001 letters and a newline, just above the limit of 70,000, so each is long
    // and gets a cache entry when it is queried.
    const uint64_t start = i * 70'002;
    ASSERT_EQ(*column_of_offset(*s, snap, Line(i), start, start + 70'000, 4), 70'000u);
    std::lock_guard lock(s->line_cache_lock);
    EXPECT_EQ(s->line_cache.lines.size(), i < 64 ? i + 1 : 1u);
  }
  clear_line_column_cache(*s);
  std::lock_guard lock(s->line_cache_lock);
  EXPECT_TRUE(s->line_cache.lines.empty());
}

TEST(ViewportChars, SingleByteDocumentsHaveOneCharacterPerByte) {
  auto s = session_over_text("\xE9\x80\tx", {.encoding = E::Windows1252});
  auto snap = read_document_snapshot(*s);
  EXPECT_EQ(*column_of_offset(*s, snap, Line(0), 0, 2, 4), 2u);
  // The tab at offset 2 begins at column 2 and reaches column 4. Read as UTF-8, the first two
  // bytes would be a cut sequence; here they are two characters of one column each.
  EXPECT_EQ(*column_of_offset(*s, snap, Line(0), 0, 3, 4), 4u);
  auto span = *line_span(snap, Line(0), 0);
  EXPECT_EQ(*offset_at_column(*s, snap, span, 1, std::nullopt, 4), 1u);
}

}  // namespace
}  // namespace large

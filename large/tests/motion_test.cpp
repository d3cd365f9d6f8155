#include "large/view/motion.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace large {
namespace {

using namespace large::testing;
using E = DocumentEncoding;
using K = MotionKind;

// Replaces [start, end) by `text` and publishes the result, as an edit batch would.
void publish_edit(LargeSession& s, uint64_t start, uint64_t end, std::string_view text) {
  if (!s.edit) {
    auto st = attach_journal_state(s.original, std::make_shared<LineLookup>(s.index, s.original),
                                   std::make_shared<SharedAddedStore>());
    ASSERT_TRUE(st);
    s.edit = std::move(*st);
  }
  ASSERT_TRUE(journal_and_apply_edit(*s.edit, start, end, as_bytes(text), false));
  std::unique_lock lock(s.document_lock);
  s.document = s.edit->document();
}

std::optional<uint64_t> move(const LargeSession& s, uint64_t o, K kind) {
  auto snap = read_document_snapshot(s);
  auto r = apply_motion(s, snap, o, Motion{kind, 0});
  EXPECT_TRUE(r) << (r ? "" : r.error().display());
  return r ? *r : std::nullopt;
}

TEST(Motions, StepsWordsAndLineEdges) {
  struct Case {
    std::string text;
    uint64_t from;
    K kind;
    uint64_t want;
  } cases[] = {
      {"ab\r\ncd", 4, K::Left, 2},        // before the CR
      {"ab\r\ncd", 2, K::Right, 4},       // after the LF
      {"xe\xCC\x81y", 4, K::Left, 1},     // before the letter that carries the accent
      {"xe\xCC\x81y", 1, K::Right, 4},    // over the letter and its accent
      {"x\xFFy", 2, K::Left, 1},          // an invalid byte is one step
      {"ab\r\ncd", 4, K::WordLeft, 2},    // from a line start: before the CR LF
      {"ab\n   cd", 6, K::WordLeft, 3},   // after leading blanks: the line start
      {"foo bar", 7, K::WordLeft, 4},
      {"foo  ", 5, K::WordLeft, 0},
      {"foo.bar", 0, K::WordRight, 3},
      {"foo.bar", 3, K::WordRight, 4},
      {"foo.bar", 4, K::WordRight, 7},
      {"ab  \r\ncd", 2, K::WordRight, 4},  // blanks then a line break: stop at the break
      {"ab\r\ncd", 2, K::WordRight, 4},    // a line break right away is stepped over whole
      {"da\xC3\xA7\xC3\xA3o x", 0, K::WordRight, 7},  // Unicode letters are word characters
      {"12\xC2\xB2 x", 0, K::WordRight, 4},           // so are other numbers (superscript two)
      {"  ab\n", 4, K::LineStart, 0},
      {"  ab\r\nc", 1, K::LineEnd, 4},
      {"    word", 8, K::Home, 4},
      {"    word", 4, K::Home, 0},
      {"    word", 0, K::Home, 4},
      {"abc", 1, K::DocEnd, 3},
      {"abc", 2, K::DocStart, 0},
      {"abc", 2, K::Stay, 2},
      {"\xEF\xBB\xBF" "abc", 2, K::DocStart, 3},  // never before the byte-order mark
      {"\xEF\xBB\xBF" "abc", 4, K::Left, 3},
      {"\xEF\xBB\xBF" "abc", 5, K::Home, 3},
  };
  for (const auto& c : cases) {
    auto s = session_over_text(c.text);
    EXPECT_EQ(move(*s, c.from, c.kind), c.want) << c.text << " from " << c.from << " kind " << int(c.kind);
    // The same text reached through edits reads through the pieces and answers the same.
    const size_t cut = std::min<size_t>(3, c.text.size());
    auto e = session_over_text(c.text.substr(0, cut) + "#" + c.text.substr(cut) + "\n");
    publish_edit(*e, cut, cut + 1, "");
    publish_edit(*e, c.text.size(), c.text.size() + 1, "");
    EXPECT_EQ(move(*e, c.from, c.kind), c.want) << "edited " << c.text << " from " << c.from;
  }
}

TEST(Motions, WordRightStopsAtTheWindowEnd) {
  auto s = session_over_text(std::string(70'000, ' ') + "x");
  EXPECT_EQ(move(*s, 0, K::WordRight), kMotionWindow);
  auto t = session_over_text(std::string(70'000, 'a'));
  EXPECT_EQ(move(*t, 70'000, K::WordLeft), 70'000 - kMotionWindow);
}

TEST(Motions, SingleByteDocumentsAndTheByteOrderMark) {
  // In windows-1252, 0xE9 is é (a letter) and 0x80 the euro sign (a symbol).
  auto s = session_over_text("\xE9t\xE9\x80x", {.encoding = E::Windows1252});
  EXPECT_EQ(move(*s, 0, K::WordRight), 3u);
  EXPECT_EQ(move(*s, 3, K::Right), 4u);
  // Once the document is read in another encoding, offset 0 is a text position.
  auto b = session_over_text("\xEF\xBB\xBF" "abc");
  EXPECT_EQ(first_text_offset(*b), 3u);
  {
    std::unique_lock lock(b->encoding_lock);
    b->encoding = E::Windows1252;
  }
  EXPECT_EQ(move(*b, 2, K::DocStart), 0u);
  EXPECT_EQ(clamp_to_text_start(*b, 0), 0u);
}

TEST(Motions, CharsBeforeSkipsACutCharacterAtTheWindowStart) {
  std::string text = "x\xE4\xB8\xAD" + std::string(kMotionWindow - 2, 'a');
  MemorySource src(text);
  CharContext ctx{src, E::Utf8};
  auto cs = *chars_before(ctx, text.size());
  // The window starts at offset 2, inside the wide character: its two tail bytes are skipped.
  ASSERT_EQ(cs.front().offset, 4u);
  EXPECT_EQ(cs.size(), kMotionWindow - 2);
  auto after = *chars_after(ctx, text.size() - kMotionWindow - 1);
  EXPECT_EQ(after.chars.front().code_point, 0x4E2Du);
  EXPECT_EQ(after.stop, text.size() - 1);  // whole characters only
}

TEST(Motions, WordClasses) {
  struct Case {
    char32_t c;
    WordClass want;
  } cases[] = {{'a', WordClass::Word},      {'_', WordClass::Word},      {'7', WordClass::Word},
               {0xE9, WordClass::Word},     {0x4E2D, WordClass::Word},   {0xB2, WordClass::Word},
               {0x0663, WordClass::Word},   {' ', WordClass::Blank},     {'\t', WordClass::Blank},
               {'\n', WordClass::LineBreak}, {'\r', WordClass::LineBreak}, {'.', WordClass::Other},
               {0x0B, WordClass::Other},    {0xA0, WordClass::Other},    {0xFFFD, WordClass::Other},
               {0xAA, WordClass::Word},     {0xB1, WordClass::Other}};
  for (const auto& c : cases) EXPECT_EQ(classify_word_char(c.c), c.want) << std::hex << uint32_t(c.c);
}

TEST(Motions, LineMotionsWaitForTheIndex) {
  std::string text = "one\ntwo\n";
  auto s = session_over_text(text);
  {
    auto w = s->index->write();
    *w = LineIndex({}, text.size());  // nothing scanned yet
  }
  EXPECT_EQ(move(*s, 5, K::LineStart), std::nullopt);
  EXPECT_EQ(move(*s, 5, K::Right), 6u);  // character steps need no index
}

std::optional<VerticalResult> vertical(const LargeSession& s, uint64_t o, int64_t rows, std::optional<uint64_t> goal,
                                       LayoutOptions opt) {
  auto snap = read_document_snapshot(s);
  auto r = move_vertically(s, snap, o, rows, goal.has_value(), goal.value_or(0), opt);
  EXPECT_TRUE(r) << (r ? "" : r.error().display());
  return r ? *r : std::nullopt;
}

TEST(VerticalMoves, WrappedRowsKeepTheirColumnWithinTheRow) {
  auto s = session_over_text(std::string(25, 'a') + "\n" + std::string(25, 'b') + "\n");
  LayoutOptions wrap{true, 10, 4};
  auto r = vertical(*s, 3, 1, std::nullopt, wrap);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->position, (VisualPosition{13, Line(0), 13, 1}));
  EXPECT_EQ(r->goal, 3u);
  r = vertical(*s, r->position.offset, 1, r->goal, wrap);
  EXPECT_EQ(r->position, (VisualPosition{23, Line(0), 23, 2}));
  r = vertical(*s, r->position.offset, 1, r->goal, wrap);
  EXPECT_EQ(r->position, (VisualPosition{29, Line(1), 3, 0}));
  r = vertical(*s, r->position.offset, -2, r->goal, wrap);
  EXPECT_EQ(r->position, (VisualPosition{13, Line(0), 13, 1}));
  // Down from the last row goes to the end; up from the first to the first text offset.
  EXPECT_EQ(vertical(*s, 52, 1, std::nullopt, wrap)->position.offset, 52u);
  EXPECT_EQ(vertical(*s, 51, 1, std::nullopt, wrap)->position.offset, 52u);
  EXPECT_EQ(vertical(*s, 5, -1, std::nullopt, wrap)->position.offset, 0u);
  auto bom = session_over_text("\xEF\xBB\xBF" "abc\ndef");
  EXPECT_EQ(vertical(*bom, 5, -1, std::nullopt, {false, 80, 4})->position.offset, 3u);
  EXPECT_EQ(vertical(*bom, 5, -1, std::nullopt, wrap)->position.offset, 3u);
  EXPECT_EQ(vertical(*bom, 9, 1, std::nullopt, {false, 80, 4})->position.offset, 10u);
}

TEST(VerticalMoves, TheGoalColumnSurvivesShortLines) {
  auto s = session_over_text("0123456789\nab\n\t\xE4\xB8\xAD" "456789\n");
  LayoutOptions flat{false, 80, 4};
  auto r = vertical(*s, 8, 1, std::nullopt, flat);
  EXPECT_EQ(r->position, (VisualPosition{13, Line(1), 2, 0}));
  EXPECT_EQ(r->goal, 8u);
  r = vertical(*s, r->position.offset, 1, r->goal, flat);
  // Tab 0-3, wide 4-5, then "4" at 6, "5" at 7, "6" at 8.
  EXPECT_EQ(r->position, (VisualPosition{20, Line(2), 8, 0}));
  r = vertical(*s, r->position.offset, -2, r->goal, flat);
  EXPECT_EQ(r->position.offset, 8u);
  EXPECT_EQ(vertical(*s, 8, 10, std::nullopt, flat)->position.offset, 25u);  // past the last line
  EXPECT_EQ(vertical(*s, 8, INT64_MAX, std::nullopt, flat)->position.offset, 25u);
  EXPECT_EQ(vertical(*s, 20, INT64_MIN, std::nullopt, flat)->position.offset, 0u);
}

TEST(VerticalMoves, RowsAcrossLines) {
  // Rows at width 4: line 0 has 3 rows (10 columns), line 1 one, line 2 two.
  auto s = session_over_text("0123456789\nab\n12345\n");
  auto snap = read_document_snapshot(*s);
  RowLayout layout{4, 4};
  struct Case {
    uint64_t line, row;
    int64_t k;
    RowTarget want;
  } cases[] = {
      {0, 0, 4, {Line(2), 0, 14}}, {0, 2, 1, {Line(1), 0, 11}}, {2, 1, -3, {Line(0), 2, 0}},
      {0, 1, -5, {Line(0), 0, 0}}, {2, 0, 5, {Line(3), 0, 20}}, {0, 9, 0, {Line(0), 9, 0}},
      {0, 9, 1, {Line(1), 0, 11}},  // a row past the last one counts as the last
  };
  for (const auto& c : cases)
    EXPECT_EQ(**move_rows(*s, snap, layout, Line(c.line), c.row, c.k), c.want) << c.line << " " << c.row << " " << c.k;
}

TEST(VerticalMoves, LongLinesCountRowsFromTheCache) {
  std::string text = std::string(300'000, 'x') + "\nshort\n" + std::string(300'000, 'y');
  auto s = session_over_text(text);
  LayoutOptions wrap{true, 100, 4};
  // From row 2999 of the long first line (its last), down one row is the short line.
  auto r = vertical(*s, 299'950, 1, std::nullopt, wrap);
  EXPECT_EQ(r->position, (VisualPosition{300'006, Line(1), 5, 0}));
  r = vertical(*s, r->position.offset, 1, r->goal, wrap);
  EXPECT_EQ(r->position, (VisualPosition{300'007 + 50, Line(2), 50, 0}));
  r = vertical(*s, r->position.offset, -2, r->goal, wrap);
  EXPECT_EQ(r->position, (VisualPosition{299'950, Line(0), 299'950, 2999}));
}

}  // namespace
}  // namespace large

// The document viewport: rows, their text and maps, long-line windows, wrapped rows,
// highlights of a query, and rows while the index scan is still under way.
#include "large/view/viewport_render.h"

#include <gtest/gtest.h>

#include "large/session/status.h"
#include "test_support.h"

namespace large {
namespace {

using Runs = std::vector<std::array<uint32_t, 4>>;

// A failed render is recorded with its error text and yields an empty reply, because gtest's
// ASSERT macros cannot be used in a function that returns a value. The test then carries on with
// zero rows.
ViewportReply render(const LargeSession& s, ViewportReq req, const CompiledQuery* query = nullptr) {
  auto r = render_viewport_with(s, req, query);
  EXPECT_TRUE(r) << r.error().display();
  return r ? *r : ViewportReply{};
}

ViewportReq unwrapped(uint64_t first_line, uint32_t rows, uint64_t first_col = 0, uint32_t cols = 80) {
  ViewportReq req;
  req.first_line = first_line;
  req.rows = rows;
  req.first_col = first_col;
  req.cols = cols;
  return req;
}

// No column window is set here: with a wrap width, the row number fixes the columns. `first_row`
// counts within `first_line`, so width 4 and row 1 start at column 4 of that line.
ViewportReq wrapped(uint32_t width, uint64_t first_line, uint64_t first_row, uint32_t rows) {
  ViewportReq req;
  req.wrap = width;
  req.first_line = first_line;
  req.first_row = first_row;
  req.rows = rows;
  return req;
}

std::vector<std::string> texts(const ViewportReply& r) {
  std::vector<std::string> out;
  for (const auto& row : r.lines) out.push_back(row.text);
  return out;
}

TEST(RenderWindow, TabsWideCharactersControlsAndCombiningMarks) {
  struct Case {
    const char* name;
    std::string line;
    uint64_t first_col;
    uint32_t cols;
    std::string text;
    // The column where the first character in `text` begins, which can lie left of the window. The
    // tab in "a\tb" spans columns 1 to 3, so a window from column 2 shows two of its three spaces
    // while `start_col` stays 1.
    uint64_t start_col;
    // Each run is {characters, bytes each, text characters each, columns each}. The cut tab gives
    // {1, 1, 2, 3}: one character of one byte, two spaces shown, three columns covered in the
    // line. The columns are those of the whole character even when the window cuts it.
    Runs runs;
    // Indexes into the shown text, counted in characters, of wide characters shown whole. One that
    // is cut by an edge turns into a space and is not listed, though its run still says two
    // columns.
    std::vector<uint32_t> wide;
  };
  const Case cases[] = {
      {"a tab cut by the window's left edge", "a\tb", 2, 10, "  b", 1, {{1, 1, 2, 3}, {1, 1, 1, 1}}, {}},
      {"characters of 1 to 4 bytes", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 0, 10, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       0, {{1, 1, 1, 1}, {1, 2, 1, 1}, {1, 3, 1, 1}, {1, 4, 1, 2}}, {3}},
      {"runs of alike characters merge", "abc", 0, 10, "abc", 0, {{3, 1, 1, 1}}, {}},
      {"a wide character at the last column", "abc\xE4\xB8\xAD", 0, 4, "abc ", 0, {{3, 1, 1, 1}, {1, 3, 1, 2}}, {}},
      {"a wide character cut by the left edge", "\xE4\xB8\xADx", 1, 4, " x", 0, {{1, 3, 1, 2}, {1, 1, 1, 1}}, {}},
      {"a lone CR and DEL", "a\rb\x7f", 0, 10, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD", 0, {{4, 1, 1, 1}}, {}},
      {"a mark after a shown character", "ae\xCC\x81x", 1, 10, "e\xCC\x81x", 1, {{1, 1, 1, 1}, {1, 2, 1, 0}, {1, 1, 1, 1}},
       {}},
      {"a mark after a hidden character", "ae\xCC\x81x", 2, 10, "x", 2, {{1, 1, 1, 1}}, {}},
      {"invalid bytes", "a\xFF\xC3", 0, 10, "a\xEF\xBF\xBD\xEF\xBF\xBD", 0, {{3, 1, 1, 1}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each line is a document of its own with no line terminator, so a lone CR stays content and
    // is shown as U+FFFD.
    auto s = testing::session_over_text(c.line);
    auto r = render(*s, unwrapped(0, 1, c.first_col, c.cols));
    ASSERT_EQ(r.lines.size(), 1u);
    const ViewportRow& row = r.lines[0];
    EXPECT_EQ(row.text, c.text);
    EXPECT_EQ(row.start_col, c.start_col);
    EXPECT_EQ(row.runs, c.runs);
    EXPECT_EQ(row.wide, c.wide);
    // The row repeats the requested column here, while `start_col` above tells where the drawn
    // text really begins. A caller needs both to place a character that is cut on the left.
    EXPECT_EQ(row.first_col, c.first_col);
  }
}

TEST(RenderedRows, ShortLinesWithTheirEdgesAndTheTopRow) {
  auto s = testing::session_over_text("first line\r\n\tsecond\nthird");
  auto r = render(*s, unwrapped(0, 10));
  EXPECT_EQ(texts(r), (std::vector<std::string>{"first line", "    second", "third"}));
  EXPECT_EQ(r.lines[0].byte_len, 10u);  // without the CR LF
  EXPECT_EQ(r.lines[1].start, 12u);
  EXPECT_EQ(r.lines[1].text_start, 12u);
  EXPECT_EQ(r.lines[2].width, 5u);
  EXPECT_FALSE(r.lines[2].more_left);
  EXPECT_FALSE(r.lines[2].more_right);
  EXPECT_TRUE(r.status.complete);

  // A column window beyond the end of a short line.
  r = render(*s, unwrapped(2, 1, 7, 3));
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_EQ(r.lines[0].text, "");
  EXPECT_TRUE(r.lines[0].runs.empty());
  EXPECT_EQ(r.lines[0].text_start, 25u);  // the content end
  EXPECT_TRUE(r.lines[0].more_left);
  EXPECT_FALSE(r.lines[0].more_right);
  // Columns 2 to 4 of "first line" are "rst", with text left over on both sides, so both edge
  // flags are set.
  r = render(*s, unwrapped(0, 1, 2, 3));
  EXPECT_EQ(r.lines[0].text, "rst");
  EXPECT_TRUE(r.lines[0].more_left);
  EXPECT_TRUE(r.lines[0].more_right);

  // Rows above the requested one.
  ViewportReq req = unwrapped(1, 1);
  // Three rows above are asked for but one exists, so the reply is shorter than asked. `top` is
  // the index of the requested line within the reply, here 1, and not the number of rows that were
  // wished for.
  req.before = 3;
  r = render(*s, req);
  EXPECT_EQ(texts(r), (std::vector<std::string>{"first line", "    second"}));
  EXPECT_EQ(r.top, 1u);
}

// Zero bytes still make one line, so a caller has a row to put the cursor in, with wrapping as
// well as without.
TEST(RenderedRows, AnEmptyDocumentHasOneEmptyRow) {
  auto s = testing::session_over_text("");
  auto r = render(*s, unwrapped(0, 5));
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_EQ(r.lines[0].text, "");
  EXPECT_EQ(r.status.line_count, 1u);
  r = render(*s, wrapped(10, 0, 0, 5));
  ASSERT_EQ(r.lines.size(), 1u);
}

TEST(RenderedRows, NoRowsWhileTheScanHasNotReachedTheLine) {
  const std::string text = "one\ntwo\nthree\nfour\n";
  SessionInit init;
  init.original = std::make_shared<testing::MemorySource>(text);
  LineIndex partial({}, text.size());
  partial.scan_block_lines(testing::as_bytes(text.substr(0, 9)));
  init.index = partial;
  LargeSession s(std::move(init));
  // A line that the scan has not reached is no error: the reply has no rows and its status says
  // that the scan is incomplete, so the caller can ask again later.
  auto r = render(s, unwrapped(3, 5));
  EXPECT_TRUE(r.lines.empty());
  EXPECT_EQ(r.top, 0u);
  EXPECT_FALSE(r.status.complete);
  r = render(s, unwrapped(0, 5));
  EXPECT_EQ(texts(r), (std::vector<std::string>{"one", "two", "t"}));  // as far as the scan got
}

TEST(RenderedRows, SingleByteDocumentsShowTheirCharacters) {
  testing::SessionOptions options;
  options.encoding = DocumentEncoding::Windows1252;
  auto s = testing::session_over_text("\x80 caf\xE9", options);
  auto r = render(*s, unwrapped(0, 1));
  EXPECT_EQ(r.lines[0].text, "\xE2\x82\xAC caf\xC3\xA9");
  // Runs count bytes of the document, not of the UTF-8 text that is shown. The euro sign is one
  // byte here and three in the text, so all six characters still merge into one run.
  EXPECT_EQ(r.lines[0].runs, (Runs{{6, 1, 1, 1}}));
}

// Pins both sides of the limit between the two ways of rendering. Up to 65,536 bytes the line is
// measured whole, its width is known and nothing is cached; from 65,537 the row comes from a
// window, which leaves the width open and an entry in the line cache.
TEST(RenderedRows, ALineOfExactly64KiBIsShortAndOneByteMoreIsLong) {
  for (uint64_t len : {uint64_t{65'536}, uint64_t{65'537}}) {
    SCOPED_TRACE(len);
    auto s = testing::session_over_text(std::string(len, 'x') + "\nnext");
    auto r = render(*s, unwrapped(0, 2, 0, 10));
    ASSERT_EQ(r.lines.size(), 2u);
    EXPECT_EQ(r.lines[0].text, "xxxxxxxxxx");
    EXPECT_EQ(r.lines[0].byte_len, len);
    if (len == 65'536) {
      EXPECT_EQ(r.lines[0].width, len);  // measured whole
      EXPECT_TRUE(s->line_cache.lines.empty());
    } else {
      EXPECT_EQ(r.lines[0].width, std::nullopt);  // only a window was read
      EXPECT_EQ(s->line_cache.lines.size(), 1u);
    }
    EXPECT_TRUE(r.lines[0].more_right);
    EXPECT_EQ(r.lines[1].text, "next");
  }
}

// The digit at byte i is i % 10, so the text repeats every ten bytes. Rows of 1000 columns
// therefore all read alike, and it takes `row` and `text_start` to tell one from another.
std::string numbered_line(size_t len) {
  std::string s;
  while (s.size() < len) s += std::to_string(s.size() % 10);
  s.resize(len);
  return s;
}

TEST(RenderedRows, ALongLineIsReadAsAWindowAroundTheVisibleColumns) {
  // Three-byte characters, one column each: columns and bytes differ.
  std::string line;
  // Each thousandth character, at i = 999, 1999 and so on, is a three-byte euro sign. The line is
  // 100,000 columns wide but 100,200 bytes long, so mixing up columns and bytes shifts the result
  // by two bytes per sign passed.
  for (int i = 0; i < 100'000; ++i) line += i % 1000 == 999 ? "\xE2\x82\xAC" : std::string(1, 'a' + i % 26);
  auto s = testing::session_over_text(line + "\nend");
  auto r = render(*s, unwrapped(0, 1, 60'000, 20));
  ASSERT_EQ(r.lines.size(), 1u);
  std::string expected;
  for (int i = 60'000; i < 60'020; ++i) expected += i % 1000 == 999 ? "\xE2\x82\xAC" : std::string(1, 'a' + i % 26);
  EXPECT_EQ(r.lines[0].text, expected);
  EXPECT_EQ(r.lines[0].text_start, 60'000u + 2 * 60u);  // 60 euro signs before it
  EXPECT_EQ(r.lines[0].start_col, 60'000u);
  EXPECT_TRUE(r.lines[0].more_left);
  EXPECT_TRUE(r.lines[0].more_right);
  EXPECT_FALSE(r.lines[0].width);

  // The window asks for columns 99,990 to 100,009, past the end of the line. Having reached the
  // end, the renderer knows the total width, which the window in the middle of the line could not
  // tell.
  r = render(*s, unwrapped(0, 1, 99'990, 20));
  EXPECT_EQ(r.lines[0].text.size(), 10u + 2);  // the last ten columns, one of them a euro sign
  EXPECT_FALSE(r.lines[0].more_right);
  EXPECT_EQ(r.lines[0].width, 100'000u);
}

TEST(RenderedWrappedRows, RowsOfAFixedWidthAcrossLines) {
  auto s = testing::session_over_text("abcdefghij\nxy\n\nabc\xE4\xB8\xAD" "d");
  auto r = render(*s, wrapped(4, 0, 0, 20));
  // Rows are cut at multiples of 4 columns, with no shift after a wide character. The one in the
  // last line covers columns 3 and 4, so it straddles the edge of its row, and "d" stays at column
  // 5, the second cell of the next row.
  EXPECT_EQ(texts(r), (std::vector<std::string>{"abcd", "efgh", "ij", "xy", "", "abc\xE4\xB8\xAD", " d"}));
  EXPECT_EQ(r.lines[1].first_col, 4u);
  EXPECT_TRUE(r.lines[1].more_left);
  EXPECT_TRUE(r.lines[1].more_right);
  EXPECT_FALSE(r.lines[2].more_right);
  EXPECT_EQ(r.lines[5].wide, std::vector<uint32_t>{3});  // shown whole at its row's end ...
  EXPECT_TRUE(r.lines[6].wide.empty());                  // ... and as a space on the next
  EXPECT_EQ(r.lines[6].start_col, 3u);

  // From row 1 of line 0, skipping two rows down, with one row above.
  ViewportReq req = wrapped(4, 0, 1, 2);
  req.skip_rows = 2;
  req.before = 1;
  r = render(*s, req);
  EXPECT_EQ(texts(r), (std::vector<std::string>{"ij", "xy", ""}));
  EXPECT_EQ(r.top, 1u);
  EXPECT_EQ(r.lines[1].line, 1u);

  // A row beyond a line's last stands for its last.
  r = render(*s, wrapped(4, 0, 9, 1));
  EXPECT_EQ(texts(r), (std::vector<std::string>{"ij"}));
  EXPECT_EQ(r.top, 0u);
}

TEST(RenderedWrappedRows, ALongLineIsCutIntoRowsThroughTheCache) {
  const std::string line = numbered_line(200'000);
  auto s = testing::session_over_text(line + "\nz");
  // Row 150 of width 1000 begins at column 150,000, which is also its byte offset since the digits
  // take one byte each.
  ViewportReq req = wrapped(1000, 0, 150, 3);
  auto r = render(*s, req);
  ASSERT_EQ(r.lines.size(), 3u);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(r.lines[k].row, 150u + k);
    EXPECT_EQ(r.lines[k].text, line.substr((150 + k) * 1000, 1000));
    EXPECT_EQ(r.lines[k].text_start, (150u + k) * 1000);
  }
  EXPECT_TRUE(r.lines[2].more_right);
  r = render(*s, wrapped(1000, 0, 199, 3));
  EXPECT_EQ(texts(r), (std::vector<std::string>{line.substr(199'000), "z"}));
  EXPECT_FALSE(r.lines[0].more_right);
  EXPECT_EQ(r.lines[0].width, 200'000u);
}

TEST(RenderedHighlights, MatchesOfTheQueryInsideTheShownText) {
  auto q = compile_search_query(QueryDto{"cd", false, false, false}, kRegexOverlap);
  ASSERT_TRUE(q);
  auto s = testing::session_over_text("abcdef cd\n\xE2\x82\xAC" "cd");
  auto r = render(*s, unwrapped(0, 2), &*q);
  // A highlight is {first character in the row's text, characters shown, byte offset of the match
  // in the document}. On the second line the euro sign is one character but three bytes, so the
  // match sits at character 1 and at byte 10 + 3 = 13.
  EXPECT_EQ(r.lines[0].highlights, (std::vector<RowHighlight>{{2, 2, 2}, {7, 2, 7}}));
  EXPECT_EQ(r.lines[1].highlights, (std::vector<RowHighlight>{{1, 2, 13}}));  // counted in characters
  // A match cut by the window keeps its visible part; one outside it is dropped.
  r = render(*s, unwrapped(0, 1, 0, 3), &*q);
  EXPECT_EQ(r.lines[0].highlights, (std::vector<RowHighlight>{{2, 1, 2}}));
  // Width 4 cuts the first line into "abcd", "ef c" and "d". The match at byte 7 is split over two
  // rows, and both parts carry 7, the start of the whole match, so they can be recognised as one.
  r = render(*s, wrapped(4, 0, 0, 3), &*q);
  EXPECT_EQ(r.lines[0].highlights, (std::vector<RowHighlight>{{2, 2, 2}}));
  EXPECT_EQ(r.lines[1].highlights, (std::vector<RowHighlight>{{3, 1, 7}}));
  EXPECT_EQ(r.lines[2].highlights, (std::vector<RowHighlight>{{0, 1, 7}}));

  // In a single-byte document the query meets the characters, the offsets stay in bytes.
  auto e = compile_search_query(QueryDto{"\xC3\xA9", false, true, false}, kRegexOverlap);
  ASSERT_TRUE(e);
  testing::SessionOptions options;
  options.encoding = DocumentEncoding::Windows1252;
  auto latin = testing::session_over_text("caf\xE9 \xE9t\xE9", options);
  r = render(*latin, unwrapped(0, 1), &*e);
  EXPECT_EQ(r.lines[0].highlights, (std::vector<RowHighlight>{{3, 1, 3}, {5, 1, 5}, {7, 1, 7}}));
}

TEST(RenderedRows, AnEditedDocumentIsShownWithItsEdits) {
  // Declared before the session and so destroyed after it: the directory of the journal outlives
  // the edit state that uses it.
  testing::TempDir dir;
  auto s = testing::session_over_text("one\ntwo\n");
  {
    // The edit lock covers making the edit state, changing it and publishing the result. Both
    // locks end with this block, before the render below.
    std::lock_guard lock(s->edit_lock);
    testing::IndexedOriginal original{s->original, s->index, std::make_shared<LineLookup>(s->index, s->original)};
    s->edit.emplace(testing::new_journaled_state(original, dir.file("session"), "doc", kNoAddedBudget));
    ASSERT_TRUE(journal_and_apply_edit(*s->edit, 4, 4, testing::as_bytes("inserted\n"), false));
    std::unique_lock doc(s->document_lock);
    s->document = s->edit->document();
  }
  auto r = render(*s, unwrapped(0, 10));
  // Inserting at byte 4 puts the new line between the two old ones. The document ends in a
  // newline, which opens a fourth, empty line.
  EXPECT_EQ(texts(r), (std::vector<std::string>{"one", "inserted", "two", ""}));
  EXPECT_EQ(r.status.line_count, 4u);
}

}  // namespace
}  // namespace large

namespace large {
namespace {

// Printable ASCII takes a shortcut in UTF-8 rendering; bytes below 0x80 must come out as the
// per-byte Windows-1252 path renders them, for every window.
TEST(RenderWindowAscii, Utf8ShortcutMatchesPerBytePath) {
  const std::vector<std::string> lines = {
      "",
      "plain text of a log line, 2026-12-18T04:00:00Z INFO served",
      "\tTabbed\tcolumns\t\tend",
      "ctl\x01" "bell\x07" "del\x7F" "esc\x1B[0m",
      std::string(500, 'x') + "\t" + std::string(300, 'y'),
  };
  struct Win {
    uint64_t first, count, column;
    bool stop;
  };
  // The windows are chosen for their edges. 400+200 has the tab at column 500 of the long line
  // inside it, with plain letters on both sides, and 0+0 asks for no columns at all.
  const std::vector<Win> wins = {{0, 200, 0, false}, {0, 10, 0, false}, {5, 20, 0, false}, {0, 10, 0, true},
                                 {3, 7, 2, true},    {400, 200, 0, false}, {498, 5, 1, false}, {0, 0, 0, false}};
  for (const auto& line : lines) {
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(line.data()), line.size());
    for (const auto& w : wins) {
      RenderWindow a{w.first, w.count, 4, DocumentEncoding::Utf8, w.stop};
      // A copy that differs in its encoding alone, so any difference in the results comes from the
      // path taken. This works because all the lines above are ASCII, which both encodings read
      // alike.
      RenderWindow b = a;
      b.encoding = DocumentEncoding::Windows1252;
      const RenderedWindow x = render_window(bytes, 0, w.column, true, a);
      const RenderedWindow y = render_window(bytes, 0, w.column, true, b);
      SCOPED_TRACE(line.substr(0, 20) + " window " + std::to_string(w.first) + "+" + std::to_string(w.count));
      EXPECT_EQ(x.text, y.text);
      EXPECT_EQ(x.text_chars, y.text_chars);
      EXPECT_EQ(x.start_col, y.start_col);
      EXPECT_EQ(x.end_col, y.end_col);
      EXPECT_EQ(x.end_byte, y.end_byte);
      // The loop below indexes both lists by the length of the first, so unequal lengths must end
      // the test here.
      ASSERT_EQ(x.items.size(), y.items.size());
      for (size_t k = 0; k < x.items.size(); ++k) {
        EXPECT_EQ(x.items[k].byte, y.items[k].byte);
        EXPECT_EQ(x.items[k].text_index, y.items[k].text_index);
        EXPECT_EQ(x.items[k].width, y.items[k].width);
      }
    }
  }
}

}  // namespace
}  // namespace large

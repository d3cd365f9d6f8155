// Typed text in the document's encoding, line operations over selections, and undo and redo
// with the range they changed.
#include "large/edit/edit_ops.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "large/edit/edit_batch.h"
#include "large/session/status.h"
#include "test_support.h"

namespace large {
namespace {

using testing::read_all;

std::string text_of(const LargeSession& s) { return read_all(read_document_snapshot(s).source()); }

// A cursor is a selection whose two ends are equal. The given order is kept, so a case can pass
// cursors out of document order.
std::vector<Selection> cursors(std::initializer_list<uint64_t> at) {
  std::vector<Selection> out;
  for (uint64_t a : at) out.push_back({a, a});
  return out;
}

// One line operation with the text and the selections expected after it. The mapped selections
// stand in the order of the input: cursors 10 and 1 become 6 and 0, not 0 and 6.
struct OpCase {
  const char* name;
  std::string text;
  LineOp op;
  std::vector<Selection> selections;
  std::string expected;
  std::vector<Selection> mapped;
};

TEST(LineOps, DeleteDuplicateAndMoveLines) {
  // A last line without a break takes the break before it along when deleted: "a\nbb\ncc" becomes
  // "a\nbb", and the cursor goes to its end, 4. When such a line is moved, the break stays between
  // the two lines, so "ab\r\ncd" becomes "cd\r\nab". Duplicating with two cursors on "ab\n" adds
  // two copies; the first cursor moves on by one copy, 0 to 3, and the second by two, 2 to 8.
  const OpCase cases[] = {
      {"delete the last line without a break", "a\nbb\ncc", LineOp::Delete, cursors({6}), "a\nbb", cursors({4})},
      {"delete the last line after CR LF", "a\r\nbb\r\ncc", LineOp::Delete, cursors({8}), "a\r\nbb", cursors({5})},
      {"delete two neighbouring lines in one group", "l0\nl1\nl2\nl3\nl4\n", LineOp::Delete, cursors({4, 7}),
       "l0\nl3\nl4\n", cursors({3, 3})},
      {"delete the only line", "single", LineOp::Delete, cursors({3}), "", cursors({0})},
      {"delete lines far apart", "l0\nl1\nl2\nl3\n", LineOp::Delete, cursors({10, 1}), "l1\nl2\n", cursors({6, 0})},
      {"duplicate the last line of a CR LF document", "ab\r\ncd", LineOp::Duplicate, cursors({5}),
       "ab\r\ncd\r\ncd", cursors({9})},
      {"duplicate a line with its break", "ab\ncd\n", LineOp::Duplicate, cursors({1}), "ab\nab\ncd\n", cursors({4})},
      {"duplicate a selection", "abcdef", LineOp::Duplicate, {{2, 4}}, "abcdcdef", {{2, 4}}},
      {"duplicate a line twice with two cursors", "ab\n", LineOp::Duplicate, cursors({0, 2}), "ab\nab\nab\n",
       cursors({3, 8})},
      {"move the first line up: nothing", "ab\ncd", LineOp::MoveUp, cursors({1}), "ab\ncd", cursors({1})},
      {"move the last line down: nothing", "ab\ncd", LineOp::MoveDown, cursors({4}), "ab\ncd", cursors({4})},
      {"move the last line up", "ab\ncd", LineOp::MoveUp, cursors({4}), "cd\nab", cursors({1})},
      {"move the first line down below the last", "ab\ncd", LineOp::MoveDown, cursors({1}), "cd\nab", cursors({4})},
      {"move a middle line down", "a\nb\nc\n", LineOp::MoveDown, cursors({2}), "a\nc\nb\n", cursors({4})},
      {"move a middle line up", "a\nb\nc\n", LineOp::MoveUp, cursors({4}), "a\nc\nb\n", cursors({2})},
      {"a selection ending at a line start leaves that line", "one\ntwo\nthree\nfour\n", LineOp::MoveDown,
       {{1, 8}}, "three\none\ntwo\nfour\n", {{7, 14}}},
      {"move the last line up over a CR LF line", "ab\r\ncd", LineOp::MoveUp, cursors({5}), "cd\r\nab", cursors({1})},
  };
  for (const OpCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = testing::session_over_text(c.text);
    auto r = apply_line_op(*s, c.op, c.selections);
    ASSERT_TRUE(r) << fmt_edit_error(r.error());
    // An empty inner value would mean that nothing could be done because a line is unknown. A move
    // that has nowhere to go still returns a result.
    ASSERT_TRUE(*r);
    EXPECT_EQ(text_of(*s), c.expected);
    EXPECT_EQ((*r)->selections, c.mapped);
    EXPECT_EQ((*r)->status.length, c.expected.size());
    // A move at the edge of the document succeeds but must not leave an undo step that would
    // appear to do nothing.
    if (c.expected == c.text) {
      EXPECT_FALSE((*r)->status.inserted);
      EXPECT_FALSE((*r)->status.can_undo);
    } else {
      // One undo step takes the whole operation back.
      auto u = undo_or_redo(*s, HistoryStep::Undo);
      ASSERT_TRUE(u);
      EXPECT_EQ(text_of(*s), c.text);
      EXPECT_FALSE(u->can_undo);
    }
  }
}

TEST(LineOps, TheByteOrderMarkIsNeverMovedOrDeleted) {
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    LineOp op;
    uint64_t cursor;
    std::string expected;
  };
  // The mark fills 0 to 2, "one" starts at 3 and "two" at 7. Cursors 4 and 9 therefore lie in
  // different lines, and moving the first down or the second up swaps the same pair.
  for (const Case& c : {Case{LineOp::MoveDown, 4, bom + "two\none"}, Case{LineOp::MoveUp, 9, bom + "two\none"},
                        Case{LineOp::Delete, 3, bom + "two"}, Case{LineOp::Duplicate, 3, bom + "one\none\ntwo"}}) {
    auto s = testing::session_over_text(bom + "one\ntwo");
    auto r = apply_line_op(*s, c.op, cursors({c.cursor}));
    ASSERT_TRUE(r && *r);
    EXPECT_EQ(text_of(*s), c.expected);
  }
  // The only line after a mark: the cursor stays after the mark, not inside it.
  auto only = testing::session_over_text(bom + "x");
  auto deleted = apply_line_op(*only, LineOp::Delete, cursors({4}));
  ASSERT_TRUE(deleted && *deleted);
  EXPECT_EQ(text_of(*only), bom);
  EXPECT_EQ((*deleted)->selections, cursors({3}));

  auto s = testing::session_over_text(bom + "one\ntwo");
  // Position 0 is inside the mark, yet the line block begins behind it, at 3.
  auto block = selection_line_block(*s, read_document_snapshot(*s), 0, 0);
  ASSERT_TRUE(block && *block);
  EXPECT_EQ((*block)->start, 3u);
}

TEST(LineOps, NothingHappensWhileALineIsUnknown) {
  const std::string text = "one\ntwo\nthree\nfour\n";
  SessionInit init;
  init.original = std::make_shared<testing::MemorySource>(text);
  LineIndex partial({}, text.size());
  // Only "one\ntw" is scanned out of the full size. The line at cursor 1 is known, but cursor 15
  // lies in "four", beyond the scanned part.
  partial.scan_block_lines(testing::as_bytes(text.substr(0, 6)));
  init.index = partial;
  auto s = std::make_shared<LargeSession>(std::move(init));
  auto r = apply_line_op(*s, LineOp::Delete, cursors({1, 15}));
  ASSERT_TRUE(r);
  // One unknown line stops the whole operation, including the deletion of "one" that could have
  // been done. No edit state is created either.
  EXPECT_FALSE(*r);
  EXPECT_FALSE(s->edit);
}

TEST(TypedText, IsEncodedOrRefusedByTheDocumentsEncoding) {
  auto s = testing::session_over_text("x");
  const std::string euro = "\xE2\x82\xAC";
  struct Case {
    DocumentEncoding e;
    std::string text;
    std::optional<std::string> bytes;  // none: refused
  };
  // The euro sign is byte 80 in Windows-1252 and A4 in ISO 8859-15, and ISO 8859-1 has no place
  // for it. One such character refuses the whole text, even though the "a" and the accented letter
  // beside it would fit.
  for (const Case& c : {Case{DocumentEncoding::Utf8, "caf\xC3\xA9 " + euro, "caf\xC3\xA9 " + euro},
                        Case{DocumentEncoding::Windows1252, "caf\xC3\xA9 " + euro, "caf\xE9 \x80"},
                        Case{DocumentEncoding::Iso8859_15, euro, "\xA4"},
                        Case{DocumentEncoding::Iso8859_1, "a" + euro + "\xC3\xA9", std::nullopt},
                        Case{DocumentEncoding::Iso8859_1, "plain", "plain"},
                        Case{DocumentEncoding::Windows1252, "", ""}}) {
    set_document_encoding(*s, c.e);
    auto r = encode_for_document(*s, c.text);
    if (c.bytes) {
      ASSERT_TRUE(r);
      EXPECT_EQ(std::string(r->begin(), r->end()), *c.bytes);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, EditErrorKind::Unencodable);
      // The error names the character that does not fit, and its message is just that character in
      // UTF-8.
      EXPECT_EQ(r.error().character, U'\u20ac');
      EXPECT_EQ(fmt_edit_error(r.error()), euro);
    }
  }
}

TEST(UndoRedo, TheChangedRangeAndNothingWrittenWhenThereIsNothingToDo) {
  testing::TempDir dir;
  testing::SessionOptions options;
  options.path = dir.file("doc.txt");
  options.session_root = dir.file("large");
  // This test uses a real file and a session root, so the edit gets a journal whose length can be
  // checked further down.
  testing::write_file(dir.file("doc.txt"), "hello world\n");
  auto source = FileByteSource::open(dir.file("doc.txt"));
  ASSERT_TRUE(source);
  auto s = testing::session_over(*source, options);

  auto nothing = undo_or_redo(*s, HistoryStep::Undo);  // never edited
  ASSERT_TRUE(nothing);
  // A session without any edits answers with success and no changed range, not with an error.
  EXPECT_FALSE(nothing->inserted);

  ASSERT_TRUE(apply_edit_batch(*s, {ReplaceOp{{'X', 'Y', 'Z'}, 6, 11}}, false));
  EXPECT_EQ(text_of(*s), "hello XYZ\n");
  auto u = undo_or_redo(*s, HistoryStep::Undo);
  ASSERT_TRUE(u);
  EXPECT_EQ(text_of(*s), "hello world\n");
  // The range is counted in the text after the step. Undo brings "world" back at 6 to 11, and redo
  // puts the shorter "XYZ" at 6 to 9.
  EXPECT_EQ(u->inserted, (InsertedSpan{6, 11}));
  EXPECT_FALSE(u->modified);
  EXPECT_TRUE(u->can_redo);
  auto r = undo_or_redo(*s, HistoryStep::Redo);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->inserted, (InsertedSpan{6, 9}));
  EXPECT_TRUE(r->modified);

  // Nothing left to redo: no change and no record.
  const uint64_t journal_length = s->edit->journal->length;
  auto again = undo_or_redo(*s, HistoryStep::Redo);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->inserted);
  EXPECT_EQ(s->edit->journal->length, journal_length);

  // While a save runs, undo and redo wait.
  {
    std::lock_guard lock(s->pending_lock);
    // An empty log of pending edits marks the save as running. Edit batches are still taken in
    // that time, but undo and redo are refused and the text stays as it was.
    s->pending_edits.emplace();
  }
  auto refused = undo_or_redo(*s, HistoryStep::Undo);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, EditErrorKind::SaveRunning);
  EXPECT_EQ(fmt_edit_error(refused.error()), "undo and redo wait for the save");
  EXPECT_EQ(text_of(*s), "hello XYZ\n");
}

TEST(UndoRedo, ChangedRangesOfPieceLists) {
  auto original = testing::indexed_memory("0123456789");
  // The last argument is the node's priority, which shapes the tree but has no effect on the order
  // of the pieces. The cases can therefore use differently shaped trees for the same text.
  auto piece = [](uint64_t start, uint64_t len, PieceSource src, uint32_t prio) {
    return make_node(nullptr, nullptr, Piece{start, len, 0, src}, prio);
  };
  const NodePtr whole = piece(0, 10, PieceSource::Original, 5);
  // 0123 | added 0..2 | 6789
  const NodePtr edited =
      merge_trees(merge_trees(piece(0, 4, PieceSource::Original, 9), piece(0, 3, PieceSource::Added, 3)),
                  piece(6, 4, PieceSource::Original, 1));
  // Both texts share four bytes at the front and four at the back. Of the 11 new bytes that leaves
  // 4 to 7, and in the other direction, with 10 bytes, 4 to 6. The shared parts are found although
  // the unedited text is a single piece and the edited one has three.
  EXPECT_EQ(changed_range(whole, edited), (InsertedSpan{4, 7}));
  EXPECT_EQ(changed_range(edited, whole), (InsertedSpan{4, 6}));
  // With equal trees the common front covers everything, so the range is empty and lies at the
  // end, 10.
  EXPECT_EQ(changed_range(whole, whole), (InsertedSpan{10, 10}));
  EXPECT_EQ(changed_range(nullptr, whole), (InsertedSpan{0, 10}));
  // A null tree stands for an empty document, so here nothing is left to mark, and in the line
  // before the whole text is new.
  EXPECT_EQ(changed_range(whole, nullptr), (InsertedSpan{0, 0}));
  // A deletion at the end: the suffix never overlaps the prefix.
  EXPECT_EQ(changed_range(whole, piece(0, 8, PieceSource::Original, 2)), (InsertedSpan{8, 8}));
}

}  // namespace
}  // namespace large

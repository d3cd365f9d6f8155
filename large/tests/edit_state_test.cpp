/*
 * Checks the edit state below the session level: edits and copies on a tree of pieces, the merging
 * of typed text, and the undo and redo stacks. Each fixture builds a state over an in-memory
 * original with an empty store for added text, then calls the journal_and functions directly. The
 * results are read back as text or as a list of pieces.
 */
#include "large/edit/edit_state.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace large {
namespace {

using namespace large::testing;

std::span<const uint8_t> bytes(std::string_view s) { return as_bytes(s); }

struct Fixture {
  explicit Fixture(std::string text) : original(indexed_memory(std::move(text))) {
    auto s = attach_journal_state(original.source, original.lookup, std::make_shared<SharedAddedStore>());
    EXPECT_TRUE(s);
    state = std::move(*s);
  }
  std::string text() const { return read_all(EditedDocument(state.document())); }
  std::vector<Piece> pieces() const {
    std::vector<Piece> out;
    collect_pieces(state.root, out);
    return out;
  }
  IndexedOriginal original;
  EditState state;
};

TEST(PieceTreePriorities, GeneratorAndSeed) {
  uint32_t x = kPrioritySeed;
  EXPECT_EQ(next_priority(x), 0x510c4619u);
  Fixture f("abc");
  // Attaching the original draws the root's priority as the first number from the seed, so tree
  // shapes are the same in each run.
  EXPECT_EQ(f.state.root->priority, 0x510c4619u);
}

TEST(EditState, EmptyOriginalHasNoRootAndTakesAnInsertion) {
  Fixture f("");
  EXPECT_FALSE(f.state.root);
  EXPECT_EQ(f.state.len(), 0u);
  ASSERT_TRUE(journal_and_apply_edit(f.state, 0, 0, bytes("xyz"), false));
  ASSERT_EQ(f.pieces().size(), 1u);
  EXPECT_EQ(f.pieces()[0].source, PieceSource::Added);
  EXPECT_EQ(f.state.len(), 3u);
}

TEST(EditState, TypingAtTheEndOfTheLastInsertionGrowsOnePiece) {
  Fixture f("hello\n");
  // Each letter goes where the last one ended, at 6, 7 and 8, so the added piece is extended
  // instead of a new one being made.
  for (uint64_t i = 0; i < 3; ++i) ASSERT_TRUE(journal_and_apply_edit(f.state, 6 + i, 6 + i, bytes("a"), false));
  EXPECT_EQ(f.text(), "hello\naaa");
  EXPECT_EQ(f.pieces().size(), 2u);
  EXPECT_EQ(f.state.undo.size(), 3u);  // still three undo steps
}

TEST(EditState, PositionsAreClampedToTheDocument) {
  Fixture f("0123456789");
  // The end 500 is cut to 10, so "89" is replaced. The copy below goes to the end, 9, instead of
  // 900.
  ASSERT_TRUE(journal_and_apply_edit(f.state, 8, 500, bytes("X"), false));
  EXPECT_EQ(f.text(), "01234567X");
  ASSERT_TRUE(journal_and_apply_copy(f.state, 0, 2, 900, false));
  EXPECT_EQ(f.text(), "01234567X01");
  ASSERT_TRUE(journal_and_apply_edit(f.state, 50, 60, {}, false));  // nothing to do
  EXPECT_EQ(f.state.version, 2u);
}

TEST(EditState, SplitsAtPieceBoundariesCutNothingAndCountNewlinesInsideOriginals) {
  Fixture f("ab\ncd\nef\ngh\n");
  ASSERT_TRUE(journal_and_apply_edit(f.state, 6, 6, bytes("--"), false));
  auto p = f.pieces();
  ASSERT_EQ(p.size(), 3u);
  // The fields are start, length, line breaks and source: "ab\ncd\n" has six bytes and two breaks,
  // and so has the other half.
  EXPECT_EQ(p[0], (Piece{0, 6, 2, PieceSource::Original}));
  EXPECT_EQ(p[2], (Piece{6, 6, 2, PieceSource::Original}));
  // Position 8 is the end of "--", which was inserted at 6, so the new text joins that piece and
  // the count stays at three.
  ASSERT_TRUE(journal_and_apply_edit(f.state, 8, 8, bytes("++"), false));  // right after the typed piece
  EXPECT_EQ(f.pieces().size(), 3u);
  EXPECT_EQ(f.text(), "ab\ncd\n--++ef\ngh\n");
  EXPECT_EQ(check_tree_invariants(f.state.root), std::nullopt);
}

TEST(EditState, UndoRedoAndTheModifiedFlag) {
  Fixture f("text");
  // The call succeeds, and the false inside says that there was nothing to undo.
  EXPECT_FALSE(*journal_and_undo(f.state));
  ASSERT_TRUE(journal_and_apply_edit(f.state, 4, 4, bytes("!"), false));
  EXPECT_TRUE(f.state.modified());
  EXPECT_TRUE(*journal_and_undo(f.state));
  EXPECT_FALSE(f.state.modified());
  EXPECT_EQ(f.state.redo.size(), 1u);
  ASSERT_TRUE(journal_and_apply_edit(f.state, 0, 1, bytes("T"), false));
  EXPECT_TRUE(f.state.redo.empty());  // a new edit after an undo drops the redo stack
  EXPECT_FALSE(*journal_and_redo(f.state));
  // Edit, undo and edit count; the undo and redo that found nothing do not.
  EXPECT_EQ(f.state.version, 3u);
}

TEST(EditState, JoinedChangesAreOneUndoStep) {
  Fixture f("abc");
  ASSERT_TRUE(journal_and_apply_edit(f.state, 0, 0, bytes("1"), false));
  ASSERT_TRUE(journal_and_apply_edit(f.state, 0, 0, bytes("2"), true));
  // Copies "21" to 5, the end of "21abc", still within the first undo step.
  ASSERT_TRUE(journal_and_apply_copy(f.state, 0, 2, 5, true));
  EXPECT_EQ(f.text(), "21abc21");
  EXPECT_EQ(f.state.undo.size(), 1u);
  ASSERT_TRUE(*journal_and_undo(f.state));
  EXPECT_EQ(f.text(), "abc");
}

TEST(EditState, OnlyTheNewest10000StepsCanBeUndone) {
  Fixture f("");
  for (int i = 0; i < 10'001; ++i) ASSERT_TRUE(journal_and_apply_edit(f.state, 0, 0, bytes("x"), false));
  EXPECT_EQ(f.state.undo.size(), kMaxUndoSteps);
  // The 10,001st insertion pushes out the oldest step, so the first "x" can no longer be undone
  // and remains.
  int undone = 0;
  while (*journal_and_undo(f.state)) ++undone;
  EXPECT_EQ(undone, 10'000);
  EXPECT_EQ(f.text(), "x");
}

}  // namespace
}  // namespace large

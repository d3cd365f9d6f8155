// Many cursors moved against one snapshot, and positions of offsets.
#include "large/view/cursors.h"

#include <gtest/gtest.h>

#include "large/session/status.h"
#include "test_support.h"

namespace large {
namespace {

std::vector<std::optional<CursorResult>> move(const LargeSession& s, std::vector<uint64_t> offsets, Motion motion,
                                              std::vector<std::optional<uint64_t>> goals = {},
                                              ViewSettings view = {}) {
  auto r = move_many_cursors(s, offsets, motion, goals, view);
  EXPECT_TRUE(r) << r.error().display();
  return r ? *r : std::vector<std::optional<CursorResult>>{};
}

std::vector<uint64_t> offsets_of(const std::vector<std::optional<CursorResult>>& rs) {
  std::vector<uint64_t> out;
  for (const auto& r : rs) out.push_back(r ? r->offset : UINT64_MAX);
  return out;
}

TEST(ManyCursors, OffsetsAreSnappedToCharacterStartsBeforeMoving) {
  // "a", "é" (2 bytes), "€" (3 bytes), CR LF, "b", U+1F600 (4 bytes), "c", an invalid byte.
  auto s = testing::session_over_text("a\xC3\xA9\xE2\x82\xAC\r\nb\xF0\x9F\x98\x80" "c\x82");
  const Motion stay{MotionKind::Stay, 0};
  EXPECT_EQ(offsets_of(move(*s, {0, 1, 2, 3, 4, 5, 6, 7, 8, 99}, stay)),
            (std::vector<uint64_t>{0, 1, 1, 3, 3, 3, 6, 6, 8, 15}));
  EXPECT_EQ(offsets_of(move(*s, {9, 10, 11, 12, 13, 14, 15}, stay)),
            (std::vector<uint64_t>{9, 9, 9, 9, 13, 14, 15}));
  // In a single-byte encoding only the place between CR and LF is inside a character.
  set_document_encoding(*s, DocumentEncoding::Windows1252);
  EXPECT_EQ(offsets_of(move(*s, {2, 4, 5, 7, 11}, stay)), (std::vector<uint64_t>{2, 4, 5, 6, 11}));
}

TEST(ManyCursors, TheByteOrderMarkIsNoPlaceForACursorInUtf8Only) {
  auto s = testing::session_over_text("\xEF\xBB\xBFxyz");
  const Motion stay{MotionKind::Stay, 0};
  EXPECT_EQ(offsets_of(move(*s, {0, 1, 5}, stay)), (std::vector<uint64_t>{3, 3, 5}));
  EXPECT_EQ(offsets_of(move(*s, {4}, Motion{MotionKind::DocStart, 0})), (std::vector<uint64_t>{3}));
  set_document_encoding(*s, DocumentEncoding::Windows1252);
  EXPECT_EQ(offsets_of(move(*s, {0, 1}, stay)), (std::vector<uint64_t>{0, 1}));
}

TEST(ManyCursors, EachCursorKeepsItsOwnGoalOnVerticalMoves) {
  auto s = testing::session_over_text("0123456789\n0123456789\n0123456789\n");
  const Motion up{MotionKind::Vertical, -1};
  auto r = move(*s, {13, 14, 15}, up, {7});
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0], (CursorResult{7, 7}));
  EXPECT_EQ(r[1], (CursorResult{3, 3}));
  EXPECT_EQ(r[2], (CursorResult{4, 4}));
  // A null goal is no goal; other motions answer none.
  r = move(*s, {24, 25}, up, {std::nullopt, 9});
  EXPECT_EQ(r[0], (CursorResult{13, 2}));
  EXPECT_EQ(r[1], (CursorResult{20, 9}));
  r = move(*s, {24}, Motion{MotionKind::Right, 0}, {5});
  EXPECT_EQ(r[0], (CursorResult{25, std::nullopt}));
}

TEST(ManyCursors, CursorsBeyondTheScannedPartAnswerNone) {
  const std::string text = "one\ntwo\nthree\nfour\n";
  SessionInit init;
  init.original = std::make_shared<testing::MemorySource>(text);
  LineIndex partial({}, text.size());
  partial.scan_block_lines(testing::as_bytes(text.substr(0, 6)));
  init.index = partial;
  LargeSession s(std::move(init));
  auto r = move(s, {1, 15}, Motion{MotionKind::LineStart, 0});
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0], (CursorResult{0, std::nullopt}));
  EXPECT_FALSE(r[1]);
  auto p = position_of_offset(s, 15, 4);
  ASSERT_TRUE(p);
  EXPECT_FALSE(*p);
}

TEST(ManyCursors, AReadErrorEndsTheWholeCall) {
  auto source = std::make_shared<testing::MemorySource>("abc\ndef\n");
  auto s = testing::session_over(source);
  source->fail_at(5);
  const std::vector<uint64_t> offsets{1, 6};
  auto r = move_many_cursors(*s, offsets, Motion{MotionKind::Right, 0}, {}, {});
  ASSERT_FALSE(r);
}

TEST(Positions, ColumnsCountTabStopsAndWideCharacters) {
  auto s = testing::session_over_text("x\n\tab\n\xE4\xB8\xAD\xE6\x96\x87z\n");
  struct Case {
    uint64_t offset;
    uint32_t tab;
    Position expected;
  };
  for (const Case& c : {Case{3, 4, {Line(1), 4}}, Case{3, 0, {Line(1), 1}}, Case{4, 8, {Line(1), 9}},
                        Case{0, 4, {Line(0), 0}}, Case{12, 4, {Line(2), 4}}, Case{13, 4, {Line(2), 5}}}) {
    auto p = position_of_offset(*s, c.offset, c.tab);
    ASSERT_TRUE(p);
    ASSERT_TRUE(*p) << c.offset;
    EXPECT_EQ(**p, c.expected) << c.offset << " tab " << c.tab;
  }
}

}  // namespace
}  // namespace large

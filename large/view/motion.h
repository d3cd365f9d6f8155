// Cursor motions in large documents: one step by character or word, to the line start,
// its first non-blank or its end, to either end of the document, and vertical moves by
// visual rows that keep a goal column; plus the windows of decoded characters and the
// word classes that the motions share with the word lookup. Every motion reads only a
// few bytes or one 64 KiB window through the caller's snapshot. Knows nothing of commands.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "large/edit/document.h"
#include "large/io.h"
#include "large/session/session.h"
#include "large/view/viewport.h"

namespace large {

inline constexpr uint64_t kMotionWindow = 65'536;

struct PositionedChar {
  uint64_t offset = 0;
  char32_t code_point = 0;
  bool operator==(const PositionedChar&) const = default;
};

// The characters in the up to 64 KiB before `offset`, in order.
IoResult<std::vector<PositionedChar>> chars_before(const CharContext& ctx, uint64_t offset);

struct CharsAfter {
  std::vector<PositionedChar> chars;
  uint64_t stop = 0;  // where decoding stopped
};
// The characters from `offset` over up to 64 KiB; a character cut by the window's end
// (not the document's) is left out.
IoResult<CharsAfter> chars_after(const CharContext& ctx, uint64_t offset);

enum class WordClass : uint8_t { Word = 0, Blank = 1, LineBreak = 2, Other = 3 };
WordClass classify_word_char(char32_t c);

// The first offset in [from, to) that holds neither space nor tab, looking at most 64 KiB
// ahead; `to` when there is none.
IoResult<uint64_t> skip_blanks(const ByteSource& source, uint64_t from, uint64_t to);

uint64_t clamp_to_text_start(const LargeSession& session, uint64_t offset);

enum class MotionKind : uint8_t {
  Stay,
  Left,
  Right,
  WordLeft,
  WordRight,
  Home,
  LineStart,
  LineEnd,
  Vertical,  // served by move_vertically
  DocStart,
  DocEnd,
};
struct Motion {
  MotionKind kind = MotionKind::Stay;
  int64_t rows = 0;  // for Vertical
};

// The offset after one motion; none when a line lookup it needs cannot tell yet.
IoResult<std::optional<uint64_t>> apply_motion(const LargeSession& session, const DocumentSnapshot& snapshot,
                                               uint64_t offset, Motion motion);

struct RowLayout {
  uint32_t wrap_width = 80;  // below 3 counts as 2
  uint32_t tab_width = 4;
};
struct RowTarget {
  Line line;
  uint64_t row = 0;
  uint64_t line_start = 0;
  bool operator==(const RowTarget&) const = default;
};
// The (line, row) `count` visual rows away from (line, row); a row beyond a line's last
// counts as its last; moving up stops at the first row, down at the last.
IoResult<std::optional<RowTarget>> move_rows(const LargeSession& session, const DocumentSnapshot& snapshot,
                                             const RowLayout& layout, Line line, uint64_t row, int64_t count);

struct VerticalResult {
  VisualPosition position;
  uint64_t goal = 0;  // the column to keep for the next vertical move (within a row when wrapping)
  bool operator==(const VerticalResult&) const = default;
};
// Moves `rows` visual rows up (negative) or down, towards the goal column (the one given
// when keep_goal, else the cursor's own); past the first or last row it goes to the first
// text offset or the document's end.
IoResult<std::optional<VerticalResult>> move_vertically(const LargeSession& session, const DocumentSnapshot& snapshot,
                                                        uint64_t offset, int64_t rows, bool keep_goal, uint64_t goal,
                                                        const LayoutOptions& options);

}  // namespace large

// Many cursors moved at once and the line and column shown for a position. Every cursor of
// one call is normalised (clamped, snapped to a character start, kept off a byte-order
// mark) and moved against the same snapshot; vertical moves carry each cursor's goal
// column. The single motions themselves are motion.h's; knows nothing of commands.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "large/io.h"
#include "large/positions.h"
#include "large/session/session.h"
#include "large/view/motion.h"

namespace large {

struct ViewSettings {
  uint32_t tab_width = 4;              // 1 to 16
  std::optional<uint32_t> wrap_width;  // 2 to 2,000 when wrapping
};

struct CursorResult {
  uint64_t offset = 0;
  std::optional<uint64_t> goal;  // after a vertical move only
  bool operator==(const CursorResult&) const = default;
};

// One result per offset, in order: none where a line lookup cannot tell yet. `goals` runs
// parallel to the offsets; a shorter list or a null entry means no goal. The first read
// error ends the call.
IoResult<std::vector<std::optional<CursorResult>>> move_many_cursors(const LargeSession& session,
                                                                     std::span<const uint64_t> offsets,
                                                                     Motion motion,
                                                                     std::span<const std::optional<uint64_t>> goals,
                                                                     const ViewSettings& view);

struct Position {
  Line line;
  uint64_t col = 0;  // visual column
  bool operator==(const Position&) const = default;
};

// The offset clamped to the document, moved back to the start of a character it lies inside
// (between the CR and LF of a pair included), and kept off a UTF-8 byte-order mark.
IoResult<uint64_t> normalise_cursor(const LargeSession& session, const DocumentSnapshot& snapshot, uint64_t offset);

// One cursor moved by one motion against its own snapshot, with its line, column and row;
// none when a line it needs cannot be told yet. `goal` serves vertical motions only.
struct MovedCursor {
  VisualPosition position;
  std::optional<uint64_t> goal;  // after a vertical move: the goal column it used
  bool operator==(const MovedCursor&) const = default;
};
IoResult<std::optional<MovedCursor>> move_cursor(const LargeSession& session, uint64_t offset, Motion motion,
                                                 std::optional<uint64_t> goal, const ViewSettings& view);

// The run of one character class (word, blank or other) around `offset` (normalised first),
// each side read within 64 KiB; [P, P] when the offset touches only line breaks.
IoResult<std::pair<uint64_t, uint64_t>> word_at(const LargeSession& session, uint64_t offset);

// The line and visual column of `offset` (tab width 0 counts as 1); none while the line
// index cannot tell.
IoResult<std::optional<Position>> position_of_offset(const LargeSession& session, uint64_t offset,
                                                     uint32_t tab_width);

}  // namespace large

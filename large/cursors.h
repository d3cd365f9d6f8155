// Many cursors moved at once and the line and column shown for a position. Every cursor of
// one call is normalised (clamped, snapped to a character start, kept off a byte-order
// mark) and moved against the same snapshot; vertical moves carry each cursor's goal
// column. The single motions themselves are motion.h's; knows nothing of commands.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "large/io_error.h"
#include "large/motion.h"
#include "large/positions.h"
#include "large/session.h"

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

// The line and visual column of `offset` (tab width 0 counts as 1); none while the line
// index cannot tell.
IoResult<std::optional<Position>> position_of_offset(const LargeSession& session, uint64_t offset,
                                                     uint32_t tab_width);

}  // namespace large

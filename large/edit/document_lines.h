// Line questions about a session's current document: the line ending it uses and the spans
// of the lines a range touches. Knows nothing of edits or commands.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "large/session/session.h"

namespace large {

inline constexpr uint64_t kMaxRangeLines = 10'000;
inline constexpr uint64_t kLineEndingProbe = 1'048'576;

// Whether the first line break within the first 1 MiB is CR LF (false without one).
IoResult<bool> detect_document_line_ending(const LargeSession& session);

// (line start, content end) of each line that [start, end) touches, clipped to the range,
// at most 10,000 of them; none when the line index cannot tell yet.
IoResult<std::optional<std::vector<std::pair<uint64_t, uint64_t>>>> lines_in_range(const LargeSession& session,
                                                                                  uint64_t start, uint64_t end);

}  // namespace large

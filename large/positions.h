// Strong type for line numbers of the large-file engine, so that a line number is never
// passed where a byte offset (a plain u64) is expected. Lines count from 0.
#pragma once

#include <compare>
#include <cstdint>

namespace large {

struct Line {
  uint64_t value = 0;
  constexpr Line() = default;
  constexpr explicit Line(uint64_t v) : value(v) {}
  constexpr auto operator<=>(const Line&) const = default;
};

}  // namespace large

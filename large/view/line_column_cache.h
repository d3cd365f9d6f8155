// Column samples of long lines, kept per session so that scrolling inside a line of
// hundreds of megabytes does not measure it again from its start. Plain data behind the
// session's mutex; the viewport layout fills and reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "large/encoding/encoding.h"

namespace large {

// At most this many lines are kept; the map is emptied whole when a new line would not fit.
inline constexpr size_t kLineCacheLines = 64;

struct ColumnSample {
  uint64_t position = 0;  // bytes from the line start, at a character boundary
  uint64_t column = 0;    // display column there
  bool operator==(const ColumnSample&) const = default;
};

struct LineColumnEntry {
  uint64_t line_start = 0;
  uint64_t length = 0;  // content end − line start
  uint32_t tab_width = 1;
  DocumentEncoding encoding = DocumentEncoding::Utf8;
  uint64_t scanned = 0;                         // bytes measured from the line start
  uint64_t column = 0;                          // column reached at `scanned`
  std::vector<ColumnSample> samples{{0, 0}};  // one per measured block, in order
  bool has_visible = false;                     // a character of non-zero width was seen
  uint64_t last_visible = 0;                    // column where the last such character starts
  // Where the last walk to a column stopped (a character boundary): the next walk, often a
  // row further on, starts there instead of at a sample up to 64 KiB back.
  std::optional<ColumnSample> recent;
};

struct LineColumnCache {
  std::unordered_map<uint64_t, LineColumnEntry> lines;  // by line number
};

}  // namespace large

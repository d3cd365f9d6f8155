// Finding matches of a compiled query in a byte source: the first or last match inside a
// range and every match in order, reading overlapping windows so that memory stays bounded
// whatever the size. Knows nothing of documents, sessions or jobs.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "large/encoding/encoding.h"
#include "large/io.h"
#include "large/search/query.h"
#include "large/storage/storage.h"

namespace large {

inline constexpr uint64_t kFindWindow = 4'194'304;
inline constexpr uint64_t kFindLookBehind = 4;

struct FindMatch {
  uint64_t offset = 0;
  uint32_t length = 0;  // capped at 4,294,967,295
  bool operator==(const FindMatch&) const = default;
};

// What one find reads with; the scratch buffer is reused from window to window.
struct RangeFind {
  const ByteSource& source;
  const CompiledQuery& query;
  uint64_t window = kFindWindow;
  DocumentEncoding encoding = DocumentEncoding::Utf8;
  const std::atomic<bool>* cancel = nullptr;  // checked before each read; none is never set
  std::vector<uint8_t> scratch;
  std::string converted;  // UTF-8 form of a single-byte window
};

// The first match that starts inside [from, to); none when there is none or the find was
// cancelled. A window is read with 4 bytes before it (for assertions such as word
// boundaries) and the query's overlap after it (for matches that run past it).
IoResult<std::optional<FindMatch>> find_first_in_range(RangeFind& find, uint64_t from, uint64_t to);
// The last match that starts inside [from, to), windows taken backwards from `to`.
IoResult<std::optional<FindMatch>> find_last_in_range(RangeFind& find, uint64_t from, uint64_t to);

// Every match that starts inside [from, to), in order and without overlap, at most `limit`
// (0 reads nothing); a match is found whole when it ends within the overlap past its window.
// A cancelled find answers the matches found before it stopped.
IoResult<std::vector<FindMatch>> find_all_in_range(RangeFind& find, uint64_t from, uint64_t to, uint64_t limit);

}  // namespace large

// Inline part of added_store.h: the chunk walk shared by CRC, newline counts and lookups.
#pragma once

#include <algorithm>

namespace large {

// Walks a span of added bytes in pieces of up to 1 MiB, copying into the caller's buffer only when
// a piece starts below cache_start and otherwise handing out a view straight into the tail.
inline constexpr uint64_t kAddedChunk = 1'048'576;

template <typename Visit>
IoResult<void> visit_added_chunks(const AddedStore& store, uint64_t offset, uint64_t end, std::vector<uint8_t>& buf,
                                  Visit&& visit) {
  end = std::min(end, store.total);
  uint64_t pos = offset;
  while (pos < end) {
    const uint64_t n = std::min(end - pos, kAddedChunk);
    std::span<const uint8_t> chunk;
    // A piece that starts below cache_start may end inside the tail; read_added_bytes joins both
    // parts.
    if (pos < store.cache_start) {
      if (buf.size() < n) buf.resize(static_cast<size_t>(n));
      auto got = read_added_bytes(store, pos, std::span(buf).first(static_cast<size_t>(n)));
      if (!got) return std::unexpected(got.error());
      chunk = std::span<const uint8_t>(buf).first(static_cast<size_t>(*got));
    } else {
      chunk = std::span<const uint8_t>(store.tail).subspan(static_cast<size_t>(pos - store.cache_start),
                                                           static_cast<size_t>(n));
    }
    // Stopping early counts as success, so the result does not tell it from a full walk.
    if (!visit(pos, chunk)) return {};
    pos += n;
  }
  return {};
}

}  // namespace large

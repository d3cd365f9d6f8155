// The added bytes of an edited document: appended to "added.bin" (when the store has a
// file) with the newest of them kept in memory within a budget, read back from the file
// or the memory tail, and checksummed. Bytes below the total length never change, so
// readers may read while an edit appends. Knows nothing of pieces or journals.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "large/guarded.h"
#include "large/io.h"
#include "large/storage/file_ops.h"

namespace large {

inline constexpr uint64_t kNoAddedBudget = std::numeric_limits<uint64_t>::max();
inline constexpr uint64_t kInitialAddedBudget = 67'108'864;

struct AddedStore {
  std::vector<uint8_t> tail;  // exactly the added bytes [cache_start, total)
  uint64_t total = 0;
  uint64_t cache_start = 0;
  uint64_t budget = kNoAddedBudget;  // applies only to a store with a file
  UniqueFd fd;                       // "added.bin"; none for a store kept in memory
  FileOps* ops = &system_file_ops();

  [[nodiscard]] bool has_file() const { return fd.valid(); }
};

using SharedAddedStore = RwGuarded<AddedStore>;

// Writes `bytes` at a file offset until all are placed, resuming after interruptions; a
// write that places nothing fails with kind write zero.
IoResult<void> pwrite_all(FileOps& ops, int fd, std::span<const uint8_t> bytes, uint64_t offset);

// Appends under the write lock and answers the offset of the first byte; a failed file
// write leaves the store unchanged.
IoResult<uint64_t> append_added_bytes(SharedAddedStore& store, std::span<const uint8_t> bytes);

// Sets the memory budget of a store with a file (trimming to half of it when over).
void set_added_cache_budget(SharedAddedStore& store, uint64_t budget);

// Reads added bytes [offset, offset + buf.size()) clipped at the total length; the caller
// holds the read lock. Answers the count placed.
IoResult<uint64_t> read_added_bytes(const AddedStore& store, uint64_t offset, std::span<uint8_t> buf);

// CRC-32 of added bytes [offset, offset + length) clipped at the total length.
IoResult<uint32_t> crc32_of_added_span(const SharedAddedStore& store, uint64_t offset, uint64_t length);

// Newlines in added bytes [offset, offset + length) clipped at the total length.
IoResult<uint64_t> count_added_newlines(const SharedAddedStore& store, uint64_t offset, uint64_t length);

// Calls `visit` with the added bytes of [offset, end) in chunks of at most 1 MiB, from the
// file below the cache start and from the memory tail above it; the caller holds the read
// lock. `visit` answers false to stop early.
template <typename Visit>
IoResult<void> visit_added_chunks(const AddedStore& store, uint64_t offset, uint64_t end, std::vector<uint8_t>& buf,
                                  Visit&& visit);

}  // namespace large

#include "large/storage/added_store_inl.h"

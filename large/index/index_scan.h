// The background scan that fills a session's line index from its original source (or has
// the remote agent build it), then writes the cache file. Runs on a thread of its own
// that the caller starts; knows nothing of edits.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "large/error_slot.h"
#include "large/index/index.h"
#include "large/index/index_cache.h"
#include "large/storage/storage.h"

namespace large {

struct ScanTask {
  std::string path;
  std::optional<IndexFingerprint> fingerprint;  // taken at open; none writes no cache
  std::shared_ptr<const ByteSource> source;
  std::shared_ptr<SharedLineIndex> index;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<ErrorSlot> error;
  IndexConfig config;
  std::optional<std::filesystem::path> cache_dir;  // none until the cache folder is known
  // Threads that read a file of tens of MiB ahead of the scan; with none the scan still takes
  // that file in the read-ahead's pieces, reading each itself.
  unsigned readers = 3;
};

// Reads the source in small pieces outside the index lock and hands the index what it found
// under the write lock, first for the first piece and then once per scan block; a set stop
// flag leaves the index incomplete; a read error (or a file that ends early) is put into the
// error slot and nothing is cached.
void run_index_scan(const ScanTask& task);

}  // namespace large

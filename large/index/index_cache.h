// The line-index cache file: its name from the document path, writing it for a finished
// index, reading it back under the acceptance rules, and pruning the cache folder. Knows
// nothing of sessions; the folder is handed in by the caller.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "large/index/index.h"
#include "large/storage/storage.h"

namespace large {

// The five values of a file's fingerprint that a cache file must match.
struct IndexFingerprint {
  std::optional<FileIdentity> identity;
  std::optional<FileTime> modified;
  uint64_t size = 0;
  uint32_t samples = 0;  // CRC-32 of the sampled content
  bool operator==(const IndexFingerprint&) const = default;
};

// Files smaller than this are never cached.
inline constexpr uint64_t kIndexCacheMinSize = 16'777'216;
// The cache folder keeps at most this many index files.
inline constexpr size_t kIndexCacheMaxFiles = 64;

// 16 lower-case hexadecimal digits of the FNV-1a hash of the lower-cased path, then ".idx".
std::string index_cache_name(std::string_view path);

// Writes the cache file of a complete index of a file of at least 16 MiB into `cache_dir`
// (created private when missing), then prunes the folder. Failures are ignored.
void write_index_cache(const std::optional<std::filesystem::path>& cache_dir, std::string_view path,
                       const IndexFingerprint& fingerprint, const LineIndex& index);

// The cached index of `path` when its cache file passes every acceptance rule (the index
// is complete, its modification time is refreshed); a file that fails them is deleted.
// `config` supplies the settings the file does not store (the block sizes).
std::optional<LineIndex> read_index_cache(const std::optional<std::filesystem::path>& cache_dir,
                                          std::string_view path, const IndexFingerprint& fingerprint,
                                          const IndexConfig& config = {});

// Drops temporary files older than an hour and all but the 64 newest index files.
void prune_index_cache(const std::filesystem::path& cache_dir);

}  // namespace large

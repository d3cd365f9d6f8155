// The last step of opening a large document: the encoding and byte-order mark found by
// sampling at most about 2 MiB of the source, the session record built with its initial
// state, and the background line-index scan started on a thread of its own unless a finished
// index was found. Serves local and remote sources alike; knows nothing of paths on disk
// beyond passing them on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/fingerprint.h"
#include "large/encoding/encoding.h"
#include "large/index/index.h"
#include "large/index/index_cache.h"
#include "large/session/session.h"
#include "large/storage/storage.h"

namespace large {

// Sample sizes of the detection.
inline constexpr uint64_t kDetectHeadBytes = 1'048'576;
inline constexpr uint64_t kDetectSampleBytes = 65'536;
inline constexpr int kDetectSamples = 16;

struct DetectedEncoding {
  uint64_t bom_length = 0;  // 3 after a UTF-8 byte-order mark, else 0
  DocumentEncoding encoding = DocumentEncoding::Utf8;
  bool operator==(const DetectedEncoding&) const = default;
};

// UTF-8 unless the first MiB or one of 16 samples spread over the rest holds bytes that are
// not UTF-8 (then Windows-1252). A character cut off by a sample's end counts only when the
// sample reaches the end of the file. A read error gives UTF-8 without a mark.
DetectedEncoding detect_large_file_encoding(const ByteSource& source);
// The same, also handing `head_pieces` the head it reads (up to 1 MiB from the start), piece
// after piece in order.
using HeadPieces = std::function<void(std::span<const uint8_t>)>;
DetectedEncoding detect_large_file_encoding(const ByteSource& source, const HeadPieces& head_pieces);
// The ranges the detection reads in a source of `len` bytes, the head first, then the
// samples in the order it reads them (it may stop before the last).
std::vector<ByteRange> detection_reads(uint64_t len);

// A fresh index over `total` bytes: checkpoint (0, 0), complete when empty. Zero
// checkpoint or block settings stop the process (a programming error).
LineIndex new_line_index(const IndexConfig& config, uint64_t total);

// The five values of a fingerprint that a line-index cache file must match.
IndexFingerprint index_fingerprint_of(const base::Fingerprint& fp);

// What the open step gathered for the session.
struct SessionStart {
  std::optional<std::string> path;
  std::optional<base::Fingerprint> fingerprint;  // also what a cache file must match
  std::optional<std::filesystem::path> index_cache_dir;  // where the scan writes the cache
  std::optional<std::string> requested_encoding;  // stored unchanged
  std::optional<std::string> session_root;
  uint64_t added_budget = kInitialAddedBudget;
};

// Builds the session over `source` and, without a finished index, starts the scan on a
// detached thread named "kiv-code-index". A thread that cannot be started leaves the index
// incomplete with "could not start indexing: {}" as the session's error; nothing fails.
std::shared_ptr<LargeSession> start_large_session(std::shared_ptr<ByteSource> source, const IndexConfig& config,
                                                  SessionStart start, std::optional<LineIndex> finished);

}  // namespace large

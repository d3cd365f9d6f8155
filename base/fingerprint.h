// File fingerprint: identity, size, modification time and a CRC-32 over 17 samples of the
// content, used to notice that a file changed since it was read. Knows nothing of saves
// beyond the SaveError that a failed check answers.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>

#include "base/save_error.h"

namespace base {

struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileId&) const = default;
};

struct FileTime {
  int64_t seconds = 0;      // since the Unix epoch
  uint32_t nanoseconds = 0; // below 1,000,000,000
  bool operator==(const FileTime&) const = default;
};

struct Fingerprint {
  std::optional<FileId> file_id;     // always set when taken from a file
  std::optional<FileTime> modified;  // unset when the system reports no valid time
  uint64_t size = 0;
  uint32_t samples = 0;
  // Two fingerprints describe the same file state exactly when all four fields agree.
  bool operator==(const Fingerprint&) const = default;
};

inline constexpr uint64_t kFingerprintBlock = 4096;
inline constexpr int kFingerprintSamples = 17;

// Follows symbolic links; at most 17 reads of 4096 bytes whatever the size. Only a regular
// file has one: a pipe, device or socket fails (kind NotRegular) unopened, a folder EISDIR.
IoResult<Fingerprint> file_fingerprint(const std::filesystem::path& path);
// The same through a descriptor the caller opened (and reads on from).
IoResult<Fingerprint> file_fingerprint_fd(int fd);

// Nothing when the file still matches; OriginalMissing when it is gone, OriginalChanged when
// it differs, NoSpace/Io when it cannot be fingerprinted.
std::expected<void, SaveError> check_unchanged_on_disk(const std::filesystem::path& path,
                                                      const Fingerprint& expected);

}  // namespace base

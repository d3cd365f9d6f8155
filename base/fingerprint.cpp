/*
 * Takes 17 samples and the status through one descriptor and joins them into a value that two
 * readings can be compared by. The check before a save takes a fresh fingerprint by path and turns
 * a mismatch, a new inode under the same name included, into a SaveError.
 */
#include "base/fingerprint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <zlib.h>

#include <array>
#include <cerrno>

#include "base/io.h"
#include "base/user_file.h"

namespace base {

IoResult<Fingerprint> file_fingerprint(const std::filesystem::path& path) {
  auto file = open_user_file(path);
  if (!file) return std::unexpected(file.error());
  return file_fingerprint_fd(file->fd.get());
}

IoResult<Fingerprint> file_fingerprint_fd(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return last_os_fail();
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  const uint64_t span = size > kFingerprintBlock ? size - kFingerprintBlock : 0;

  std::array<uint8_t, kFingerprintBlock> block{};
  uLong crc = ::crc32(0L, Z_NULL, 0);
  for (uint64_t i = 0; i < kFingerprintSamples; ++i) {
    // i runs from 0 to 16, so the last sample starts at span and ends with the file: 69,632 bytes
    // give span 65,536 and steps of 4096. At 4096 bytes or fewer span is 0 and the same bytes are
    // sampled 17 times.
    const uint64_t offset = i * span / 16;
    const uint64_t want = std::min<uint64_t>(kFingerprintBlock, size - std::min(size, offset));
    auto got = pread_full(fd, std::span<uint8_t>(block.data(), static_cast<size_t>(want)), offset);
    if (!got) return std::unexpected(got.error());
    crc = ::crc32(crc, block.data(), static_cast<uInt>(*got));
  }

  // Status again: a file that grew while we sampled shows its new size.
  if (::fstat(fd, &st) != 0) return last_os_fail();
  Fingerprint fp;
  fp.file_id = FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  // A nanosecond count out of range leaves modified unset.
  if (st.st_mtim.tv_nsec >= 0 && st.st_mtim.tv_nsec < 1'000'000'000)
    fp.modified = FileTime{static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<uint32_t>(st.st_mtim.tv_nsec)};
  fp.size = static_cast<uint64_t>(st.st_size);
  fp.samples = static_cast<uint32_t>(crc);
  return fp;
}

std::expected<void, SaveError> check_unchanged_on_disk(const std::filesystem::path& path,
                                                      const Fingerprint& expected) {
  auto now = file_fingerprint(path);
  if (!now) {
    if (now.error().is_os(ENOENT)) return std::unexpected(SaveError::original_missing());
    return std::unexpected(save_error_of(now.error()));
  }
  if (*now == expected) return {};
  return std::unexpected(SaveError::original_changed());
}

}  // namespace base

// POSIX file I/O that survives short counts and EINTR: opening, whole reads and writes at a
// position or at the descriptor's offset, flushing. Knows nothing of saves or file formats.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "base/io_error.h"
#include "base/unique_fd.h"

namespace base {

// open(2) with O_CLOEXEC, retried on EINTR; a path holding a NUL fails unopened (kind
// InvalidInput). Paths a user names go through open_user_file instead.
IoResult<UniqueFd> open_fd(const std::filesystem::path& path, int flags, mode_t mode = 0);

// Calls `write(data, size, done)` until every byte is written; `write` answers like write(2)
// for the `size` bytes at `data`, `done` bytes into the span. A write of nothing fails.
template <typename Write>
IoResult<void> write_fully(std::span<const uint8_t> bytes, Write&& write) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(bytes.data() + done, bytes.size() - done, done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_os_fail();
    }
    if (n == 0) return io_fail(IoErrorKind::WriteZero, "could not write the whole buffer");
    done += static_cast<size_t>(n);
  }
  return {};
}

// Calls `read(data, size, done)` until the span is full or `read` reports the end (0); answers
// how many bytes arrived.
template <typename Read>
IoResult<size_t> read_fully(std::span<uint8_t> buf, Read&& read) {
  size_t done = 0;
  while (done < buf.size()) {
    const ssize_t n = read(buf.data() + done, buf.size() - done, done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_os_fail();
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

// Every byte at the descriptor's offset.
IoResult<void> write_all(int fd, std::span<const uint8_t> bytes);
// Every byte from `offset` on.
IoResult<void> pwrite_all(int fd, std::span<const uint8_t> bytes, uint64_t offset);
// Up to buf.size() bytes at `offset`, fewer only at the end of the file.
IoResult<size_t> pread_full(int fd, std::span<uint8_t> buf, uint64_t offset);
// Exactly buf.size() bytes at `offset`; an end of file before that fails as UnexpectedEof
// with `short_text`.
IoResult<void> pread_exact(int fd, std::span<uint8_t> buf, uint64_t offset,
                           std::string_view short_text = "failed to fill whole buffer");

// fsync(2) retried on EINTR.
IoResult<void> fsync_fd(int fd);
// Opens read-only, fsyncs, closes: for folders and files already written. Callers that
// only tighten durability ignore its failure.
IoResult<void> fsync_path(const std::filesystem::path& path);
// Closes now; a close that reports an error fails (EINTR has released the descriptor).
IoResult<void> close_fd(UniqueFd& fd);

// A whole regular file (links followed) through open_user_file, at most `limit` + 1 bytes of
// it; a folder fails with EISDIR, a pipe, device or socket with kind NotRegular.
IoResult<std::vector<uint8_t>> read_file_bytes(const std::filesystem::path& path, uint64_t limit = UINT64_MAX);

// The process's file-creation mask, read without changing it where the system allows.
mode_t current_umask();

}  // namespace base

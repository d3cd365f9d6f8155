/*
 * Wraps raw system calls so that callers get either a finished result or an errno carried in
 * std::expected. The descriptor open_fd answers belongs to its UniqueFd, while the transfer
 * functions borrow a plain int and leave it open. read_file_bytes joins the two: the owner closes
 * the file on every return path.
 */
#include "core/posix_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace core {

void UniqueFd::reset(int fd) {
  // The error of this close is dropped; close() is the call that reports it.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int UniqueFd::close() {
  if (fd_ < 0) return 0;
  int rc = ::close(fd_);
  fd_ = -1;
  // A close interrupted by a signal has still released the descriptor on Linux.
  return rc == 0 || errno == EINTR ? 0 : errno;
}

std::expected<UniqueFd, int> open_fd(const std::filesystem::path& path, int flags, mode_t mode) {
  for (;;) {
    // Close-on-exec is set in the open itself, so no program started by another thread can inherit
    // the descriptor in between.
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0) return UniqueFd(fd);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

std::expected<void, int> write_all(int fd, std::span<const uint8_t> data) {
  size_t done = 0;
  while (done < data.size()) {
    // Short counts are normal: if 4 of 10 bytes go out, the next turn offers the 6 from index 4.
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    // No progress and no errno would loop for ever, so it becomes EIO.
    if (n == 0) return std::unexpected(EIO);
    done += static_cast<size_t>(n);
  }
  return {};
}

std::expected<void, int> pwrite_all(int fd, std::span<const uint8_t> data, uint64_t offset) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) return std::unexpected(EIO);
    done += static_cast<size_t>(n);
  }
  return {};
}

std::expected<size_t, int> pread_full(int fd, std::span<uint8_t> buf, uint64_t offset) {
  size_t done = 0;
  while (done < buf.size()) {
    ssize_t n = ::pread(fd, buf.data() + done, buf.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    // End of file is no error: the caller sees a count below buf.size().
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

std::expected<void, int> fsync_fd(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return std::unexpected(errno);
  }
  return {};
}

std::expected<std::vector<uint8_t>, int> read_file_bytes(const std::filesystem::path& path) {
  auto fd = open_fd(path, O_RDONLY);
  if (!fd) return std::unexpected(fd.error());
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(errno);
  if (S_ISDIR(st.st_mode)) return std::unexpected(EISDIR);
  std::vector<uint8_t> out;
  // Only a hint: files under /proc report size 0 yet have content, so the loop reads until the
  // end.
  if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  uint8_t block[65536];
  for (;;) {
    ssize_t n = ::read(fd->get(), block, sizeof block);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    out.insert(out.end(), block, block + n);
  }
  return out;
}

mode_t current_umask() {
  // /proc/self/status carries "Umask:" since Linux 4.7; umask(2) itself can only be read by
  // setting it, which races with other threads creating files.
  if (FILE* f = std::fopen("/proc/self/status", "re")) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      unsigned value = 0;
      if (std::sscanf(line, "Umask: %o", &value) == 1) {
        std::fclose(f);
        return static_cast<mode_t>(value);
      }
    }
    std::fclose(f);
  }
  static std::mutex m;
  // Two callers interleaving here could take the temporary 022 for the real mask and put that
  // back.
  std::lock_guard lock(m);
  mode_t old = ::umask(022);
  ::umask(old);
  return old;
}

}  // namespace core

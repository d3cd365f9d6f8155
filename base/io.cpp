/*
 * Wraps the POSIX calls so that callers get an IoResult instead of errno. The positional and
 * sequential transfers differ only in the lambda they hand to write_fully or read_fully, which do
 * the looping. Reading a whole file goes through open_user_file rather than open_fd.
 */
#include "base/io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "base/user_file.h"

namespace base {

IoResult<UniqueFd> open_fd(const std::filesystem::path& path, int flags, mode_t mode) {
  // c_str() ends at the first NUL, so unchecked text could open a shorter path than the one given.
  if (auto c = check_path_text(path); !c) return std::unexpected(c.error());
  for (;;) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0) return UniqueFd(fd);
    if (errno != EINTR) return last_os_fail();
  }
}

IoResult<void> write_all(int fd, std::span<const uint8_t> bytes) {
  // The third argument goes unused because write(2) moves the descriptor's offset itself.
  return write_fully(bytes, [fd](const uint8_t* p, size_t n, size_t) { return ::write(fd, p, n); });
}

IoResult<void> pwrite_all(int fd, std::span<const uint8_t> bytes, uint64_t offset) {
  return write_fully(bytes, [fd, offset](const uint8_t* p, size_t n, size_t done) {
    // pwrite leaves the offset alone, so progress is added here: from 100, after 30 bytes, the
    // next call writes at 130.
    return ::pwrite(fd, p, n, static_cast<off_t>(offset + done));
  });
}

IoResult<size_t> pread_full(int fd, std::span<uint8_t> buf, uint64_t offset) {
  return read_fully(buf, [fd, offset](uint8_t* p, size_t n, size_t done) {
    return ::pread(fd, p, n, static_cast<off_t>(offset + done));
  });
}

IoResult<void> pread_exact(int fd, std::span<uint8_t> buf, uint64_t offset, std::string_view short_text) {
  auto got = pread_full(fd, buf, offset);
  if (!got) return std::unexpected(got.error());
  if (*got < buf.size()) return io_fail(IoErrorKind::UnexpectedEof, std::string(short_text));
  return {};
}

IoResult<void> fsync_fd(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return last_os_fail();
  }
  return {};
}

IoResult<void> fsync_path(const std::filesystem::path& path) {
  auto fd = open_fd(path, O_RDONLY);
  if (!fd) return std::unexpected(fd.error());
  return fsync_fd(fd->get());
}

IoResult<void> close_fd(UniqueFd& fd) {
  if (int e = fd.close(); e != 0) return os_fail(e);
  return {};
}

IoResult<std::vector<uint8_t>> read_file_bytes(const std::filesystem::path& path, uint64_t limit) {
  auto file = open_user_file(path);
  if (!file) return std::unexpected(file.error());
  return read_fd_limited(file->fd.get(), limit);
}

mode_t current_umask() {
  // /proc/self/status carries "Umask:" since Linux 4.7; umask(2) itself can only be read by
  // setting it, which races with other threads creating files.
  if (FILE* f = std::fopen("/proc/self/status", "re")) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      unsigned value = 0;
      // Other lines convert nothing and the loop goes on; the value is octal, so "0022" gives 18.
      if (std::sscanf(line, "Umask: %o", &value) == 1) {
        std::fclose(f);
        return static_cast<mode_t>(value);
      }
    }
    std::fclose(f);
  }
  static std::mutex m;
  std::lock_guard lock(m);
  // The lock keeps one caller from reading another's temporary 022 as the real mask.
  const mode_t old = ::umask(022);
  ::umask(old);
  return old;
}

}  // namespace base

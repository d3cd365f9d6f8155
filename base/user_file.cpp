/*
 * Opens files and folders by path without waiting on pipes, and reads descriptors up to a limit.
 * Both open functions check the text for NUL, refuse wrong kinds by a look at the name, then open
 * without blocking and retry on EINTR. finish_open then checks the descriptor itself and makes it
 * blocking again. Failures come back as IoResult errors.
 */
#include "base/user_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace base {

namespace {

// Refuses by kind; the kind is read again through the descriptor, since the path may have
// changed between the two looks.
IoResult<void> check_kind(const struct stat& st, Expect expect) {
  const bool folder = S_ISDIR(st.st_mode);
  if (S_ISREG(st.st_mode)) {
    if (expect == Expect::Folder) return os_fail(ENOTDIR);
    return {};
  }
  if (folder) {
    if (expect == Expect::File) return os_fail(EISDIR);
    return {};
  }
  // Pipes, sockets and devices are refused whatever was expected.
  return io_fail(IoErrorKind::NotRegular, std::string(file_kind_text(st.st_mode)));
}

int open_flags(const UserOpen& how) {
  // Without O_NONBLOCK, opening a pipe for reading waits for a writer. O_NOCTTY keeps a terminal
  // from becoming the process's controlling one.
  int flags = how.flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  // Covers the last component only; links earlier in the path are still followed.
  if (!how.follow_links) flags |= O_NOFOLLOW;
  if (how.expect == Expect::Folder) flags |= O_DIRECTORY;
  return flags;
}

IoResult<OpenedFile> finish_open(int fd, Expect expect) {
  OpenedFile out;
  // Owned before the first check, so each early return closes it.
  out.fd = UniqueFd(fd);
  if (::fstat(fd, &out.status) != 0) return last_os_fail();
  if (auto k = check_kind(out.status, expect); !k) return std::unexpected(k.error());
  // Reads and writes of a regular file never wait anyway; a blocking descriptor keeps
  // callers' loops simple.
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) return last_os_fail();
  return out;
}

}  // namespace

IoResult<void> check_path_text(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return io_fail(IoErrorKind::InvalidInput, std::string(kPathHoldsNul));
  return {};
}

std::string_view file_kind_text(mode_t mode) {
  if (S_ISREG(mode)) return {};
  if (S_ISDIR(mode)) return "is a folder";
  if (S_ISFIFO(mode)) return "is a named pipe";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device";
  if (S_ISSOCK(mode)) return "is a socket";
  if (S_ISLNK(mode)) return "is a symbolic link";
  return "is not a regular file";
}

IoResult<OpenedFile> open_user_file(const std::filesystem::path& path, UserOpen how) {
  if (auto c = check_path_text(path); !c) return std::unexpected(c.error());
  // A device is refused unopened: opening some of them already does something.
  struct stat st {};
  const int looked = how.follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  // A failed look is not reported: the open below runs anyway and gives its own errno. An
  // unfollowed link is also left to the open and its O_NOFOLLOW.
  if (looked == 0 && !S_ISLNK(st.st_mode)) {
    if (auto k = check_kind(st, how.expect); !k) return std::unexpected(k.error());
  }
  for (;;) {
    const int fd = ::open(path.c_str(), open_flags(how));
    if (fd >= 0) return finish_open(fd, how.expect);
    if (errno != EINTR) return last_os_fail();
  }
}

IoResult<OpenedFile> open_user_file_at(int dir_fd, std::string_view name, UserOpen how) {
  if (auto c = check_path_text(name); !c) return std::unexpected(c.error());
  // A string_view need not end in NUL, which the system calls require.
  const std::string n(name);
  struct stat st {};
  const int at_flags = how.follow_links ? 0 : AT_SYMLINK_NOFOLLOW;
  if (::fstatat(dir_fd, n.c_str(), &st, at_flags) == 0 && !S_ISLNK(st.st_mode)) {
    if (auto k = check_kind(st, how.expect); !k) return std::unexpected(k.error());
  }
  for (;;) {
    const int fd = ::openat(dir_fd, n.c_str(), open_flags(how));
    if (fd >= 0) return finish_open(fd, how.expect);
    if (errno != EINTR) return last_os_fail();
  }
}

IoResult<std::vector<uint8_t>> read_fd_limited(int fd, uint64_t limit) {
  struct stat st {};
  std::vector<uint8_t> out;
  // The extra byte tells the caller that the file is longer: with limit 10, a result of 11 bytes
  // means over the limit.
  const uint64_t want = limit == kNoReadLimit ? limit : limit + 1;
  // The size is a hint only: 0 for procfs files, stale for a file that grows.
  if (::fstat(fd, &st) == 0 && st.st_size > 0)
    out.reserve(static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(st.st_size), want)));
  uint8_t block[65536];
  uint64_t offset = 0;
  while (out.size() < want) {
    // With limit 70000, want is 70001: full reads take 65536 bytes, then 4465.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof block, want - out.size()));
    // Reads by explicit offset, so the descriptor's own position neither matters nor moves.
    // Descriptors that cannot seek, such as pipes, fail here.
    const ssize_t got = ::pread(fd, block, n, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      return last_os_fail();
    }
    // Only 0 marks the end; a short read just goes round again.
    if (got == 0) break;
    out.insert(out.end(), block, block + got);
    offset += static_cast<uint64_t>(got);
  }
  return out;
}

}  // namespace base

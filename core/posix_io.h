// Small POSIX helpers shared by the file code of the core: an owning descriptor and
// read/write loops that survive short counts and EINTR. Knows nothing of saves or text.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace core {

// Owns one file descriptor and closes it when dropped.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset(int fd = -1);
  // Closes now and reports the close's errno (0 on success); the descriptor is gone either way.
  int close();

 private:
  int fd_ = -1;
};

// open(2) retried on EINTR; the errno on failure.
std::expected<UniqueFd, int> open_fd(const std::filesystem::path& path, int flags, mode_t mode = 0);

// Writes every byte at the descriptor's position; errno on failure.
std::expected<void, int> write_all(int fd, std::span<const uint8_t> data);
// Writes every byte from `offset` on; errno on failure.
std::expected<void, int> pwrite_all(int fd, std::span<const uint8_t> data, uint64_t offset);
// Reads up to buf.size() bytes at `offset`, stopping early only at the end of the file.
std::expected<size_t, int> pread_full(int fd, std::span<uint8_t> buf, uint64_t offset);
// fsync(2) retried on EINTR.
std::expected<void, int> fsync_fd(int fd);

// Reads a whole file; errno on failure.
std::expected<std::vector<uint8_t>, int> read_file_bytes(const std::filesystem::path& path);

// The process's file-creation mask, read without changing it where the system allows.
mode_t current_umask();

}  // namespace core

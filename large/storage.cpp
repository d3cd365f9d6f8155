/*
 * Reads a local file by position through a descriptor opened once, with its length fixed at that
 * moment. Reads go to that first descriptor until move_reads swaps in a same-sized copy under the
 * exclusive side of copy_lock_, which read_at holds shared. The stamp keeps describing the first
 * descriptor. Paths handed over with adopt_file are unlinked when the source is destroyed.
 */
#include "large/storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace large {

IoResult<uint64_t> read_full(const ByteSource& source, uint64_t offset, std::span<uint8_t> buf) {
  uint64_t done = 0;
  while (done < buf.size()) {
    auto n = source.read_at(offset + done, buf.subspan(done));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    done += *n;
  }
  return done;
}

std::unexpected<IoError> cannot_move_reads() {
  return io_fail(IoErrorKind::Unsupported, "this source cannot move its reads");
}

IoResult<SourceStamp> stamp_of_fd(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return last_os_fail();
  SourceStamp s;
  s.identity = FileIdentity{static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_dev)};
  // An out-of-range nanosecond part leaves the modified time empty instead of storing a value
  // outside FileTime's range.
  if (st.st_mtim.tv_nsec >= 0 && st.st_mtim.tv_nsec < 1'000'000'000)
    s.modified = FileTime{static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<uint32_t>(st.st_mtim.tv_nsec)};
  s.size = static_cast<uint64_t>(st.st_size);
  return s;
}

IoResult<std::shared_ptr<FileSource>> FileSource::open(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return last_os_fail();
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return last_os_fail();
  return std::shared_ptr<FileSource>(new FileSource(path, std::move(fd), static_cast<uint64_t>(st.st_size)));
}

FileSource::~FileSource() {
  copy_fd_.reset();
  for (const auto& p : owned_files_) ::unlink(p.c_str());
}

IoResult<uint64_t> FileSource::read_at(uint64_t offset, std::span<uint8_t> buf) const {
  if (offset >= len_ || buf.empty()) return 0;
  // Clipping at the length taken at open hides later growth: with len_ 100, a 50-byte read at 80
  // asks for 20.
  const uint64_t want = std::min<uint64_t>(buf.size(), len_ - offset);
  std::shared_lock lock(copy_lock_);
  const int fd = copy_fd_ ? copy_fd_.get() : fd_.get();
  uint64_t done = 0;
  while (done < want) {
    ssize_t n = ::pread(fd, buf.data() + done, want - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_os_fail();
    }
    // End of file before len_ means the file has shrunk; the caller gets the shorter count, not an
    // error.
    if (n == 0) break;
    done += static_cast<uint64_t>(n);
  }
  return done;
}

IoResult<SourceStamp> FileSource::stamp() const { return stamp_of_fd(fd_.get()); }

void FileSource::adopt_file(const std::string& path) {
  std::lock_guard lock(owned_lock_);
  owned_files_.push_back(path);
}

IoResult<void> FileSource::move_reads(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return last_os_fail();
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return last_os_fail();
  // Checked before the lock is taken, so a copy of another size leaves reads on their current
  // descriptor.
  if (static_cast<uint64_t>(st.st_size) != len_) return io_fail(IoErrorKind::Other, "the copy is not the same size");
  std::unique_lock lock(copy_lock_);
  copy_fd_ = std::move(fd);
  return {};
}

}  // namespace large

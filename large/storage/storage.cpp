/*
 * Serves positional reads of a local file whose length is fixed at open, answering small reads
 * from a short, most-recently-used list of aligned blocks. read_at chooses between that cache and
 * read_exact, which goes to the moved copy when there is one and to the original otherwise; stamp
 * and fingerprint stay with the original. copy_lock_ guards the choice of descriptor, blocks_lock_
 * the cache and owned_lock_ the adopted files. Adopted files are also listed process-wide until
 * they are disowned or the source is destroyed.
 */
#include "large/storage/storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/durable_write.h"
#include "base/io.h"
#include "base/user_file.h"

namespace large {

IoResult<uint64_t> read_full(const ByteSource& source, uint64_t offset, std::span<uint8_t> buf) {
  uint64_t done = 0;
  while (done < buf.size()) {
    // A source may place fewer bytes than asked, so only an error or a count of 0 ends the loop
    // before the buffer is full.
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
  if (st.st_mtim.tv_nsec >= 0 && st.st_mtim.tv_nsec < 1'000'000'000)
    s.modified = FileTime{static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<uint32_t>(st.st_mtim.tv_nsec)};
  s.size = static_cast<uint64_t>(st.st_size);
  return s;
}

IoResult<std::shared_ptr<FileByteSource>> FileByteSource::open(const std::string& path) {
  // A pipe or a device has no length to read up to; a pipe would hold the open for ever.
  auto file = base::open_user_file(path);
  if (!file) return std::unexpected(file.error());
  const auto len = static_cast<uint64_t>(file->status.st_size);
  return std::shared_ptr<FileByteSource>(new FileByteSource(path, std::move(file->fd), len));
}

FileByteSource::~FileByteSource() {
  copy_fd_.reset();
  for (const auto& p : owned_files_) {
    ::unlink(p.c_str());
    // The entry goes after the unlink, so the file is not unlisted while it still waits to be
    // removed.
    base::in_use_artefacts().remove(p);
  }
}

IoResult<void> FileByteSource::read_exact(uint64_t offset, std::span<uint8_t> buf) const {
  std::shared_lock lock(copy_lock_);
  const int fd = copy_fd_ ? copy_fd_.get() : fd_.get();
  auto got = base::read_fully(buf, [&](uint8_t* p, size_t n, size_t done) {
    file_reads_.fetch_add(1, std::memory_order_relaxed);
    return ::pread(fd, p, n, static_cast<off_t>(offset + done));
  });
  if (!got) return std::unexpected(got.error());
  // The length was fixed at open: a file that ends before it was cut behind our back.
  if (*got < buf.size()) return io_fail(IoErrorKind::UnexpectedEof, "the original is shorter");
  return {};
}

IoResult<uint64_t> FileByteSource::read_at(uint64_t offset, std::span<uint8_t> buf) const {
  if (offset >= len_ || buf.empty()) return 0;
  const uint64_t n = std::min<uint64_t>(buf.size(), len_ - offset);
  const uint64_t in_block = offset % kBlockBytes;
  // Large reads and reads that straddle two blocks bypass the cache: 4,096 bytes at 65,000 end at
  // 69,096, past the boundary at 65,536.
  if (n > kCachedReadMax || in_block + n > kBlockBytes) {
    if (auto r = read_exact(offset, buf.first(static_cast<size_t>(n))); !r) return std::unexpected(r.error());
    return n;
  }

  // For offset 70,000, in_block is 4,464 and the block starts at 65,536.
  const uint64_t start = offset - in_block;
  {
    std::lock_guard lock(blocks_lock_);
    auto it = std::find_if(blocks_.begin(), blocks_.end(), [&](const Block& b) { return b.start == start; });
    if (it != blocks_.end()) {
      // Moves the hit to the front and shifts the blocks before it back by one, which keeps the
      // least recently used block last.
      std::rotate(blocks_.begin(), it, it + 1);
      const auto& bytes = blocks_.front().bytes;
      const uint64_t avail = bytes.size() > in_block ? std::min<uint64_t>(n, bytes.size() - in_block) : 0;
      std::memcpy(buf.data(), bytes.data() + in_block, static_cast<size_t>(avail));
      return avail;
    }
  }

  // The last block is cut at len_, since read_exact fails when it cannot fill the whole buffer.
  // blocks_lock_ is free during this read, so a slow disk does not hold up cache hits in other
  // threads.
  Block block{start, std::vector<uint8_t>(static_cast<size_t>(std::min<uint64_t>(kBlockBytes, len_ - start)))};
  if (auto r = read_exact(start, block.bytes); !r) return std::unexpected(r.error());
  std::memcpy(buf.data(), block.bytes.data() + in_block, static_cast<size_t>(n));

  std::lock_guard lock(blocks_lock_);
  // Another reader may have cached the same block meanwhile.
  std::erase_if(blocks_, [&](const Block& b) { return b.start == start; });
  blocks_.insert(blocks_.begin(), std::move(block));
  // The new block went in at the front, so the resize drops the one used longest ago.
  if (blocks_.size() > kCachedBlocks) blocks_.resize(kCachedBlocks);
  return n;
}

std::vector<uint64_t> FileByteSource::cached_blocks() const {
  std::lock_guard lock(blocks_lock_);
  std::vector<uint64_t> out;
  for (const auto& b : blocks_) out.push_back(b.start);
  return out;
}

IoResult<SourceStamp> FileByteSource::stamp() const { return stamp_of_fd(fd_.get()); }

IoResult<base::Fingerprint> FileByteSource::fingerprint() const { return base::file_fingerprint_fd(fd_.get()); }

void FileByteSource::will_read(std::span<const ByteRange> ranges) const {
  std::shared_lock lock(copy_lock_);
  const int fd = copy_fd_ ? copy_fd_.get() : fd_.get();
  if (ranges.empty()) return;
  // A read that may not wait answers only from memory.
  const ByteRange& last = ranges.back();
  // One byte is probed at the start of the last range; any outcome but a byte read, an unsupported
  // flag included, falls through to the advice below.
  if (last.offset < len_ && last.length > 0) {
    uint8_t probe = 0;
    iovec v{&probe, 1};
    if (::preadv2(fd, &v, 1, static_cast<off_t>(last.offset), RWF_NOWAIT) == 1) return;
  }
  for (const auto& r : ranges)
    if (r.offset < len_ && r.length > 0)
      (void)::posix_fadvise(fd, static_cast<off_t>(r.offset), static_cast<off_t>(std::min(r.length, len_ - r.offset)),
                            POSIX_FADV_WILLNEED);
}

void FileByteSource::adopt_file(const std::string& path) {
  // One list at a time, the process-wide one first.
  base::in_use_artefacts().add(path);
  std::lock_guard lock(owned_lock_);
  owned_files_.push_back(path);
}

void FileByteSource::disown_file(const std::string& path) {
  bool owned = false;
  {
    std::lock_guard lock(owned_lock_);
    owned = std::erase(owned_files_, path) > 0;
  }
  // Only a path this source owned is unlisted, so an unknown path leaves the process-wide list
  // alone.
  if (owned) base::in_use_artefacts().remove(path);
}

IoResult<void> FileByteSource::move_reads(const std::string& path) {
  auto file = base::open_user_file(path);
  if (!file) return std::unexpected(file.error());
  UniqueFd fd = std::move(file->fd);
  // read_at clips by len_, which stays fixed after open, so a shorter copy would make reads near
  // the end fail.
  if (static_cast<uint64_t>(file->status.st_size) != len_)
    return io_fail(IoErrorKind::Other, "the copy is not the same size");
  // Waits for reads in progress; every later read sees the copy. The copy holds the same
  // bytes, so the cached blocks stay valid.
  std::unique_lock lock(copy_lock_);
  copy_fd_ = std::move(fd);
  return {};
}

}  // namespace large

/*
 * Keeps a growing run of added bytes with its newest part, [cache_start, total), in a memory tail
 * and everything below cache_start readable only from the file. An append writes the file first
 * and the tail second, then trims the tail once it exceeds the budget; a read stitches the two
 * parts together. Appends and budget changes take the write lock themselves, the checksum and
 * newline count take the read lock, and read_added_bytes relies on its caller's lock.
 */
#include "large/storage/added_store.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <zlib.h>

#include "base/io.h"
#include "base/newlines.h"

namespace large {
namespace {

// Keeps the newest floor(budget / 2) bytes of the tail.
void trim_tail(AddedStore& s) {
  // With a budget of 10 and a tail of 11 bytes, 5 stay and cache_start moves up by 6. Keeping only
  // half leaves room for later small appends, so the front erase does not run on every one.
  const uint64_t keep = s.budget / 2;
  if (s.tail.size() <= keep) return;
  const uint64_t drop = s.tail.size() - keep;
  s.tail.erase(s.tail.begin(), s.tail.begin() + static_cast<std::ptrdiff_t>(drop));
  s.cache_start += drop;
}

uint32_t crc_update(uint32_t crc, std::span<const uint8_t> bytes) {
  // zlib takes lengths as unsigned int; chunks here are at most 1 MiB.
  return static_cast<uint32_t>(::crc32(crc, bytes.data(), static_cast<uInt>(bytes.size())));
}

}  // namespace

IoResult<void> pwrite_all(FileOps& ops, int fd, std::span<const uint8_t> bytes, uint64_t offset) {
  return base::write_fully(bytes, [&](const uint8_t* p, size_t n, size_t done) {
    return ops.pwrite(fd, p, n, static_cast<off_t>(offset + done));
  });
}

IoResult<uint64_t> append_added_bytes(SharedAddedStore& store, std::span<const uint8_t> bytes) {
  auto s = store.write();
  const uint64_t off = s->total;
  if (s->has_file()) {
    // The write comes before any field changes, so after a failure total still marks the old end
    // and the next append starts at the same offset.
    if (auto w = pwrite_all(*s->ops, s->fd.get(), bytes, off); !w) return std::unexpected(w.error());
  }
  s->tail.insert(s->tail.end(), bytes.begin(), bytes.end());
  s->total += bytes.size();
  if (s->has_file() && s->tail.size() > s->budget) trim_tail(*s);
  return off;
}

void set_added_cache_budget(SharedAddedStore& store, uint64_t budget) {
  auto s = store.write();
  if (!s->has_file()) return;
  s->budget = budget;
  // Half of 0 or 1 is 0, so nothing may stay cached; cache_start moves up to total to match the
  // empty tail.
  if (budget < 2) {
    s->cache_start += s->tail.size();
    s->tail.clear();
    s->tail.shrink_to_fit();
    return;
  }
  if (s->tail.size() > budget) {
    trim_tail(*s);
    s->tail.shrink_to_fit();
  }
}

IoResult<uint64_t> read_added_bytes(const AddedStore& s, uint64_t offset, std::span<uint8_t> buf) {
  const uint64_t want_end = buf.size() > UINT64_MAX - offset ? UINT64_MAX : offset + buf.size();
  const uint64_t end = std::min(s.total, want_end);
  if (offset >= end) return 0;
  const uint64_t count = end - offset;
  // With cache_start 100, total 150 and 30 bytes asked at 90, 10 come from the file and 20 from
  // the start of the tail.
  const uint64_t file_part = offset < s.cache_start ? std::min(count, s.cache_start - offset) : 0;
  if (file_part > 0) {
    if (!s.has_file()) return io_fail(IoErrorKind::Other, "added bytes are not cached");
    if (auto r = base::pread_exact(s.fd.get(), buf.first(static_cast<size_t>(file_part)), offset, "added.bin is short"); !r)
      return std::unexpected(r.error());
  }
  const uint64_t from_tail = count - file_part;
  if (from_tail > 0)
    std::memcpy(buf.data() + file_part, s.tail.data() + (offset + file_part - s.cache_start), from_tail);
  return count;
}

IoResult<uint32_t> crc32_of_added_span(const SharedAddedStore& store, uint64_t offset, uint64_t length) {
  auto s = store.read();
  uint32_t crc = 0;
  std::vector<uint8_t> buf;
  // Saturates instead of wrapping, so an oversized length simply reads up to the total.
  const uint64_t end = length > UINT64_MAX - offset ? UINT64_MAX : offset + length;
  auto walked = visit_added_chunks(*s, offset, end, buf, [&](uint64_t, std::span<const uint8_t> chunk) {
    crc = crc_update(crc, chunk);
    return true;
  });
  if (!walked) return std::unexpected(walked.error());
  return crc;
}

IoResult<uint64_t> count_added_newlines(const SharedAddedStore& store, uint64_t offset, uint64_t length) {
  auto s = store.read();
  uint64_t count = 0;
  std::vector<uint8_t> buf;
  const uint64_t end = length > UINT64_MAX - offset ? UINT64_MAX : offset + length;
  auto walked = visit_added_chunks(*s, offset, end, buf, [&](uint64_t, std::span<const uint8_t> chunk) {
    count += base::count_newlines(chunk);
    return true;
  });
  if (!walked) return std::unexpected(walked.error());
  return count;
}

}  // namespace large

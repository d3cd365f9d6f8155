/*
 * Serves reads of a remote file from memory where it can and from the server where it must.
 * read_at first looks for a kept answer to an earlier announcement, then goes block by block
 * through the cache, fetching a block on a miss. fetch_ahead fills both stores with one request
 * before the reads come. One mutex guards the stores, the counter and the agent pointer; it is not
 * held during a request to the server, so reads answered from memory need not wait for a transfer.
 */
#include "large/remote/remote_source.h"

#include <algorithm>
#include <cstring>

namespace large {

// A hit moves to the back of the list, which leaves the least recently used block at the front.
// Sharing the bytes lets the caller copy from them without the lock, even if the block is evicted
// meanwhile.
std::shared_ptr<const std::vector<uint8_t>> RemoteLargeSource::block(uint64_t number) const {
  {
    std::lock_guard lock(lock_);
    auto it = std::find_if(blocks_.begin(), blocks_.end(), [&](const Block& b) { return b.number == number; });
    if (it != blocks_.end()) {
      Block hit = std::move(*it);
      blocks_.erase(it);
      blocks_.push_back(hit);
      return hit.bytes;
    }
  }
  return nullptr;
}

// The caller must hold `lock_`; this takes no lock itself.
void RemoteLargeSource::cache(uint64_t number, std::shared_ptr<const std::vector<uint8_t>> bytes) const {
  // Two readers missing the same block both insert it; a duplicate only ages out.
  blocks_.push_back({number, std::move(bytes)});
  while (blocks_.size() > kCachedBlocks) blocks_.erase(blocks_.begin());
}

bool RemoteLargeSource::take_kept(uint64_t offset, std::span<uint8_t> buf) const {
  std::lock_guard lock(lock_);
  auto it = std::find_if(kept_.begin(), kept_.end(), [&](const Kept& k) {
    return k.offset <= offset && offset + buf.size() <= k.offset + k.bytes.size();
  });
  if (it == kept_.end()) return false;
  std::memcpy(buf.data(), it->bytes.data() + (offset - it->offset), buf.size());
  if (offset + buf.size() == it->offset + it->bytes.size()) kept_.erase(it);
  return true;
}

IoResult<uint64_t> RemoteLargeSource::read_at(uint64_t offset, std::span<uint8_t> buf) const {
  if (offset >= size_ || buf.empty()) return 0;
  // Trimmed to the file's end so that a read running past it can still match a kept answer that
  // stops there: at size 1000, 200 bytes from 900 become 100.
  const uint64_t want = std::min<uint64_t>(buf.size(), size_ - offset);
  if (take_kept(offset, buf.first(static_cast<size_t>(want)))) return want;
  uint64_t done = 0;
  while (done < buf.size()) {
    const uint64_t pos = offset + done;
    if (pos >= size_) break;
    const uint64_t number = pos / kBlockBytes;
    auto bytes = block(number);
    if (!bytes) {
      const uint64_t start = number * kBlockBytes;
      auto read = file_->read_block(start, std::min(kBlockBytes, size_ - start));
      if (!read) return std::unexpected(read.error());
      bytes = std::make_shared<const std::vector<uint8_t>>(std::move(*read));
      std::lock_guard lock(lock_);
      ++block_reads_;
      cache(number, bytes);
      // The reads the answers were kept for are over.
      kept_.clear();
    }
    const uint64_t in = pos % kBlockBytes;
    if (in >= bytes->size()) break;
    // A 1,000-byte read at offset 524,000 takes 288 bytes from block 0, then 712 from block 1.
    const uint64_t n = std::min<uint64_t>(buf.size() - done, bytes->size() - in);
    std::memcpy(buf.data() + done, bytes->data() + in, n);
    done += n;
  }
  return done;
}

void RemoteLargeSource::will_read(std::span<const ByteRange> ranges) const { (void)fetch_ahead(ranges); }

IoResult<void> RemoteLargeSource::fetch_ahead(std::span<const ByteRange> ranges) const {
  std::vector<ByteRange> asked;
  uint64_t total = 0;
  for (const auto& r : ranges) {
    if (r.offset >= size_ || r.length == 0) continue;
    const ByteRange in{r.offset, std::min(r.length, size_ - r.offset)};
    // Stops at the first range that does not fit, even if a later one would.
    if (total + in.length > kPrefetchMaxBytes) break;
    total += in.length;
    asked.push_back(in);
  }
  if (asked.empty()) return {};
  auto got = file_->read_ranges(asked);
  if (!got) return std::unexpected(got.error());
  // Answers that cannot be paired with their ranges are dropped without an error; the reads then
  // fetch blocks as usual.
  if (got->size() != asked.size()) return {};

  std::lock_guard lock(lock_);
  kept_.clear();
  for (size_t i = 0; i < asked.size(); ++i) {
    auto& bytes = (*got)[i];
    const uint64_t from = asked[i].offset, to = from + std::min<uint64_t>(bytes.size(), asked[i].length);
    bool whole = true;  // every byte of the answer lies in a whole block it holds
    for (uint64_t number = from / kBlockBytes; number * kBlockBytes < to; ++number) {
      const uint64_t start = number * kBlockBytes, end = std::min(start + kBlockBytes, size_);
      // For 700,000 bytes from 500,000 in a 2 MiB file, block 0 starts too early and block 2 ends
      // too late, so only block 1 is cached and the whole answer is also kept for its edges.
      if (start < from || end > to) {
        whole = false;
        continue;
      }
      if (std::none_of(blocks_.begin(), blocks_.end(), [&](const Block& b) { return b.number == number; }))
        cache(number, std::make_shared<const std::vector<uint8_t>>(bytes.begin() + static_cast<std::ptrdiff_t>(start - from),
                                                                    bytes.begin() + static_cast<std::ptrdiff_t>(end - from)));
    }
    if (!whole && to > from) {
      bytes.resize(static_cast<size_t>(to - from));
      kept_.push_back({from, std::move(bytes)});
    }
  }
  return {};
}

IoResult<SourceStamp> RemoteLargeSource::stamp() const {
  SourceStamp s;
  if (modified_) s.modified = FileTime{static_cast<int64_t>(*modified_), 0};
  s.size = size_;
  return s;
}

std::shared_ptr<RemoteAgent> RemoteLargeSource::remote_agent() const {
  // The returned copy keeps the agent alive for the caller even if another is set.
  std::lock_guard lock(lock_);
  return agent_;
}

void RemoteLargeSource::set_remote_agent(std::shared_ptr<RemoteAgent> agent) {
  std::lock_guard lock(lock_);
  agent_ = std::move(agent);
}

std::vector<uint64_t> RemoteLargeSource::cached_blocks() const {
  std::lock_guard lock(lock_);
  std::vector<uint64_t> out;
  for (const auto& b : blocks_) out.push_back(b.number);
  return out;
}

std::vector<ByteRange> RemoteLargeSource::kept_ranges() const {
  std::lock_guard lock(lock_);
  std::vector<ByteRange> out;
  for (const auto& k : kept_) out.push_back({k.offset, k.bytes.size()});
  return out;
}

uint64_t RemoteLargeSource::block_reads() const {
  std::lock_guard lock(lock_);
  return block_reads_;
}

}  // namespace large

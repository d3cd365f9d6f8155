#include "large/remote/remote_source.h"

#include <algorithm>
#include <cstring>

namespace large {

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

IoResult<uint64_t> RemoteLargeSource::read_at(uint64_t offset, std::span<uint8_t> buf) const {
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
      // Two readers missing the same block both insert it; a duplicate only ages out.
      std::lock_guard lock(lock_);
      ++block_reads_;
      blocks_.push_back({number, bytes});
      while (blocks_.size() > kCachedBlocks) blocks_.erase(blocks_.begin());
    }
    const uint64_t in = pos % kBlockBytes;
    if (in >= bytes->size()) break;
    const uint64_t n = std::min<uint64_t>(buf.size() - done, bytes->size() - in);
    std::memcpy(buf.data() + done, bytes->data() + in, n);
    done += n;
  }
  return done;
}

IoResult<SourceStamp> RemoteLargeSource::stamp() const {
  SourceStamp s;
  if (modified_) s.modified = FileTime{static_cast<int64_t>(*modified_), 0};
  s.size = size_;
  return s;
}

std::shared_ptr<RemoteAgent> RemoteLargeSource::remote_agent() const {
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

uint64_t RemoteLargeSource::block_reads() const {
  std::lock_guard lock(lock_);
  return block_reads_;
}

}  // namespace large

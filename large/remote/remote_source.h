// The bytes of a document on a server: read in 512 KiB blocks through whatever file access
// the caller supplies (SFTP in the editor), the 32 most recently used blocks kept, and the
// agent that indexes and searches on the server when one serves the file.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "large/io.h"
#include "large/remote/remote_agent.h"
#include "large/storage/storage.h"

namespace large {

// One remote file opened for reading. Calls come from several threads; the implementation
// serialises them itself.
class RemoteBlockFile {
 public:
  virtual ~RemoteBlockFile() = default;
  // Up to `length` bytes at `start`; fewer only when the file ends first.
  virtual IoResult<std::vector<uint8_t>> read_block(uint64_t start, uint64_t length) = 0;
  // The bytes of each range, asked for together; fewer only when the file ends first. None
  // by default (kind unsupported).
  virtual IoResult<std::vector<std::vector<uint8_t>>> read_ranges(std::span<const ByteRange> ranges) {
    (void)ranges;
    return io_fail(IoErrorKind::Unsupported, "no reads of several ranges");
  }
};

// The length is fixed at open and the cache is never invalidated: the source is the file
// as it was then. A file that shrank since gives short reads, not errors.
//
// Announced ranges are fetched with one read of several ranges: whole blocks among them go
// into the cache, the other answers are kept (up to 4 MiB) until a read takes their last
// byte or the first read that has to go to the file. A failed fetch keeps nothing.
class RemoteLargeSource final : public ByteSource {
 public:
  static constexpr uint64_t kBlockBytes = 524'288;
  static constexpr size_t kCachedBlocks = 32;
  static constexpr uint64_t kPrefetchMaxBytes = 4'194'304;

  // `modified`: whole seconds since the epoch as the server gave them.
  RemoteLargeSource(std::unique_ptr<RemoteBlockFile> file, uint64_t size, std::optional<uint32_t> modified,
                    std::shared_ptr<RemoteAgent> agent = nullptr)
      : file_(std::move(file)), size_(size), modified_(modified), agent_(std::move(agent)) {}

  [[nodiscard]] uint64_t len() const override { return size_; }
  [[nodiscard]] IoResult<uint64_t> read_at(uint64_t offset, std::span<uint8_t> buf) const override;
  // No identity; the server's modification time, when it sent one.
  [[nodiscard]] IoResult<SourceStamp> stamp() const override;
  // Ranges past the first 4 MiB of the announcement are not fetched.
  void will_read(std::span<const ByteRange> ranges) const override;
  // The same, answering the fetch's failure (whose reads are then left to the blocks).
  [[nodiscard]] IoResult<void> fetch_ahead(std::span<const ByteRange> ranges) const;
  void adopt_file(const std::string& path) override { (void)path; }
  [[nodiscard]] IoResult<void> move_reads(const std::string& path) override {
    (void)path;
    return cannot_move_reads();
  }
  [[nodiscard]] std::shared_ptr<RemoteAgent> remote_agent() const override;
  // Attached once the agent agreed about the file, before the document opens.
  void set_remote_agent(std::shared_ptr<RemoteAgent> agent);

  // Block numbers in the cache, oldest first, and blocks read from the file so far (tests).
  [[nodiscard]] std::vector<uint64_t> cached_blocks() const;
  [[nodiscard]] uint64_t block_reads() const;
  // The announced answers still kept, as ranges, in the order announced (tests).
  [[nodiscard]] std::vector<ByteRange> kept_ranges() const;

 private:
  struct Block {
    uint64_t number = 0;
    std::shared_ptr<const std::vector<uint8_t>> bytes;
  };
  struct Kept {
    uint64_t offset = 0;
    std::vector<uint8_t> bytes;
  };
  std::shared_ptr<const std::vector<uint8_t>> block(uint64_t number) const;
  // Fills `buf` from a kept answer holding all of it; false when none does.
  bool take_kept(uint64_t offset, std::span<uint8_t> buf) const;
  void cache(uint64_t number, std::shared_ptr<const std::vector<uint8_t>> bytes) const;

  std::unique_ptr<RemoteBlockFile> file_;
  const uint64_t size_;
  const std::optional<uint32_t> modified_;
  mutable std::mutex lock_;  // the cache, the counter and the agent; never held while reading
  mutable std::vector<Block> blocks_;
  mutable uint64_t block_reads_ = 0;
  mutable std::vector<Kept> kept_;
  std::shared_ptr<RemoteAgent> agent_;
};

}  // namespace large

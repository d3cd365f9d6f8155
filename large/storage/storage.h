// The byte sources of large documents: the interface every document source offers, the
// stamp a source gives of the file behind it, and the cached local file source. Knows
// nothing of pieces, edits or line indexes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <vector>

#include "base/fingerprint.h"
#include "large/io.h"

namespace large {

class RemoteAgent;

struct FileTime {
  int64_t seconds = 0;  // since the Unix epoch
  uint32_t nanos = 0;   // below 1,000,000,000
  bool operator==(const FileTime&) const = default;
};

struct FileIdentity {
  uint64_t inode = 0;
  uint64_t device = 0;
  bool operator==(const FileIdentity&) const = default;
};

// What a source says about the file behind it; written into the journal header.
struct SourceStamp {
  std::optional<FileIdentity> identity;
  std::optional<FileTime> modified;
  uint64_t size = 0;
  bool operator==(const SourceStamp&) const = default;
};

// `length` bytes from `offset`.
struct ByteRange {
  uint64_t offset = 0;
  uint64_t length = 0;
  bool operator==(const ByteRange&) const = default;
};

// The bytes of a large document, shared between threads by reference counting.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  [[nodiscard]] virtual uint64_t len() const = 0;
  [[nodiscard]] bool is_empty() const { return len() == 0; }
  // Places up to buf.size() bytes read at `offset`; may place fewer; 0 at or past the end.
  [[nodiscard]] virtual IoResult<uint64_t> read_at(uint64_t offset, std::span<uint8_t> buf) const = 0;
  [[nodiscard]] virtual IoResult<SourceStamp> stamp() const = 0;
  // The ranges about to be read, announced together, so that a source whose reads wait for
  // a disk or a server can fetch them side by side. Only a hint: reads answer the same
  // whether it was taken or not.
  virtual void will_read(std::span<const ByteRange> ranges) const { (void)ranges; }
  // Takes over a file this source was told to read from and removes it when no longer needed.
  virtual void adopt_file(const std::string& path) = 0;
  // Gives up a file taken over with adopt_file: it is no longer removed with the source
  // (an in-place save that could not put the old content back leaves it for the next open).
  virtual void disown_file(const std::string& path) { (void)path; }
  // From now on read from `path`, a byte-for-byte copy of the original.
  [[nodiscard]] virtual IoResult<void> move_reads(const std::string& path) = 0;
  // The agent of a file behind the remote agent; none for local sources.
  [[nodiscard]] virtual std::shared_ptr<RemoteAgent> remote_agent() const = 0;
};

// Reads until `buf` is full or the end of the source; a short count means the end.
IoResult<uint64_t> read_full(const ByteSource& source, uint64_t offset, std::span<uint8_t> buf);

// "this source cannot move its reads" (kind unsupported), for sources that cannot.
std::unexpected<IoError> cannot_move_reads();

// The status of an open descriptor as a stamp.
IoResult<SourceStamp> stamp_of_fd(int fd);

// A local file read with positional reads. Its length is fixed when it is opened; reads
// never go past it, and a file that turns out shorter than that is an error ("the
// original is shorter"), never a silently short read. Small reads go through a cache of
// sixteen 64 KiB blocks. For an in-place save the source can move its reads to a flushed
// copy of the file and then owns that copy: it stays on the process-wide list of artefacts
// in use (so no stale cleanup removes it) and is deleted when the source is released.
class FileByteSource final : public ByteSource {
 public:
  static constexpr uint64_t kBlockBytes = 65'536;
  static constexpr size_t kCachedBlocks = 16;
  static constexpr uint64_t kCachedReadMax = 4096;

  static IoResult<std::shared_ptr<FileByteSource>> open(const std::string& path);
  ~FileByteSource() override;
  FileByteSource(const FileByteSource&) = delete;
  FileByteSource& operator=(const FileByteSource&) = delete;

  [[nodiscard]] uint64_t len() const override { return len_; }
  [[nodiscard]] IoResult<uint64_t> read_at(uint64_t offset, std::span<uint8_t> buf) const override;
  // The status of the descriptor opened first, whatever the reads go to now.
  [[nodiscard]] IoResult<SourceStamp> stamp() const override;
  // Asks the system to start reading the ranges (WILLNEED), unless the last of them is in
  // memory already (then the file most likely is, and the asking costs more than it saves).
  void will_read(std::span<const ByteRange> ranges) const override;
  // The fingerprint of the file opened first, through its descriptor: the file the reads
  // see, even when the path has since been given to another.
  [[nodiscard]] IoResult<base::Fingerprint> fingerprint() const;
  void adopt_file(const std::string& path) override;
  void disown_file(const std::string& path) override;
  // "the copy is not the same size" (kind other) leaves the reads where they were.
  [[nodiscard]] IoResult<void> move_reads(const std::string& path) override;
  [[nodiscard]] std::shared_ptr<RemoteAgent> remote_agent() const override { return nullptr; }

  [[nodiscard]] const std::string& path() const { return path_; }
  // Start offsets of the cached blocks, most recently used first (for tests).
  [[nodiscard]] std::vector<uint64_t> cached_blocks() const;
  // Positional reads made on a descriptor so far (for tests).
  [[nodiscard]] uint64_t file_reads() const { return file_reads_.load(); }

 private:
  struct Block {
    uint64_t start = 0;
    std::vector<uint8_t> bytes;  // exactly min(64 KiB, len - start) bytes
  };
  FileByteSource(std::string path, UniqueFd fd, uint64_t len) : path_(std::move(path)), fd_(std::move(fd)), len_(len) {}
  // Exactly buf.size() bytes at `offset` (inside the length) from the copy or the original.
  IoResult<void> read_exact(uint64_t offset, std::span<uint8_t> buf) const;

  std::string path_;
  UniqueFd fd_;  // the original, read-only
  uint64_t len_;
  mutable std::mutex blocks_lock_;  // never held during a file read
  mutable std::vector<Block> blocks_;  // most recently used first, at most 16
  mutable std::shared_mutex copy_lock_;  // shared by reads, exclusive while moving them
  UniqueFd copy_fd_;                     // when open, reads go here
  std::mutex owned_lock_;
  std::vector<std::string> owned_files_;
  mutable std::atomic<uint64_t> file_reads_{0};
};

// The name the rest of the engine has used for the local file source.
using FileSource = FileByteSource;

}  // namespace large

// Helpers shared by the large-file engine's tests: private temporary folders, files made
// from bytes, an in-memory byte source, and a fully indexed document over either.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "large/edit/document.h"
#include "large/index/index.h"
#include "large/index/index_scan.h"
#include "large/session/session.h"
#include "large/storage/storage.h"

namespace large::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::string file(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

void write_file(const std::string& path, std::string_view bytes);
std::string read_file(const std::string& path);

std::span<const uint8_t> as_bytes(std::string_view s);

inline constexpr uint64_t MiB = 1'048'576;

// The line, `count` times over.
std::string repeat_lines(size_t count, std::string_view line);

// Bytes in memory seen as a source; it can be told to fail or to end early.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)), len_(bytes_.size()) {}
  [[nodiscard]] uint64_t len() const override { return len_; }
  [[nodiscard]] IoResult<uint64_t> read_at(uint64_t offset, std::span<uint8_t> buf) const override;
  [[nodiscard]] IoResult<SourceStamp> stamp() const override { return SourceStamp{{}, {}, len_}; }
  void adopt_file(const std::string&) override {}
  [[nodiscard]] IoResult<void> move_reads(const std::string&) override { return cannot_move_reads(); }
  [[nodiscard]] std::shared_ptr<RemoteAgent> remote_agent() const override { return nullptr; }

  // Reads from this offset on place nothing (the file shrank under us).
  void cut_at(uint64_t offset) { cut_ = offset; }
  // Reads that reach this offset fail with EIO.
  void fail_at(uint64_t offset) { fail_ = offset; }
  mutable std::atomic<uint64_t> reads{0};  // read by tests while searches run

 private:
  std::string bytes_;
  uint64_t len_;
  uint64_t cut_ = UINT64_MAX;
  uint64_t fail_ = UINT64_MAX;
};

// Bytes in memory behind a source a test changes one call of (a read that notes, holds or stops).
class OverMemory : public ByteSource {
 public:
  explicit OverMemory(std::string bytes) : mem_(std::move(bytes)) {}
  [[nodiscard]] uint64_t len() const override { return mem_.len(); }
  [[nodiscard]] IoResult<uint64_t> read_at(uint64_t offset, std::span<uint8_t> buf) const override {
    return mem_.read_at(offset, buf);
  }
  [[nodiscard]] IoResult<SourceStamp> stamp() const override { return mem_.stamp(); }
  void adopt_file(const std::string&) override {}
  [[nodiscard]] IoResult<void> move_reads(const std::string&) override { return cannot_move_reads(); }
  [[nodiscard]] std::shared_ptr<RemoteAgent> remote_agent() const override { return nullptr; }

 protected:
  MemorySource mem_;
};

// A complete line index of `source`, scanned block by block.
LineIndex index_of(const ByteSource& source, const IndexConfig& config = {});

// Original, complete index and lookup of a document, as an edit state needs them.
struct IndexedOriginal {
  std::shared_ptr<ByteSource> source;
  std::shared_ptr<SharedLineIndex> index;
  std::shared_ptr<LineLookup> lookup;
};
IndexedOriginal indexed(std::shared_ptr<ByteSource> source, const IndexConfig& config = {});
IndexedOriginal indexed_memory(std::string bytes, const IndexConfig& config = {});

// A session over a fully indexed source (the first text offset follows a UTF-8 byte-order
// mark), with no path or session root unless given.
struct SessionOptions {
  DocumentEncoding encoding = DocumentEncoding::Utf8;
  IndexConfig config = {};
  std::optional<std::string> path;
  std::optional<std::string> session_root;
};
std::shared_ptr<LargeSession> session_over(std::shared_ptr<ByteSource> source, const SessionOptions& options = {});
std::shared_ptr<LargeSession> session_over_text(std::string text, const SessionOptions& options = {});

// All bytes of a source.
std::string read_all(const ByteSource& source);

// Naive answers: the line of an offset and the start of a line, by counting.
uint64_t naive_line_of(std::string_view text, uint64_t offset);
std::optional<uint64_t> naive_line_start(std::string_view text, uint64_t line);

// A scan of `source` (of `size` bytes) into a fresh index, with no fingerprint and no cache.
ScanTask scan_task(std::string path, std::shared_ptr<const ByteSource> source, uint64_t size,
                   const IndexConfig& config = {},
                   std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false));

}  // namespace large::testing

#include "large/edit/edit_state.h"

namespace large::testing {

// An edit state over `original` with a fresh journal in `folder` (created), its added
// store over "added.bin" kept in memory only up to `budget` bytes.
EditState new_journaled_state(const IndexedOriginal& original, const std::string& folder,
                              const std::string& document_path, uint64_t budget,
                              FileOps& ops = system_file_ops());

}  // namespace large::testing

// Sparse line index of an original file: checkpoints every 1024 lines or 1 MiB, records of
// lines longer than 1 MiB, running figures, the lookups between lines and offsets, and the
// merging of index pieces built elsewhere. Knows nothing of sessions, edits or pieces.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "base/newlines.h"
#include "large/guarded.h"
#include "large/io.h"
#include "large/positions.h"
#include "large/storage/storage.h"

namespace large {

struct IndexConfig {
  uint64_t lines_per_checkpoint = 1024;
  uint64_t bytes_per_checkpoint = 1'048'576;
  uint64_t long_line_bytes = 1'048'576;
  uint64_t scan_block_bytes = 16'777'216;
  uint64_t lookup_block_bytes = 65'536;
};

struct Checkpoint {
  uint64_t line = 0;
  uint64_t offset = 0;  // where that line starts
  bool operator==(const Checkpoint&) const = default;
};

// A line longer than long_line_bytes: it occupies [start, end), end being its newline
// (or the end of the file for the last line).
struct LongLine {
  uint64_t line = 0;
  uint64_t start = 0;
  uint64_t end = 0;
  bool operator==(const LongLine&) const = default;
};

// A piece of an index built elsewhere (the remote agent): cumulative figures, new lists.
struct IndexPiece {
  std::vector<Checkpoint> checkpoints;
  std::vector<LongLine> long_lines;
  uint64_t lines = 0;
  uint64_t scanned = 0;
  uint64_t total = 0;
  uint64_t last_line_start = 0;
  uint64_t longest = 0;
  bool complete = false;
};

// The lines of one piece of a file as a helper thread finds them on its own, without
// knowing the lines before the piece: its newlines, the lines that lie wholly inside it
// (the longest, the long ones) and marked line starts (every 64 lines, or 4 KiB when lines
// are long), from which LineIndex::add_piece_lines places the checkpoints once the lines
// before are known. Built by add() over the piece's bytes in order.
struct PieceLines {
  uint64_t offset = 0;           // where the piece starts in the file
  uint64_t size = 0;             // bytes added so far
  uint64_t newlines = 0;
  uint64_t first = 0;            // offset of the first newline, once there is one
  uint64_t last_line_start = 0;  // just after the last newline, once there is one
  uint64_t longest = 0;          // longest line between two newlines of the piece
  std::vector<LongLine> long_lines;  // `line`: newlines of the piece before it
  std::vector<base::LineMark> samples;  // `line`: newlines of the piece up to this line start

  void reset(uint64_t piece_offset);
  void add(std::span<const uint8_t> bytes, const IndexConfig& config);

 private:
  uint64_t mark_due_line_ = 0;    // the next mark falls at this many newlines
  uint64_t mark_due_offset_ = 0;  // or at the first line start from here
  std::vector<Checkpoint> marks_;
  std::vector<base::LineMark> scratch_;
};

struct IndexCacheOrigin;

class LineIndex {
 public:
  // A new index over a file of `total` bytes: checkpoint (0, 0), complete when empty.
  // Zero checkpoint or block settings are a programming error and stop the process.
  explicit LineIndex(IndexConfig config = {}, uint64_t total = 0);

  std::vector<Checkpoint> checkpoints;  // strictly increasing; the first is (0, 0)
  std::vector<LongLine> long_lines;     // in file order
  IndexConfig config;
  uint64_t lines = 0;            // newlines seen so far
  uint64_t scanned = 0;          // bytes scanned from offset 0
  uint64_t total = 0;            // size of the file being indexed
  uint64_t last_line_start = 0;  // just after the last newline seen
  uint64_t longest = 0;          // longest line seen, without its newline
  bool complete = false;
  // Set on an index read back from a cache file. A file rewritten in place with its size,
  // identity and time kept passes the cache's checks, so a cached index answers no lookup
  // before it has checked the line breaks that answer stands on (the one before the
  // checkpoint it counts from, before the last line, around a long line); one that is not
  // there drops the cache file, rescans the file and answers from the new index (see
  // rebuilt()).
  std::shared_ptr<IndexCacheOrigin> cache_origin;

  // Records the lines of `block`, which begins at offset `scanned`.
  void scan_block_lines(std::span<const uint8_t> block);
  // The same for a block whose lines `piece` holds (built over exactly these bytes): the
  // same index as scan_block_lines gives, for a few short reads of `block` per checkpoint.
  void add_piece_lines(const PieceLines& piece, std::span<const uint8_t> block);
  // Measures the last line and marks the index complete; releases spare list capacity.
  void finish();

  // The line of byte `offset` of the original; none when the scan has not got there.
  // Reads at most about one checkpoint interval through `source`.
  [[nodiscard]] IoResult<std::optional<Line>> line_of_offset(const ByteSource& source, uint64_t offset) const;
  // Where line `line` starts; none when the index has not reached it.
  [[nodiscard]] IoResult<std::optional<uint64_t>> line_start_offset(const ByteSource& source, Line line) const;

  // Appends a piece that continues this index; "the index pieces do not follow each
  // other" (invalid data) leaves the index as it was.
  [[nodiscard]] IoResult<void> merge(const IndexPiece& piece);

  // 16 bytes per checkpoint slot plus 24 per long-line slot, by capacity.
  [[nodiscard]] uint64_t memory_bytes() const;

  // Checkpoint order and the figures' relations; answers a description of the first fault.
  [[nodiscard]] std::optional<std::string> check_invariants() const;

  // The index a lookup built after finding this cached one stale, once there is one.
  [[nodiscard]] std::shared_ptr<const LineIndex> rebuilt() const;

 private:
  void release_spare_capacity();
  static constexpr uint64_t kNoNewline = ~uint64_t{0};
  // The newline byte a line starting at `start` follows; none for the first line.
  static uint64_t break_before(uint64_t start) { return start == 0 ? kNoNewline : start - 1; }
  // Null when the index is no cached one or `source` holds a newline at each offset (those
  // that are kNoNewline skipped); otherwise the rebuilt index, built on first need.
  [[nodiscard]] IoResult<std::shared_ptr<const LineIndex>> verify_newlines(const ByteSource& source,
                                                                            std::initializer_list<uint64_t> at) const;
};

// Where a cached index came from, and the index that replaced it once it proved stale.
struct IndexCacheOrigin {
  std::filesystem::path file;  // the cache file, removed when the index proves stale
  std::mutex mutex;
  std::shared_ptr<const LineIndex> rebuilt;  // set once, under the mutex
};

// Scans the whole of `source` into a new complete index.
IoResult<LineIndex> scan_whole_source(const ByteSource& source, const IndexConfig& config);

using SharedLineIndex = RwGuarded<LineIndex>;

// Puts the index rebuilt after a stale cache in the stale one's place, so its figures (lines,
// longest line) are right too; does nothing while anyone holds the index.
void adopt_rebuilt_index(SharedLineIndex& index);

}  // namespace large

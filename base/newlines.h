// Fast newline (0x0A) counting and finding over byte spans, vectorised with the best
// instruction set the running processor has (chosen once at run time), with a portable
// fallback. Knows nothing of files, indexes or documents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace base {

// Number of 0x0A bytes in `bytes`.
uint64_t count_newlines(std::span<const uint8_t> bytes);

// Writes the index of every 0x0A byte of `bytes`, in order, to `out`, which must have room
// for bytes.size() entries; answers how many were written. `bytes` is at most 4 GiB.
size_t find_newlines(std::span<const uint8_t> bytes, uint32_t* out);

struct NthNewline {
  bool found = false;
  size_t index = 0;    // index of the n-th newline when found
  uint64_t count = 0;  // newlines in `bytes` when not found
};
// The n-th (1-based, n ≥ 1) newline of `bytes`.
NthNewline find_nth_newline(std::span<const uint8_t> bytes, uint64_t n);
// The same for a newline that is known to be near: no counting ahead, which costs more than
// it saves over the first few KiB.
NthNewline find_nth_newline_near(std::span<const uint8_t> bytes, uint64_t n);

// Running figures of a line scan, with the next checkpoint's due line and offset.
struct LineScanState {
  uint64_t lines = 0;            // newlines seen
  uint64_t last_line_start = 0;  // just after the last newline
  uint64_t longest = 0;          // longest line seen, without its newline
  uint64_t due_line = 0;         // a checkpoint is due once this many lines are seen ...
  uint64_t due_offset = 0;       // ... or at the first line start at or past this offset
};
struct LineScanLimits {
  uint64_t long_line_bytes = 0;
  uint64_t lines_per_checkpoint = 0;
  uint64_t bytes_per_checkpoint = 0;
};
struct LineMark {
  uint64_t line = 0;
  uint64_t offset = 0;
};
struct LongLineMark {
  uint64_t line = 0;
  uint64_t start = 0;
  uint64_t end = 0;
};
// Where a scan puts the checkpoints and long lines it finds; each list has room for at
// least kLineScanRoom entries (the scan stops once fewer than 256 are left).
inline constexpr size_t kLineScanRoom = 1024;
struct LineScanMarks {
  LineMark* checkpoints = nullptr;
  size_t checkpoint_room = 0;
  size_t checkpoints_used = 0;
  LongLineMark* long_lines = nullptr;
  size_t long_line_room = 0;
  size_t long_lines_used = 0;
};

// Advances `state` over whole 64-byte chunks of `bytes` (which begins at file offset `base`),
// newline by newline in effect: every newline counts, a line start where a checkpoint falls
// due becomes a checkpoint (and moves the due line and offset on), a line longer than
// long_line_bytes becomes a long-line mark. Answers the bytes consumed, a multiple of 64; it
// stops early when a list has less than kLineScanRoom entries of room left, and may stop
// early otherwise; the caller scans what is left of a block that is shorter than a chunk.
// Without vector support, or with a long-line limit below 64, it consumes 0.
size_t scan_lines_fast(std::span<const uint8_t> bytes, uint64_t base, LineScanState& state,
                       const LineScanLimits& limits, LineScanMarks& marks);

// Newlines marked so that any other can be found from a mark with a short walk: the one that
// brings the count to a multiple of 64, and else the last of a chunk that ends 4096 bytes or
// more after the last mark. A mark is (newlines up to and including it, the offset just
// after it).
struct NewlineMarkState {
  uint64_t lines = 0;      // newlines counted so far
  uint64_t last_mark = 0;  // offset of the last mark (or where counting began)
};
inline constexpr uint64_t kMarkEveryLines = 64;
inline constexpr uint64_t kMarkEveryBytes = 4096;
// Marks the newlines of `bytes` (at file offset `base`) into `out`, which has room for
// bytes.size() / 64 + 1 marks; answers how many it wrote.
size_t mark_newlines(std::span<const uint8_t> bytes, uint64_t base, NewlineMarkState& state, LineMark* out);

// One implementation of the two kernels; tests compare them with each other.
struct NewlineKernel {
  const char* name;
  bool (*supported)();
  uint64_t (*count)(std::span<const uint8_t>);
  size_t (*find)(std::span<const uint8_t>, uint32_t*);
  size_t (*scan)(std::span<const uint8_t>, uint64_t, LineScanState&, const LineScanLimits&, LineScanMarks&);
  NthNewline (*nth)(std::span<const uint8_t>, uint64_t);
  size_t (*mark)(std::span<const uint8_t>, uint64_t, NewlineMarkState&, LineMark*);
};
std::span<const NewlineKernel> newline_kernels();
// The kernel that count_newlines and find_newlines use on this processor.
const NewlineKernel& active_newline_kernel();

}  // namespace base

// Fast newline (0x0A) counting and finding over byte spans, vectorised with the best
// instruction set the running processor has (chosen once at run time), with a portable
// fallback. Knows nothing of files, indexes or documents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace large {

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

// Running figures of a line scan, and when it must stop for exact per-newline work.
struct LineScanState {
  uint64_t lines = 0;            // newlines seen
  uint64_t last_line_start = 0;  // just after the last newline
  uint64_t longest = 0;          // longest line seen, without its newline
};
struct LineScanLimits {
  uint64_t due_line = 0;    // a checkpoint is due once this many lines are seen ...
  uint64_t due_offset = 0;  // ... or at the first line start at or past this offset
  uint64_t long_line_bytes = 0;
};

// Advances `state` over whole 64-byte chunks of `bytes` (which begins at file offset
// `base`) while nothing but counting is needed: it stops before the first chunk in which a
// checkpoint falls due, a line longer than long_line_bytes ends, or a line longer than the
// longest so far lies inside the chunk. Answers the bytes consumed (a multiple of 64); the
// caller handles the next chunk newline by newline. Without vector support it consumes 0.
size_t scan_lines_fast(std::span<const uint8_t> bytes, uint64_t base, LineScanState& state,
                       const LineScanLimits& limits);

// One implementation of the two kernels; tests compare them with each other.
struct NewlineKernel {
  const char* name;
  bool (*supported)();
  uint64_t (*count)(std::span<const uint8_t>);
  size_t (*find)(std::span<const uint8_t>, uint32_t*);
  size_t (*scan)(std::span<const uint8_t>, uint64_t, LineScanState&, const LineScanLimits&);
};
std::span<const NewlineKernel> newline_kernels();
// The kernel that count_newlines and find_newlines use on this processor.
const NewlineKernel& active_newline_kernel();

}  // namespace large

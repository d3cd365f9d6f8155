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

// One implementation of the two kernels; tests compare them with each other.
struct NewlineKernel {
  const char* name;
  bool (*supported)();
  uint64_t (*count)(std::span<const uint8_t>);
  size_t (*find)(std::span<const uint8_t>, uint32_t*);
};
std::span<const NewlineKernel> newline_kernels();
// The kernel that count_newlines and find_newlines use on this processor.
const NewlineKernel& active_newline_kernel();

}  // namespace large

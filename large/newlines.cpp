/*
 * Finds and counts newlines, and advances a running line state (line count, start of the open
 * line, longest line) over 64-byte chunks. Calls go to one kernel, the first in a table that the
 * processor supports, chosen on first use and then kept. In counting and finding, a vector kernel
 * passes its tail to the next narrower one. Line scanning leaves the tail to the caller and also
 * stops at a chunk that needs exact work, so the caller must go on from the returned byte count.
 */
#include "large/newlines.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KIV_LARGE_X86 1
#endif

namespace large {
namespace {

bool always() { return true; }

uint64_t count_scalar(std::span<const uint8_t> b) {
  uint64_t n = 0;
  for (uint8_t c : b) n += (c == '\n');
  return n;
}

// Offsets are relative to the start of b and ascending. The caller provides room for one entry per
// newline, as k is not checked against a size, and 32-bit entries hold only offsets below 4 GiB.
size_t find_scalar(std::span<const uint8_t> b, uint32_t* out) {
  size_t k = 0;
  const uint8_t* p = b.data();
  const uint8_t* end = p + b.size();
  while (p < end) {
    auto* hit = static_cast<const uint8_t*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    if (!hit) break;
    out[k++] = static_cast<uint32_t>(hit - b.data());
    p = hit + 1;
  }
  return k;
}

// Takes no bytes and leaves the state alone, so the whole input is left to the caller.
size_t scan_scalar(std::span<const uint8_t>, uint64_t, LineScanState&, const LineScanLimits&) { return 0; }

// One 64-byte chunk with newline mask m at file offset base. Answers false, leaving the
// state alone, when the chunk needs exact per-newline work. Branch-free on the common path:
// whether a chunk holds a newline is as good as random in text.
[[gnu::always_inline]] inline bool scan_chunk(uint64_t m, uint64_t base, LineScanState& st,
                                              const LineScanLimits& lim) {
  const uint64_t count = static_cast<uint64_t>(__builtin_popcountll(m));
  const bool any = count != 0;
  // The added top bit keeps ctz defined for an empty mask, as the added low bit does for clz
  // below. With newlines at bits 5 and 20, first is base + 5 and next_start is base + 64 - 43 =
  // base + 21, the byte after the last newline.
  const uint64_t first = base + static_cast<uint64_t>(__builtin_ctzll(m | (uint64_t{1} << 63)));
  const uint64_t next_start = base + 64 - static_cast<uint64_t>(__builtin_clzll(m | 1));
  const uint64_t first_len = first - st.last_line_start;
  bool exact = any & ((st.lines + count >= lim.due_line) | (next_start >= lim.due_offset) |
                      (first_len > lim.long_line_bytes));
  // Rare on real text (only while every line so far is short), so tested first.
  if (__builtin_expect(st.longest < 62 || lim.long_line_bytes < 62, 0) && count >= 2) {
    // Is there a run of more than `longest` zero bits between two newlines of the chunk?
    const int lo = __builtin_ctzll(m), hi = 63 - __builtin_clzll(m);
    // For newlines at 5 and 20 this keeps bits 6 to 19, 14 ones shifted up by 6. Adjacent newlines
    // are handled apart, since they would need an undefined shift by 64.
    uint64_t run = ~m & ((hi - lo > 1) ? (((~uint64_t{0}) >> (64 - (hi - lo - 1))) << (lo + 1)) : 0);
    // After each pass a bit survives only if it starts a run of at least len set bits. With
    // longest 10, len goes 1, 2, 4, 8, 11, so the 14-byte line above survives and the chunk needs
    // exact work.
    for (uint64_t len = 1; len < st.longest + 1 && run;) {
      const uint64_t step = std::min(len, st.longest + 1 - len);
      run &= run >> step;
      len += step;
    }
    exact = exact || run != 0 || lim.long_line_bytes < 62;
  }
  if (__builtin_expect(exact, 0)) return false;
  const uint64_t keep = uint64_t{0} - static_cast<uint64_t>(any);  // all ones when the chunk has a newline
  // Without a newline first_len means nothing, and the mask turns it into 0. Lines further inside
  // the chunk were ruled out as longer above.
  st.longest = std::max(st.longest, first_len & keep);
  st.lines += count;
  st.last_line_start = (next_start & keep) | (st.last_line_start & ~keep);
  return true;
}

#ifdef KIV_LARGE_X86

uint64_t count_sse2(std::span<const uint8_t> b) {
  const uint8_t* p = b.data();
  const size_t n = b.size();
  const __m128i nl = _mm_set1_epi8('\n');
  uint64_t total = 0;
  size_t i = 0;
  while (n - i >= 16) {
    // Byte lanes count up to 255 before they are summed.
    size_t rounds = std::min<size_t>((n - i) / 16, 255);
    __m128i acc = _mm_setzero_si128();
    for (size_t r = 0; r < rounds; ++r, i += 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      // A match is 0xFF, that is -1, so subtracting it adds one to the lane.
      acc = _mm_sub_epi8(acc, _mm_cmpeq_epi8(v, nl));
    }
    __m128i sad = _mm_sad_epu8(acc, _mm_setzero_si128());
    total += static_cast<uint64_t>(_mm_cvtsi128_si64(sad)) +
             static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sad, sad)));
  }
  return total + count_scalar(b.subspan(i));
}

size_t find_sse2(std::span<const uint8_t> b, uint32_t* out) {
  const uint8_t* p = b.data();
  const size_t n = b.size();
  const __m128i nl = _mm_set1_epi8('\n');
  size_t k = 0;
  size_t i = 0;
  for (; n - i >= 32; i += 32) {
    uint32_t lo = static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), nl)));
    uint32_t hi = static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16)), nl)));
    uint32_t m = lo | (hi << 16);
    while (m) {
      out[k++] = static_cast<uint32_t>(i) + static_cast<uint32_t>(__builtin_ctz(m));
      m &= m - 1;
    }
  }
  // The tail's offsets count from i, so they are moved to the start of b afterwards.
  size_t rest = find_scalar(b.subspan(i), out + k);
  for (size_t j = 0; j < rest; ++j) out[k + j] += static_cast<uint32_t>(i);
  return k + rest;
}

// Returns the bytes taken, a multiple of 64, and st then covers exactly those. It ends before the
// first chunk that scan_chunk refuses, or when fewer than 64 bytes remain.
__attribute__((target("popcnt"))) size_t scan_sse2(std::span<const uint8_t> b, uint64_t base, LineScanState& st,
                                                  const LineScanLimits& lim) {
  const __m128i nl = _mm_set1_epi8('\n');
  const uint8_t* p = b.data();
  LineScanState local = st;  // kept in registers: the bytes may alias anything
  size_t i = 0;
  for (; b.size() - i >= 64; i += 64) {
    const auto* v = reinterpret_cast<const __m128i*>(p + i);
    uint64_t m = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(v), nl))) |
                 (static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(v + 1), nl)))) << 16) |
                 (static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(v + 2), nl)))) << 32) |
                 (static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(v + 3), nl)))) << 48);
    if (!scan_chunk(m, base + i, local, lim)) break;
  }
  st = local;
  return i;
}

// The scan is compiled with popcnt, which SSE2 does not imply, so the whole sse2 kernel depends on
// it.
bool has_popcnt() { return __builtin_cpu_supports("popcnt"); }
bool has_avx2() { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt"); }

__attribute__((target("avx2"))) uint64_t count_avx2(std::span<const uint8_t> b) {
  const uint8_t* p = b.data();
  const size_t n = b.size();
  const __m256i nl = _mm256_set1_epi8('\n');
  uint64_t total = 0;
  size_t i = 0;
  while (n - i >= 128) {
    // Four compares a round add at most 4 to a byte lane: 63 rounds stay below 256.
    size_t rounds = std::min<size_t>((n - i) / 128, 63);
    __m256i acc = _mm256_setzero_si256();
    for (size_t r = 0; r < rounds; ++r, i += 128) {
      const auto* v = reinterpret_cast<const __m256i*>(p + i);
      __m256i a = _mm256_cmpeq_epi8(_mm256_loadu_si256(v), nl);
      __m256i c = _mm256_cmpeq_epi8(_mm256_loadu_si256(v + 1), nl);
      __m256i d = _mm256_cmpeq_epi8(_mm256_loadu_si256(v + 2), nl);
      __m256i e = _mm256_cmpeq_epi8(_mm256_loadu_si256(v + 3), nl);
      acc = _mm256_sub_epi8(acc, _mm256_add_epi8(_mm256_add_epi8(a, c), _mm256_add_epi8(d, e)));
    }
    __m256i sad = _mm256_sad_epu8(acc, _mm256_setzero_si256());
    total += static_cast<uint64_t>(_mm256_extract_epi64(sad, 0)) + static_cast<uint64_t>(_mm256_extract_epi64(sad, 1)) +
             static_cast<uint64_t>(_mm256_extract_epi64(sad, 2)) + static_cast<uint64_t>(_mm256_extract_epi64(sad, 3));
  }
  return total + count_sse2(b.subspan(i));
}

__attribute__((target("avx2,bmi"))) size_t find_avx2(std::span<const uint8_t> b, uint32_t* out) {
  const uint8_t* p = b.data();
  const size_t n = b.size();
  const __m256i nl = _mm256_set1_epi8('\n');
  size_t k = 0;
  size_t i = 0;
  for (; n - i >= 64; i += 64) {
    uint64_t lo = static_cast<uint32_t>(_mm256_movemask_epi8(
        _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)), nl)));
    uint64_t hi = static_cast<uint32_t>(_mm256_movemask_epi8(
        _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32)), nl)));
    uint64_t m = lo | (hi << 32);
    while (m) {
      out[k++] = static_cast<uint32_t>(i) + static_cast<uint32_t>(__builtin_ctzll(m));
      m &= m - 1;
    }
  }
  size_t rest = find_sse2(b.subspan(i), out + k);
  for (size_t j = 0; j < rest; ++j) out[k + j] += static_cast<uint32_t>(i);
  return k + rest;
}

__attribute__((target("avx2,popcnt,bmi,lzcnt"))) size_t scan_avx2(std::span<const uint8_t> b, uint64_t base,
                                                                   LineScanState& st, const LineScanLimits& limits) {
  const __m256i nl = _mm256_set1_epi8('\n');
  const uint8_t* p = b.data();
  LineScanState local = st;  // kept in registers: the bytes may alias anything
  const LineScanLimits lim = limits;
  size_t i = 0;
  auto mask_at = [p, nl](size_t at) __attribute__((target("avx2"))) {
    const auto* v = reinterpret_cast<const __m256i*>(p + at);
    uint64_t lo = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_loadu_si256(v), nl)));
    uint64_t hi = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_loadu_si256(v + 1), nl)));
    return lo | (hi << 32);
  };
  // Lines that lie wholly inside a span of S bytes are at most S - 2 long: once the
  // longest line (and the long-line limit) is past that, only the first and the last
  // newline of each span matter, and the rest is counting.
  auto span_for = [](uint64_t longest, uint64_t long_line) {
    // With longest 300 and a larger limit the span doubles to 128 (126 <= 300) and 256 (254 <=
    // 300), then stops, as 510 is past 300. Even 4096 bytes make only 128 compares per byte lane,
    // so the count below cannot overflow.
    size_t span = 64;
    while (span < 4096 && span * 2 - 2 <= longest && span * 2 - 2 <= long_line) span *= 2;
    return span;
  };
  size_t span = span_for(local.longest, lim.long_line_bytes);
  while (span >= 128 && b.size() - i >= span) {
    const uint8_t* q = p + i;
    __m256i acc = _mm256_setzero_si256();
    for (size_t o = 0; o < span; o += 32)
      acc = _mm256_sub_epi8(acc, _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + o)), nl));
    const __m256i sad = _mm256_sad_epu8(acc, _mm256_setzero_si256());
    const uint64_t count = static_cast<uint64_t>(_mm256_extract_epi64(sad, 0) + _mm256_extract_epi64(sad, 1) +
                                                 _mm256_extract_epi64(sad, 2) + _mm256_extract_epi64(sad, 3));
    // The open line runs on through this span; its start stays in the state, so its full length is
    // measured when its newline turns up.
    if (count == 0) {
      i += span;
      continue;
    }
    // With count above zero, both searches are sure to end within the span.
    size_t first = 0;
    for (;; first += 64)
      if (uint64_t m = mask_at(i + first)) {
        first += static_cast<size_t>(__builtin_ctzll(m));
        break;
      }
    // Ends one past the last newline: if that is at 200 in a 256-byte span, the chunk at 192 has
    // bit 8 as its highest, clz is 55 and next is 201.
    size_t next = span;
    for (;; next -= 64)
      if (uint64_t m = mask_at(i + next - 64)) {
        next -= static_cast<size_t>(__builtin_clzll(m));
        break;
      }
    const uint64_t first_len = base + i + first - local.last_line_start;
    const uint64_t next_start = base + i + next;
    if (__builtin_expect((local.lines + count >= lim.due_line) | (next_start >= lim.due_offset) |
                             (first_len > lim.long_line_bytes),
                         0)) {
      // A checkpoint or a long line falls in this span: go chunk by chunk up to it.
      for (size_t end = i + span; i < end; i += 64) {
        // The chunks before the refused one are already in local, so st and i agree on where the
        // exact work starts.
        if (!scan_chunk(mask_at(i), base + i, local, lim)) {
          st = local;
          return i;
        }
      }
    } else {
      local.longest = std::max(local.longest, first_len);
      local.lines += count;
      local.last_line_start = next_start;
      i += span;
    }
    span = span_for(local.longest, lim.long_line_bytes);
  }
  // Also takes what is left when it is shorter than the span. A call that starts with longest
  // below 126 runs wholly in this loop, as the span is not computed again here.
  for (; b.size() - i >= 64; i += 64) {
    if (!scan_chunk(mask_at(i), base + i, local, lim)) break;
  }
  st = local;
  return i;
}

// The order is the preference. The scalar entry comes last and is supported everywhere, so the
// selection finds a match.
constexpr std::array<NewlineKernel, 3> kKernels{{
    {"avx2", has_avx2, count_avx2, find_avx2, scan_avx2},
    {"sse2", has_popcnt, count_sse2, find_sse2, scan_sse2},
    {"scalar", always, count_scalar, find_scalar, scan_scalar},
}};

#else

constexpr std::array<NewlineKernel, 1> kKernels{{{"scalar", always, count_scalar, find_scalar, scan_scalar}}};

#endif

const NewlineKernel& select_kernel() {
  for (const auto& k : kKernels)
    if (k.supported()) return k;
  return kKernels.back();
}

}  // namespace

std::span<const NewlineKernel> newline_kernels() { return kKernels; }

// A local static is initialised once, even when threads race to it, and the reference into the
// constant table stays valid.
const NewlineKernel& active_newline_kernel() {
  static const NewlineKernel& chosen = select_kernel();
  return chosen;
}

uint64_t count_newlines(std::span<const uint8_t> bytes) { return active_newline_kernel().count(bytes); }

size_t find_newlines(std::span<const uint8_t> bytes, uint32_t* out) { return active_newline_kernel().find(bytes, out); }

// base is the file offset of the first byte, and state.last_line_start must not lie past it, as
// line lengths are unsigned differences. The result can be 0 for long input, when the first chunk
// already needs exact work.
size_t scan_lines_fast(std::span<const uint8_t> bytes, uint64_t base, LineScanState& state,
                       const LineScanLimits& limits) {
  return active_newline_kernel().scan(bytes, base, state, limits);
}

// n counts from 1. For n = 5 with 3 newlines in the first chunk and 4 in the second, the first is
// skipped with seen = 3, and the second hit in the next gives the position. With fewer than n
// newlines, the result carries the number seen instead, so a caller can subtract it and search on
// in further bytes.
NthNewline find_nth_newline(std::span<const uint8_t> bytes, uint64_t n) {
  // Count whole chunks quickly; look for the exact byte only in the chunk that holds it.
  constexpr size_t kChunk = 4096;
  uint64_t seen = 0;
  for (size_t pos = 0; pos < bytes.size(); pos += kChunk) {
    auto chunk = bytes.subspan(pos, std::min(kChunk, bytes.size() - pos));
    uint64_t c = count_newlines(chunk);
    if (seen + c < n) {
      seen += c;
      continue;
    }
    const uint8_t* p = chunk.data();
    const uint8_t* end = p + chunk.size();
    while (p < end) {
      auto* hit = static_cast<const uint8_t*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      if (++seen == n) return {true, pos + static_cast<size_t>(hit - chunk.data()), 0};
      p = hit + 1;
    }
  }
  return {false, 0, seen};
}

}  // namespace large

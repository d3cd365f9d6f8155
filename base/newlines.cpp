/*
 * Counts, finds and marks newline bytes in a buffer, using vector instructions where the processor
 * has them. Each instruction set fills one row of a kernel table, and the public functions at the
 * end forward to the row picked once per process. Most kernels turn 64 bytes into a 64-bit mask,
 * bit k standing for byte k, and hand it to templates shared by all rows, so the rows differ
 * mainly in how the mask is made. Bytes left over after the last whole block go to a narrower
 * kernel or a byte loop. Marking and scanning carry their state from call to call through a struct
 * the caller owns.
 */
#include "base/newlines.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KIV_LARGE_X86 1
#endif

namespace base {
namespace {

// The support check of the scalar row, which makes the search for a kernel end with a match on any
// processor.
bool always() { return true; }

uint64_t count_scalar(std::span<const uint8_t> b) {
  uint64_t n = 0;
  for (uint8_t c : b) n += (c == '\n');
  return n;
}

// Writes offsets from the start of `b` in rising order. `out` needs room for one entry per
// newline, and offsets are kept in 32 bits, which bounds the buffer at 4 GiB.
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

// Does no work on any input: it returns 0 and leaves the state and the marks as they were.
size_t scan_scalar(std::span<const uint8_t>, uint64_t, LineScanState&, const LineScanLimits&, LineScanMarks&) {
  return 0;
}

// The n-th newline from the start, 64 bytes at a time through `mask_at`: no call per newline.
template <typename MaskAt>
[[gnu::always_inline]] inline NthNewline nth_by_masks(MaskAt mask_at, std::span<const uint8_t> b, uint64_t n) {
  // `n` counts from 1. `seen` holds the newlines in the chunks already passed, so the wanted one
  // is number `n - seen` of the current chunk.
  uint64_t seen = 0;
  size_t i = 0;
  for (; b.size() - i >= 64; i += 64) {
    uint64_t m = mask_at(b.data() + i);
    const auto here = static_cast<uint64_t>(__builtin_popcountll(m));
    if (seen + here < n) {
      seen += here;
      continue;
    }
    // Each round clears the lowest set bit. With 5 seen, n = 7 and three bits in `m`, k starts at
    // 2, one bit is cleared, and the lowest bit left is the 7th newline. The test above ensures
    // `m` holds enough bits, so the count of trailing zeros gets a nonzero value.
    for (uint64_t k = n - seen; k > 1; --k) m &= m - 1;
    return {true, i + static_cast<size_t>(__builtin_ctzll(m)), 0};
  }
  for (; i < b.size(); ++i)
    if (b[i] == '\n' && ++seen == n) return {true, i, 0};
  // Not found: the third field gives the newlines in the whole buffer, which lets a caller go on
  // in the next buffer with `n` reduced by it.
  return {false, 0, seen};
}

// The k-th (0-based) set bit of m, which has more than k.
[[gnu::always_inline]] inline uint64_t select_bit(uint64_t m, uint64_t k) {
  // For m = 0b10110 and k = 1, one round leaves 0b10100 and the result is bit 2.
  for (; k > 0; --k) m &= m - 1;
  return static_cast<uint64_t>(__builtin_ctzll(m));
}

// The marks of mark_newlines, 64 bytes at a time through `mask_at`; the end shorter than a
// chunk byte by byte into a mask of its own.
template <typename MaskAt, typename Select>
[[gnu::always_inline]] inline size_t marks_by_masks(MaskAt mask_at, Select select, std::span<const uint8_t> b,
                                                     uint64_t base, NewlineMarkState& st, LineMark* out) {
  uint64_t lines = st.lines, last = st.last_mark;
  size_t used = 0;
  // Writes at most one mark per chunk, so `out` needs no more than one entry for each 64 bytes
  // begun. `at` is the chunk's absolute offset; `width` is below 64 only for the tail.
  auto chunk = [&](uint64_t m, uint64_t at, uint64_t width) {
    const auto c = static_cast<uint64_t>(__builtin_popcountll(m));
    // Lines left until the next multiple of the interval, from 1 up to the full interval. With an
    // interval of 100 and 250 lines so far it is 50. The interval must be at least 64, or one
    // chunk could cross two multiples and the second would get no mark.
    const uint64_t to_next = kMarkEveryLines - lines % kMarkEveryLines;
    if (c >= to_next) {
      // A mark pairs a number of newlines with the offset just after the last of them, which is
      // where the next line starts. `select` counts from 0, hence the `- 1`.
      last = at + select(m, to_next - 1) + 1;
      out[used++] = {lines + to_next, last};
    } else if (m != 0 && at + width - last >= kMarkEveryBytes) {
      // The byte rule marks after the chunk's last newline. If the highest set bit is 9, there are
      // 54 leading zeros and 64 - 54 gives 10, one past it. The 64 is the mask's size and holds
      // for a short tail too. A chunk without a newline gets no mark, so a very long line puts the
      // mark off until the line ends.
      last = at + 64 - static_cast<uint64_t>(__builtin_clzll(m));
      out[used++] = {lines + c, last};
    }
    lines += c;
  };
  size_t i = 0;
  for (; b.size() - i >= 64; i += 64) chunk(mask_at(b.data() + i), base + i, 64);
  if (i < b.size()) {
    // Bits past the end of the buffer stay zero, so the tail runs through the same rules. The byte
    // rule measures from chunk ends, so cutting the input at other places than multiples of 64 can
    // move its marks.
    uint64_t m = 0;
    for (size_t k = i; k < b.size(); ++k) m |= static_cast<uint64_t>(b[k] == '\n') << (k - i);
    chunk(m, base + i, b.size() - i);
  }
  // Written back once at the end; the next call continues from here if its `base` is advanced by
  // the bytes given to this one.
  st.lines = lines;
  st.last_mark = last;
  return used;
}

size_t mark_scalar(std::span<const uint8_t> b, uint64_t base, NewlineMarkState& st, LineMark* out) {
  return marks_by_masks(
      [](const uint8_t* p) {
        // Builds the same mask as the vector kernels, one byte per bit, so the marks come out the
        // same on each row.
        uint64_t m = 0;
        for (int k = 0; k < 64; ++k) m |= static_cast<uint64_t>(p[k] == '\n') << k;
        return m;
      },
      select_bit, b, base, st, out);
}

NthNewline nth_scalar(std::span<const uint8_t> b, uint64_t n) {
  uint64_t seen = 0;
  for (size_t i = 0; i < b.size(); ++i)
    if (b[i] == '\n' && ++seen == n) return {true, i, 0};
  return {false, 0, seen};
}

// The chunk loops, once for processors without AVX2 and once with AVX2, BMI and LZCNT.
#define KIV_TZ64(x) (static_cast<uint64_t>(__builtin_ctzll((x) | (uint64_t{1} << 63))) + ((x) == 0))
// The builtin is undefined for zero. Setting bit 0 avoids that and leaves the highest set bit of a
// nonzero x where it was; for zero it gives 63, and the added 1 makes 64.
#define KIV_LZ64(x) (static_cast<uint64_t>(__builtin_clzll((x) | 1)) + ((x) == 0))
namespace line_scan_plain {
#include "base/line_scan.inc"
}  // namespace line_scan_plain
#undef KIV_TZ64
#undef KIV_LZ64
#ifdef KIV_LARGE_X86
#pragma GCC push_options
#pragma GCC target("avx2,popcnt,bmi,bmi2,lzcnt")
// The instruction itself answers 64 for zero, matching the plain macro, so no guard is needed.
#define KIV_TZ64(x) _tzcnt_u64(x)
#define KIV_LZ64(x) _lzcnt_u64(x)
// Stays defined for both vector copies of the loops and is removed after the second. Each copy
// sits in its own namespace, as the same names are compiled under different targets.
#define KIV_VECTOR_RUNS 1
namespace line_scan_avx2 {
#include "base/line_scan.inc"
}  // namespace line_scan_avx2
#pragma GCC pop_options
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl,avx512cd,avx512vpopcntdq,avx2,popcnt,bmi,bmi2,lzcnt")
// Set for the AVX-512 copy alone.
#define KIV_VECTOR_FIGURES 1
namespace line_scan_avx512 {
#include "base/line_scan.inc"
}  // namespace line_scan_avx512
#undef KIV_VECTOR_FIGURES
#pragma GCC pop_options
#undef KIV_VECTOR_RUNS
#undef KIV_TZ64
#undef KIV_LZ64
#endif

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
      // An equal byte compares to 0xFF, which is -1, so subtracting it adds 1 to that lane.
      acc = _mm_sub_epi8(acc, _mm_cmpeq_epi8(v, nl));
    }
    // Sums the byte lanes into two 64-bit halves, which are then added; this must happen before a
    // lane can pass 255.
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
    // Takes the lowest bit first, which keeps the offsets rising. At i = 32, a mask of 0b1010
    // gives 33 and 35.
    while (m) {
      out[k++] = static_cast<uint32_t>(i) + static_cast<uint32_t>(__builtin_ctz(m));
      m &= m - 1;
    }
  }
  size_t rest = find_scalar(b.subspan(i), out + k);
  // The scalar search counted from the start of the tail, so its offsets are moved by `i`.
  for (size_t j = 0; j < rest; ++j) out[k + j] += static_cast<uint32_t>(i);
  return k + rest;
}

__attribute__((target("popcnt"))) size_t scan_sse2(std::span<const uint8_t> b, uint64_t base, LineScanState& st,
                                                  const LineScanLimits& lim, LineScanMarks& out) {
  const __m128i nl = _mm_set1_epi8('\n');
  const uint8_t* p = b.data();
  // Takes an offset into the buffer, unlike the mask functions for nth and mark, which take a
  // pointer.
  auto mask_at = [p, nl](size_t at) {
    const auto* v = reinterpret_cast<const __m128i*>(p + at);
    auto part = [&](int k) {
      return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(v + k), nl))));
    };
    // Byte 35 is bit 3 of part 2 and lands on bit 32 + 3.
    return part(0) | (part(1) << 16) | (part(2) << 32) | (part(3) << 48);
  };
  return line_scan_plain::scan_any(mask_at, b.size(), base, st, lim, out);
}

// The shared template is forced inline, so its bit count is compiled for the target named here.
__attribute__((target("popcnt"))) NthNewline nth_sse2(std::span<const uint8_t> b, uint64_t n) {
  const __m128i nl = _mm_set1_epi8('\n');
  return nth_by_masks(
      [nl](const uint8_t* p) {
        const auto* v = reinterpret_cast<const __m128i*>(p);
        auto part = [&](int k) {
          return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(v + k), nl))));
        };
        return part(0) | (part(1) << 16) | (part(2) << 32) | (part(3) << 48);
      },
      b, n);
}

__attribute__((target("popcnt"))) size_t mark_sse2(std::span<const uint8_t> b, uint64_t base, NewlineMarkState& st,
                                                  LineMark* out) {
  const __m128i nl = _mm_set1_epi8('\n');
  return marks_by_masks(
      [nl](const uint8_t* p) {
        const auto* v = reinterpret_cast<const __m128i*>(p);
        auto part = [&](int k) {
          return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(v + k), nl))));
        };
        return part(0) | (part(1) << 16) | (part(2) << 32) | (part(3) << 48);
      },
      select_bit, b, base, st, out);
}

// The sse2 row's scan, nth and mark are built with popcnt; a processor without it falls to the
// scalar row.
bool has_popcnt() { return __builtin_cpu_supports("popcnt"); }
// Must cover each feature the avx2 row is built with, or the row could be picked where its
// instructions are missing. The lzcnt feature is asked for as `abm`.
bool has_avx2() {
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("abm");
}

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
      // The four compares add up to between 0 and -4 in each lane, so 63 rounds reach 252 at most.
      acc = _mm256_sub_epi8(acc, _mm256_add_epi8(_mm256_add_epi8(a, c), _mm256_add_epi8(d, e)));
    }
    __m256i sad = _mm256_sad_epu8(acc, _mm256_setzero_si256());
    total += static_cast<uint64_t>(_mm256_extract_epi64(sad, 0)) + static_cast<uint64_t>(_mm256_extract_epi64(sad, 1)) +
             static_cast<uint64_t>(_mm256_extract_epi64(sad, 2)) + static_cast<uint64_t>(_mm256_extract_epi64(sad, 3));
  }
  // Fewer than 128 bytes remain; the SSE2 count takes them and passes its own last bytes to the
  // scalar one.
  return total + count_sse2(b.subspan(i));
}

__attribute__((target("avx2,bmi"))) size_t find_avx2(std::span<const uint8_t> b, uint32_t* out) {
  const uint8_t* p = b.data();
  const size_t n = b.size();
  const __m256i nl = _mm256_set1_epi8('\n');
  size_t k = 0;
  size_t i = 0;
  for (; n - i >= 64; i += 64) {
    // The move mask is a signed int, negative when byte 31 matches. Going through uint32_t keeps
    // the sign from filling the upper 32 bits, which belong to the other half.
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
  // Offsets are moved once per level. In 110 bytes, a newline at 100 is found at 4 by the scalar
  // search, becomes 36 in the SSE2 one and 100 here.
  for (size_t j = 0; j < rest; ++j) out[k + j] += static_cast<uint32_t>(i);
  return k + rest;
}

__attribute__((target("avx2,popcnt,bmi,bmi2,lzcnt"))) size_t scan_avx2(std::span<const uint8_t> b, uint64_t base,
                                                                   LineScanState& st, const LineScanLimits& lim,
                                                                   LineScanMarks& out) {
  const __m256i nl = _mm256_set1_epi8('\n');
  const uint8_t* p = b.data();
  // A lambda is a function of its own and does not take over the target of the function around it,
  // so the attribute is repeated for the intrinsics.
  auto mask_at = [p, nl](size_t at) __attribute__((target("avx2"))) {
    const auto* v = reinterpret_cast<const __m256i*>(p + at);
    const uint64_t lo = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_loadu_si256(v), nl)));
    const uint64_t hi = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_loadu_si256(v + 1), nl)));
    return lo | (hi << 32);
  };
  return line_scan_avx2::scan_any(mask_at, b.size(), base, st, lim, out);
}

__attribute__((target("avx2,popcnt,bmi"))) NthNewline nth_avx2(std::span<const uint8_t> b, uint64_t n) {
  const __m256i nl = _mm256_set1_epi8('\n');
  return nth_by_masks(
      [nl](const uint8_t* p) __attribute__((target("avx2"))) {
        const auto* v = reinterpret_cast<const __m256i*>(p);
        const uint64_t lo = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_loadu_si256(v), nl)));
        const uint64_t hi = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_loadu_si256(v + 1), nl)));
        return lo | (hi << 32);
      },
      b, n);
}

__attribute__((target("bmi2"))) inline uint64_t select_bit_bmi2(uint64_t m, uint64_t k) {
  // Depositing the single bit k into the set positions of `m` leaves just its k-th set bit: m =
  // 0b10110 and k = 1 give 0b100, so 2. This replaces the clearing rounds of select_bit and
  // likewise needs more than k bits set.
  return static_cast<uint64_t>(__builtin_ctzll(_pdep_u64(uint64_t{1} << k, m)));
}

__attribute__((target("avx2,popcnt,bmi,bmi2,lzcnt"))) size_t mark_avx2(std::span<const uint8_t> b, uint64_t base,
                                                                   NewlineMarkState& st, LineMark* out) {
  const __m256i nl = _mm256_set1_epi8('\n');
  return marks_by_masks(
      [nl](const uint8_t* p) __attribute__((target("avx2"))) {
        const auto* v = reinterpret_cast<const __m256i*>(p);
        const uint64_t lo = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_loadu_si256(v), nl)));
        const uint64_t hi = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_loadu_si256(v + 1), nl)));
        return lo | (hi << 32);
      },
      select_bit_bmi2, b, base, st, out);
}

// A chunk's mask in one compare.
bool has_avx512() {
  // The AVX2 check is part of this one because the avx512 row borrows the AVX2 count and find.
  return has_avx2() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512cd") &&
         __builtin_cpu_supports("avx512vpopcntdq");
}

__attribute__((target("avx512f,avx512bw,avx512vl,avx512cd,avx512vpopcntdq,avx2,popcnt,bmi,bmi2,lzcnt"))) size_t scan_avx512(
    std::span<const uint8_t> b, uint64_t base, LineScanState& st, const LineScanLimits& lim, LineScanMarks& out) {
  const __m512i nl = _mm512_set1_epi8('\n');
  const uint8_t* p = b.data();
  auto mask_at = [p, nl](size_t at) __attribute__((target("avx512f,avx512bw"))) {
    return static_cast<uint64_t>(_mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p + at), nl));
  };
  return line_scan_avx512::scan_any(mask_at, b.size(), base, st, lim, out);
}

__attribute__((target("avx512f,avx512bw,popcnt,bmi"))) NthNewline nth_avx512(std::span<const uint8_t> b, uint64_t n) {
  const __m512i nl = _mm512_set1_epi8('\n');
  return nth_by_masks(
      [nl](const uint8_t* p) __attribute__((target("avx512f,avx512bw"))) {
        return static_cast<uint64_t>(_mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p), nl));
      },
      b, n);
}

__attribute__((target("avx512f,avx512bw,popcnt,bmi,bmi2,lzcnt"))) size_t mark_avx512(
    std::span<const uint8_t> b, uint64_t base, NewlineMarkState& st, LineMark* out) {
  const __m512i nl = _mm512_set1_epi8('\n');
  return marks_by_masks(
      [nl](const uint8_t* p) __attribute__((target("avx512f,avx512bw"))) {
        return static_cast<uint64_t>(_mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p), nl));
      },
      select_bit_bmi2, b, base, st, out);
}

// Order matters: the first supported row wins, so wider sets stand first and the scalar row last.
// A row's functions must use only features that its check tests.
constexpr std::array<NewlineKernel, 4> kKernels{{
    {"avx512", has_avx512, count_avx2, find_avx2, scan_avx512, nth_avx512, mark_avx512},
    {"avx2", has_avx2, count_avx2, find_avx2, scan_avx2, nth_avx2, mark_avx2},
    {"sse2", has_popcnt, count_sse2, find_sse2, scan_sse2, nth_sse2, mark_sse2},
    {"scalar", always, count_scalar, find_scalar, scan_scalar, nth_scalar, mark_scalar},
}};

#else

constexpr std::array<NewlineKernel, 1> kKernels{{{"scalar", always, count_scalar, find_scalar, scan_scalar, nth_scalar, mark_scalar}}};

#endif

const NewlineKernel& select_kernel() {
  for (const auto& k : kKernels)
    if (k.supported()) return k;
  // Not reached while the last row accepts every processor; it gives the function a result on each
  // path.
  return kKernels.back();
}

}  // namespace

// Lists all rows built in, including those this processor cannot run; call a row's `supported`
// before its other functions.
std::span<const NewlineKernel> newline_kernels() { return kKernels; }

const NewlineKernel& active_newline_kernel() {
  // Set up on the first call, once even with several threads, so the processor is not asked again.
  // The reference stays valid because the table lives as long as the program.
  static const NewlineKernel& chosen = select_kernel();
  return chosen;
}

uint64_t count_newlines(std::span<const uint8_t> bytes) { return active_newline_kernel().count(bytes); }

// Size `out` for the worst case of one entry per byte unless the count is known.
size_t find_newlines(std::span<const uint8_t> bytes, uint32_t* out) { return active_newline_kernel().find(bytes, out); }

size_t scan_lines_fast(std::span<const uint8_t> bytes, uint64_t base, LineScanState& state,
                       const LineScanLimits& limits, LineScanMarks& marks) {
  // With the scalar kernel this returns 0 and changes nothing, so callers must cope with that
  // result.
  return active_newline_kernel().scan(bytes, base, state, limits, marks);
}

NthNewline find_nth_newline(std::span<const uint8_t> bytes, uint64_t n) {
  // Count whole chunks quickly; look for the exact byte only in the chunk that holds it.
  constexpr size_t kChunk = 4096;
  uint64_t seen = 0;
  for (size_t pos = 0; pos < bytes.size(); pos += kChunk) {
    auto chunk = bytes.subspan(pos, std::min(kChunk, bytes.size() - pos));
    uint64_t c = count_newlines(chunk);
    // For n = 150 with 100 newlines in the first chunk and 80 in the second, the first is skipped
    // and the second is asked for its 50th. The count has shown that the chunk holds it, so the
    // hit is used without a test.
    if (seen + c < n) {
      seen += c;
      continue;
    }
    const NthNewline hit = active_newline_kernel().nth(chunk, n - seen);
    return {true, pos + hit.index, 0};
  }
  return {false, 0, seen};
}

size_t mark_newlines(std::span<const uint8_t> bytes, uint64_t base, NewlineMarkState& state, LineMark* out) {
  // `base` is the absolute offset of the first byte, and marks are written in absolute offsets.
  return active_newline_kernel().mark(bytes, base, state, out);
}

NthNewline find_nth_newline_near(std::span<const uint8_t> bytes, uint64_t n) {
  // Gives the same answer as find_nth_newline for n from 1, without the counting pass that reads
  // the chunk with the hit twice.
  return active_newline_kernel().nth(bytes, n);
}

}  // namespace base

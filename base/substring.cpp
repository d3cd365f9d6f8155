/*
 * Finds the first occurrence of a fixed byte string at or after a given position. The constructor
 * lowers the needle's letters for a caseless search, then picks its two rarest bytes by a rank
 * table and the fastest kernel the processor supports. A vector kernel tests many starts at once
 * for those two bytes, compares the whole needle only where both match, and hands the last few
 * starts to a scalar loop. Both the needle and the haystack must therefore be folded by the same
 * rule, which fold_bit supplies.
 */
#include "base/substring.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KIV_BASE_X86 1
#endif

namespace base {
namespace {

// How common each byte is in text and source code, higher is more common; only the order
// matters. Rare bytes make few false candidates.
constexpr std::array<uint8_t, 256> make_byte_rank() {
  // Later assignments override earlier ones, so the broad ranges come first: '\n' starts at 40 as
  // a control byte and ends at 200.
  std::array<uint8_t, 256> r{};
  for (int c = 0; c < 256; ++c) r[c] = 40;  // control bytes
  for (int c = 0x20; c < 0x7F; ++c) r[c] = 100;  // other punctuation
  for (int c = 0x80; c < 0xC0; ++c) r[c] = 80;   // UTF-8 continuation bytes
  for (int c = 0xC0; c < 0x100; ++c) r[c] = 60;
  for (int c = 'A'; c <= 'Z'; ++c) r[c] = 125;
  for (int c = '0'; c <= '9'; ++c) r[c] = 160;
  const char* common = "etaoinsrhldcumfpgwybvkxjqz";  // most common first
  // Ranks fall by 5 a letter, from 250 for 'e' to 125 for 'z', so they fit a byte.
  for (int i = 0; common[i]; ++i) r[static_cast<uint8_t>(common[i])] = static_cast<uint8_t>(250 - 5 * i);
  for (char c : {'E', 'T', 'A', 'S', 'I', 'O', 'N', 'R'}) r[static_cast<uint8_t>(c)] = 140;
  for (char c : {',', '.', '_', '=', '"', '(', ')', '-', '\t', '/'}) r[static_cast<uint8_t>(c)] = 150;
  for (char c : {';', ':', '\'', '{', '}', '<', '>', '*'}) r[static_cast<uint8_t>(c)] = 135;
  r[' '] = 255;
  r['\n'] = 200;
  r[0] = 90;
  return r;
}
constexpr std::array<uint8_t, 256> kByteRank = make_byte_rank();

// Setting 0x20 brings no byte but a letter into 'a' to 'z': '[' becomes '{', just past 'z', and
// '@' becomes '`', just before 'a'.
bool is_ascii_letter(uint8_t c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

// The bit that makes an ASCII letter lower case, 0 for any other byte.
uint8_t fold_bit(uint8_t c) { return is_ascii_letter(c) ? 0x20 : 0; }

// Whether the m bytes at `h` are the needle, whose letters are lower case, letters of `h` in
// either case.
bool equal_caseless(const uint8_t* h, const uint8_t* needle, size_t m) {
  for (size_t i = 0; i < m; ++i)
    if ((h[i] | fold_bit(h[i])) != needle[i]) return false;
  return true;
}

bool equal_at(const uint8_t* h, std::span<const uint8_t> needle, bool caseless) {
  return caseless ? equal_caseless(h, needle.data(), needle.size()) : std::memcmp(h, needle.data(), needle.size()) == 0;
}

// Scalar search from start s, trying the byte at needle index a before the whole needle. The
// needle must not be empty, and its letters must already be lower case.
std::optional<size_t> find_tail_caseless(std::span<const uint8_t> needle, size_t a, std::span<const uint8_t> hay,
                                         size_t s) {
  const size_t m = needle.size();
  const size_t n = hay.size();
  // The test of s > n comes first because the unsigned n - s would wrap.
  if (s > n || n - s < m) return std::nullopt;
  const uint8_t want = needle[a], bit = fold_bit(want);
  for (size_t last = n - m; s <= last; ++s)
    if ((hay[s + a] | bit) == want && equal_caseless(hay.data() + s, needle.data(), m)) return s;
  return std::nullopt;
}

std::optional<size_t> find_tail(std::span<const uint8_t> needle, size_t a, std::span<const uint8_t> hay, size_t s) {
  const size_t m = needle.size();
  const size_t n = hay.size();
  if (s > n || n - s < m) return std::nullopt;
  const size_t last = n - m;  // the last possible start
  while (s <= last) {
    // Looks for the rare byte only where a start from s to last would put it; a is below m, so the
    // range ends inside the haystack.
    const auto* p = static_cast<const uint8_t*>(std::memchr(hay.data() + s + a, needle[a], last - s + 1));
    if (!p) return std::nullopt;
    const size_t cand = static_cast<size_t>(p - hay.data()) - a;
    if (std::memcmp(hay.data() + cand, needle.data(), m) == 0) return cand;
    // Moves on by one, not by m, since a match may overlap a failed candidate.
    s = cand + 1;
  }
  return std::nullopt;
}

#ifdef KIV_BASE_X86

// Candidates are starts where the two rare bytes match; each is checked whole. Every
// candidate start s of a round satisfies s ≤ last, so no load passes the haystack's end.
__attribute__((target("avx2,bmi"))) std::optional<size_t> find_avx2(std::span<const uint8_t> needle, size_t a,
                                                                      size_t b, bool caseless,
                                                                      std::span<const uint8_t> hay, size_t s) {
  const size_t m = needle.size();
  const size_t n = hay.size();
  if (s > n || n - s < m) return std::nullopt;
  // A round of 32 runs only while 32 starts remain, which keeps both loads in bounds. With n = 100
  // and m = 5, end is 96: one round covers starts 0 to 63, the next 64 to 95, and no start is left
  // for the tail.
  const size_t end = n - m + 1;  // one past the last possible start
  const uint8_t* h = hay.data();
  const __m256i va = _mm256_set1_epi8(static_cast<char>(needle[a]));
  const __m256i vb = _mm256_set1_epi8(static_cast<char>(needle[b]));
  // Without case, a letter's bytes get the lower-case bit before the compare.
  const __m256i fa = _mm256_set1_epi8(static_cast<char>(caseless ? fold_bit(needle[a]) : 0));
  const __m256i fb = _mm256_set1_epi8(static_cast<char>(caseless ? fold_bit(needle[b]) : 0));
  // The lambda's body is a function of its own, so it needs the target attribute again to use
  // these intrinsics.
  auto mask_at = [&](size_t at) __attribute__((target("avx2"))) {
    const __m256i x = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + at + a)), fa);
    const __m256i y = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + at + b)), fb);
    return static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(x, va), _mm256_cmpeq_epi8(y, vb))));
  };
  // Bit i of the mask stands for start base + i. Taking the lowest set bit first and then clearing
  // it visits the candidates from left to right, so the first hit is the earliest match.
  auto check = [&](size_t base, uint32_t mask) -> std::optional<size_t> {
    while (mask) {
      const size_t cand = base + static_cast<size_t>(__builtin_ctz(mask));
      if (equal_at(h + cand, needle, caseless)) return cand;
      mask &= mask - 1;
    }
    return std::nullopt;
  };
  while (end - s >= 64) {
    const uint32_t m0 = mask_at(s);
    const uint32_t m1 = mask_at(s + 32);
    if (__builtin_expect((m0 | m1) != 0, 0)) {
      // The lower half must be checked first, or a later match could be returned before an earlier
      // one.
      if (auto r = check(s, m0)) return r;
      if (auto r = check(s + 32, m1)) return r;
    }
    s += 64;
  }
  while (end - s >= 32) {
    if (uint32_t m0 = mask_at(s))
      if (auto r = check(s, m0)) return r;
    s += 32;
  }
  return caseless ? find_tail_caseless(needle, a, hay, s) : find_tail(needle, a, hay, s);
}

std::optional<size_t> find_sse2(std::span<const uint8_t> needle, size_t a, size_t b, bool caseless,
                                std::span<const uint8_t> hay, size_t s) {
  const size_t m = needle.size();
  const size_t n = hay.size();
  if (s > n || n - s < m) return std::nullopt;
  const size_t end = n - m + 1;
  const uint8_t* h = hay.data();
  const __m128i va = _mm_set1_epi8(static_cast<char>(needle[a]));
  const __m128i vb = _mm_set1_epi8(static_cast<char>(needle[b]));
  const __m128i fa = _mm_set1_epi8(static_cast<char>(caseless ? fold_bit(needle[a]) : 0));
  const __m128i fb = _mm_set1_epi8(static_cast<char>(caseless ? fold_bit(needle[b]) : 0));
  // The same scheme as the AVX2 kernel with 16 starts a round; up to 15 starts go to the tail.
  while (end - s >= 16) {
    const __m128i x = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + s + a)), fa);
    const __m128i y = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + s + b)), fb);
    auto mask = static_cast<uint32_t>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(x, va), _mm_cmpeq_epi8(y, vb))));
    while (mask) {
      const size_t cand = s + static_cast<size_t>(__builtin_ctz(mask));
      if (equal_at(h + cand, needle, caseless)) return cand;
      mask &= mask - 1;
    }
    s += 16;
  }
  return caseless ? find_tail_caseless(needle, a, hay, s) : find_tail(needle, a, hay, s);
}

#endif

}  // namespace

bool SubstringSearcher::kernel_supported(Kernel kernel) {
  switch (kernel) {
    case Kernel::Scalar:
      return true;
#ifdef KIV_BASE_X86
    case Kernel::Sse2:
      return true;
    case Kernel::Avx2:
      // Both features are required because find_avx2 is compiled for both and could hit an illegal
      // instruction without them.
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi");
#else
    default:
      return false;
#endif
  }
  return false;
}

SubstringSearcher::SubstringSearcher(std::span<const uint8_t> needle, bool ascii_caseless)
    : needle_(needle.begin(), needle.end()), caseless_(ascii_caseless) {
  if (caseless_)
    for (auto& c : needle_) c |= fold_bit(c);
  for (size_t i = 1; i < needle_.size(); ++i)
    if (kByteRank[needle_[i]] < kByteRank[needle_[rare1_]]) rare1_ = i;
  // The second index starts at a position other than the first if there is one; a one-byte needle
  // uses index 0 twice. For "the fox", 'x' (140) gives rare1_ = 6 and 'f' (180) gives rare2_ = 4.
  rare2_ = rare1_ == 0 ? (needle_.size() > 1 ? 1 : 0) : 0;
  for (size_t i = 0; i < needle_.size(); ++i)
    if (i != rare1_ && kByteRank[needle_[i]] < kByteRank[needle_[rare2_]]) rare2_ = i;
  kernel_ = kernel_supported(Kernel::Avx2) ? Kernel::Avx2 : kernel_supported(Kernel::Sse2) ? Kernel::Sse2
                                                                                           : Kernel::Scalar;
}

std::optional<size_t> SubstringSearcher::find(std::span<const uint8_t> haystack, size_t from) const {
  return find_with(kernel_, haystack, from);
}

// Runs the kernel it is given without asking whether the processor supports it, so callers must
// check kernel_supported first.
std::optional<size_t> SubstringSearcher::find_with(Kernel kernel, std::span<const uint8_t> haystack,
                                                   size_t from) const {
  // An empty needle matches at from itself, even at the very end of the haystack, and the kernels
  // never see one.
  if (needle_.empty()) return from <= haystack.size() ? std::optional<size_t>(from) : std::nullopt;
  // One byte: memchr is already the best vector loop (with case, the two-byte compare below).
  if (kernel == Kernel::Scalar || (needle_.size() == 1 && !caseless_))
    return caseless_ ? find_tail_caseless(needle_, rare1_, haystack, from) : find_tail(needle_, rare1_, haystack, from);
#ifdef KIV_BASE_X86
  if (kernel == Kernel::Avx2) return find_avx2(needle_, rare1_, rare2_, caseless_, haystack, from);
  return find_sse2(needle_, rare1_, rare2_, caseless_, haystack, from);
#else
  return caseless_ ? find_tail_caseless(needle_, rare1_, haystack, from) : find_tail(needle_, rare1_, haystack, from);
#endif
}

}  // namespace base

/*
 * Compares each supported search kernel with std::string::find on random short texts, with and
 * without case.
 */
#include "base/substring.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

namespace base {
namespace {

std::span<const uint8_t> as_bytes(std::string_view s) {
  return std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

TEST(Substring, EveryKernelAgreesWithANaiveSearch) {
  // The fixed seed makes a failing round repeat.
  std::mt19937 rng(11);
  using K = SubstringSearcher::Kernel;
  for (int round = 0; round < 300; ++round) {
    std::string hay;
    const size_t len = rng() % 200;
    // Nine characters with a NUL at index 4. '`' (0x60) and '@' (0x40) differ only in bit 0x20, as
    // the two cases of a letter do, so folding by that bit alone would match them wrongly.
    for (size_t i = 0; i < len; ++i) hay.push_back("xyzX\0q`@Q"[rng() % 9]);
    std::string needle;
    const size_t nlen = 1 + rng() % 6;
    for (size_t i = 0; i < nlen; ++i) needle.push_back("xyzX\0q`@Q"[rng() % 9]);
    for (bool caseless : {false, true}) {
      SubstringSearcher s(as_bytes(needle), caseless);
      // Without case: both sides' letters lower-cased first ('`' and '@' stay apart).
      auto lower = [&](std::string t) {
        for (auto& c : t)
          if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        return t;
      };
      // Lower-casing keeps the length, so a position in h is also one in hay.
      const std::string h = caseless ? lower(hay) : hay, n = caseless ? lower(needle) : needle;
      // Starts may reach one past the end, where nothing is found.
      for (size_t from = 0; from <= hay.size() + 1; from += 1 + rng() % 7) {
        size_t at = from > h.size() ? std::string::npos : h.find(n, from);
        std::optional<size_t> want = at == std::string::npos ? std::nullopt : std::optional<size_t>(at);
        for (K k : {K::Scalar, K::Sse2, K::Avx2}) {
          if (!SubstringSearcher::kernel_supported(k)) continue;
          ASSERT_EQ(s.find_with(k, as_bytes(hay), from), want)
              << static_cast<int>(k) << " " << needle << (caseless ? " (no case)" : "");
        }
      }
    }
  }
}

}  // namespace
}  // namespace base

/*
 * Hashes each token to 64 bits, has diff_sequences find a script over those numbers, then compares
 * the texts the script pairs up. A mismatch refills the same two arrays with exact ids from a map
 * and runs the diff once more under the same deadline, so time spent on the first run is gone for
 * the second.
 */
#include "core/diff/token_diff.h"

#include <cstring>
#include <unordered_map>
#include <vector>

namespace core::diff {

namespace {

inline std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
  const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
  return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
}

constexpr std::uint64_t kK1 = 0xA0761D6478BD642FULL;
constexpr std::uint64_t kK2 = 0xE7037ED1A0B428DBULL;
constexpr std::uint64_t kK3 = 0x8EBC6AF09C88C6E3ULL;

// Only Equal steps claim that two tokens match, so a collision that pairs nothing leaves the
// script valid and goes unreported.
bool pairs_hold(std::span<const Op> ops, std::span<const std::string_view> left,
                std::span<const std::string_view> right) {
  for (const Op& op : ops) {
    if (op.kind != OpKind::Equal) continue;
    for (std::size_t k = 0; k < op.left_len; ++k)
      if (left[op.left + k] != right[op.right + k]) return false;
  }
  return true;
}

}  // namespace

std::uint64_t hash_text(std::string_view text) {
  const char* p = text.data();
  std::size_t n = text.size();
  std::uint64_t h = kK3 ^ (static_cast<std::uint64_t>(n) * kK1);
  while (n >= 16) {
    std::uint64_t w0, w1;
    std::memcpy(&w0, p, 8);
    std::memcpy(&w1, p + 8, 8);
    h = mix(w0 ^ kK1 ^ h, w1 ^ kK2);
    p += 16;
    n -= 16;
  }
  // The tail is zero-padded: 20 bytes take one round above and leave 4 for w0, with w1 zero. The
  // length mixed in keeps "a" distinct from "a" plus a zero byte.
  std::uint64_t w0 = 0, w1 = 0;
  if (n > 8) {
    std::memcpy(&w0, p, 8);
    std::memcpy(&w1, p + 8, n - 8);
  } else {
    std::memcpy(&w0, p, n);
  }
  h = mix(w0 ^ kK1 ^ h, w1 ^ kK2 ^ text.size());
  return mix(h ^ kK3, kK1);
}

DiffResult diff_tokens(std::span<const std::string_view> left, std::span<const std::string_view> right,
                       Algorithm algorithm, Clock::time_point deadline) {
  std::vector<std::uint64_t> a(left.size()), b(right.size());
  for (std::size_t i = 0; i < left.size(); ++i) a[i] = hash_text(left[i]);
  for (std::size_t j = 0; j < right.size(); ++j) b[j] = hash_text(right[j]);
  DiffResult result = diff_sequences(a, b, algorithm, deadline);
  if (pairs_hold(result.ops, left, right)) return result;
  // Two different tokens share a hash: number them exactly instead.
  std::unordered_map<std::string_view, std::uint64_t> ids;
  // An id is the map's size before insertion, so x, y, x become 0, 1, 0.
  for (std::size_t i = 0; i < left.size(); ++i) a[i] = ids.try_emplace(left[i], ids.size()).first->second;
  for (std::size_t j = 0; j < right.size(); ++j) b[j] = ids.try_emplace(right[j], ids.size()).first->second;
  return diff_sequences(a, b, algorithm, deadline);
}

}  // namespace core::diff

// SipHash with c compression and d finalisation rounds over a stream of bytes; SipHash-1-3
// with both keys zero digests the lines of the large-file compare.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace core::compare {

// Hashes a byte stream in little-endian words of eight bytes, with the same result however the
// stream is cut into writes. write first completes the tail left by the call before, then
// compresses whole words and keeps the zero to seven bytes left over. finish adds that tail and
// the length and mixes the state down to 64 bits, after which reset must run before the next
// stream.
template <int C, int D>
class SipHasher {
 public:
  explicit SipHasher(std::uint64_t k0 = 0, std::uint64_t k1 = 0) { reset(k0, k1); }

  void reset(std::uint64_t k0 = 0, std::uint64_t k1 = 0) {
    v0_ = k0 ^ 0x736f6d6570736575ULL;
    v1_ = k1 ^ 0x646f72616e646f6dULL;
    v2_ = k0 ^ 0x6c7967656e657261ULL;
    v3_ = k1 ^ 0x7465646279746573ULL;
    tail_ = 0;
    tail_len_ = 0;
    length_ = 0;
  }

  void write(const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    length_ += n;
    // After a write of 3 bytes, one of 10 adds 5 to the tail, compresses that word and leaves 5 as
    // the new tail.
    if (tail_len_) {
      while (n && tail_len_ < 8) {
        tail_ |= static_cast<std::uint64_t>(*p++) << (8 * tail_len_++);
        --n;
      }
      if (tail_len_ < 8) return;
      compress(tail_);
      tail_ = 0;
      tail_len_ = 0;
    }
    while (n >= 8) {
      std::uint64_t m;
      std::memcpy(&m, p, 8);
      if constexpr (std::endian::native == std::endian::big) m = __builtin_bswap64(m);
      compress(m);
      p += 8;
      n -= 8;
    }
    while (n--) tail_ |= static_cast<std::uint64_t>(*p++) << (8 * tail_len_++);
  }
  void write(std::string_view s) { write(s.data(), s.size()); }

  // The digest of everything written; the state is left spent (reset before reuse).
  std::uint64_t finish() {
    // The tail fills at most seven bytes, so the top one is free for the length modulo 256: 300
    // bytes give 44. This keeps inputs apart that differ only in zero bytes at the end.
    const std::uint64_t b = (static_cast<std::uint64_t>(length_ & 0xff) << 56) | tail_;
    compress(b);
    v2_ ^= 0xff;
    for (int i = 0; i < D; ++i) round();
    return v0_ ^ v1_ ^ v2_ ^ v3_;
  }

 private:
  static std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
  void round() {
    v0_ += v1_;
    v1_ = rotl(v1_, 13);
    v1_ ^= v0_;
    v0_ = rotl(v0_, 32);
    v2_ += v3_;
    v3_ = rotl(v3_, 16);
    v3_ ^= v2_;
    v0_ += v3_;
    v3_ = rotl(v3_, 21);
    v3_ ^= v0_;
    v2_ += v1_;
    v1_ = rotl(v1_, 17);
    v1_ ^= v2_;
    v2_ = rotl(v2_, 32);
  }
  void compress(std::uint64_t m) {
    v3_ ^= m;
    for (int i = 0; i < C; ++i) round();
    v0_ ^= m;
  }

  std::uint64_t v0_ = 0, v1_ = 0, v2_ = 0, v3_ = 0;
  std::uint64_t tail_ = 0;
  int tail_len_ = 0;
  std::uint64_t length_ = 0;
};

using SipHasher13 = SipHasher<1, 3>;

}  // namespace core::compare

#include "core/ssh/keys/bcrypt_pbkdf.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace core::ssh {

namespace {

// Blowfish's initial state: the hexadecimal digits of pi after the point, P-array first and
// then the four S-boxes, 1,042 words. Computed once (Machin's formula on big numbers) rather
// than pasted as a table.
struct BlowfishInit {
  std::array<std::uint32_t, 18> p;
  std::array<std::array<std::uint32_t, 256>, 4> s;
};

// atan(1/x) * 2^bits, added into `sum` with the given sign.
void add_arctan_inverse(BIGNUM* sum, unsigned x, int bits, int sign, BN_CTX* ctx) {
  BIGNUM* term = BN_new();
  BIGNUM* part = BN_new();
  BN_one(term);
  BN_lshift(term, term, bits);
  BN_div_word(term, x);
  const BN_ULONG x2 = static_cast<BN_ULONG>(x) * x;
  for (BN_ULONG k = 0; !BN_is_zero(term); ++k) {
    BN_copy(part, term);
    BN_div_word(part, 2 * k + 1);
    const bool add = (k % 2 == 0) == (sign > 0);
    if (add) BN_add(sum, sum, part);
    else BN_sub(sum, sum, part);
    BN_div_word(term, x2);
  }
  (void)ctx;
  BN_free(term);
  BN_free(part);
}

const BlowfishInit& blowfish_init() {
  static const BlowfishInit init = [] {
    constexpr int kWords = 18 + 4 * 256;
    constexpr int kGuard = 64;
    constexpr int kBits = kWords * 32 + kGuard;
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* pi = BN_new();
    BN_zero(pi);
    // pi = 16 atan(1/5) - 4 atan(1/239)
    BIGNUM* a = BN_new();
    BIGNUM* b = BN_new();
    BN_zero(a);
    BN_zero(b);
    add_arctan_inverse(a, 5, kBits, 1, ctx);
    add_arctan_inverse(b, 239, kBits, 1, ctx);
    BN_mul_word(a, 16);
    BN_mul_word(b, 4);
    BN_sub(pi, a, b);
    BN_mask_bits(pi, kBits);     // the fraction
    BN_rshift(pi, pi, kGuard);   // without the guard bits
    std::vector<std::uint8_t> bytes(kWords * 4);
    BN_bn2binpad(pi, bytes.data(), static_cast<int>(bytes.size()));
    BN_free(a);
    BN_free(b);
    BN_free(pi);
    BN_CTX_free(ctx);
    BlowfishInit out{};
    auto word = [&](size_t i) {
      return (std::uint32_t(bytes[4 * i]) << 24) | (std::uint32_t(bytes[4 * i + 1]) << 16) |
             (std::uint32_t(bytes[4 * i + 2]) << 8) | bytes[4 * i + 3];
    };
    for (size_t i = 0; i < 18; ++i) out.p[i] = word(i);
    for (size_t box = 0; box < 4; ++box)
      for (size_t i = 0; i < 256; ++i) out.s[box][i] = word(18 + box * 256 + i);
    return out;
  }();
  return init;
}

struct Blowfish {
  std::array<std::uint32_t, 18> p;
  std::array<std::array<std::uint32_t, 256>, 4> s;

  std::uint32_t f(std::uint32_t x) const {
    return ((s[0][x >> 24] + s[1][(x >> 16) & 0xff]) ^ s[2][(x >> 8) & 0xff]) + s[3][x & 0xff];
  }
  void encipher(std::uint32_t& xl, std::uint32_t& xr) const {
    std::uint32_t l = xl ^ p[0], r = xr;
    for (int i = 1; i <= 16; i += 2) {
      r ^= f(l) ^ p[i];
      l ^= f(r) ^ p[i + 1];
    }
    xl = r ^ p[17];
    xr = l;
  }
  static std::uint32_t stream_word(std::span<const std::uint8_t> data, size_t& j) {
    std::uint32_t w = 0;
    for (int i = 0; i < 4; ++i) {
      w = (w << 8) | data[j];
      j = (j + 1) % data.size();
    }
    return w;
  }
  // The key schedule with salt (`data` empty: without).
  void expand(std::span<const std::uint8_t> data, std::span<const std::uint8_t> key) {
    size_t j = 0;
    for (auto& w : p) w ^= stream_word(key, j);
    j = 0;
    std::uint32_t l = 0, r = 0;
    auto next = [&] {
      if (!data.empty()) {
        l ^= stream_word(data, j);
        r ^= stream_word(data, j);
      }
      encipher(l, r);
    };
    for (size_t i = 0; i < 18; i += 2) {
      next();
      p[i] = l;
      p[i + 1] = r;
    }
    for (auto& box : s)
      for (size_t k = 0; k < 256; k += 2) {
        next();
        box[k] = l;
        box[k + 1] = r;
      }
  }
};

void bcrypt_hash(const std::uint8_t* sha2pass, const std::uint8_t* sha2salt, std::uint8_t* out) {
  static constexpr char kMagic[] = "OxychromaticBlowfishSwatDynamite";
  Blowfish bf{blowfish_init().p, blowfish_init().s};
  const std::span<const std::uint8_t> pass(sha2pass, 64), salt(sha2salt, 64);
  bf.expand(salt, pass);
  for (int i = 0; i < 64; ++i) {
    bf.expand({}, salt);
    bf.expand({}, pass);
  }
  std::array<std::uint32_t, 8> c{};
  size_t j = 0;
  const std::span<const std::uint8_t> magic(reinterpret_cast<const std::uint8_t*>(kMagic), 32);
  for (auto& w : c) w = Blowfish::stream_word(magic, j);
  for (int i = 0; i < 64; ++i)
    for (size_t k = 0; k < 8; k += 2) bf.encipher(c[k], c[k + 1]);
  for (size_t i = 0; i < 8; ++i) {
    out[4 * i + 3] = static_cast<std::uint8_t>(c[i] >> 24);
    out[4 * i + 2] = static_cast<std::uint8_t>(c[i] >> 16);
    out[4 * i + 1] = static_cast<std::uint8_t>(c[i] >> 8);
    out[4 * i + 0] = static_cast<std::uint8_t>(c[i]);
  }
  OPENSSL_cleanse(&bf, sizeof bf);
}

}  // namespace

bool bcrypt_pbkdf(std::string_view passphrase, std::span<const std::uint8_t> salt, std::uint32_t rounds,
                  std::span<std::uint8_t> key) {
  constexpr size_t kOut = 32;
  if (rounds < 1 || key.empty() || key.size() > kOut * kOut || salt.empty() || salt.size() > (1 << 20)) return false;
  const size_t stride = (key.size() + kOut - 1) / kOut;
  size_t amt = (key.size() + stride - 1) / stride;
  std::uint8_t sha2pass[64], sha2salt[64], out[kOut], tmp[kOut];
  SHA512(reinterpret_cast<const unsigned char*>(passphrase.data()), passphrase.size(), sha2pass);
  std::vector<std::uint8_t> countsalt(salt.begin(), salt.end());
  countsalt.resize(salt.size() + 4);
  size_t left = key.size();
  for (std::uint32_t count = 1; left > 0; ++count) {
    countsalt[salt.size() + 0] = static_cast<std::uint8_t>(count >> 24);
    countsalt[salt.size() + 1] = static_cast<std::uint8_t>(count >> 16);
    countsalt[salt.size() + 2] = static_cast<std::uint8_t>(count >> 8);
    countsalt[salt.size() + 3] = static_cast<std::uint8_t>(count);
    SHA512(countsalt.data(), countsalt.size(), sha2salt);
    bcrypt_hash(sha2pass, sha2salt, tmp);
    std::memcpy(out, tmp, kOut);
    for (std::uint32_t i = 1; i < rounds; ++i) {
      SHA512(tmp, kOut, sha2salt);
      bcrypt_hash(sha2pass, sha2salt, tmp);
      for (size_t k = 0; k < kOut; ++k) out[k] ^= tmp[k];
    }
    amt = std::min(amt, left);
    size_t i = 0;
    for (; i < amt; ++i) {
      const size_t dest = i * stride + (count - 1);
      if (dest >= key.size()) break;
      key[dest] = out[i];
    }
    left -= i;
  }
  OPENSSL_cleanse(out, sizeof out);
  OPENSSL_cleanse(tmp, sizeof tmp);
  OPENSSL_cleanse(sha2pass, sizeof sha2pass);
  OPENSSL_cleanse(sha2salt, sizeof sha2salt);
  return true;
}

}  // namespace core::ssh

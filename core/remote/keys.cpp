/*
 * Derives, seals and opens the keys and messages exchanged by an executor and its devices, on top
 * of OpenSSL. A parsed or generated scalar meets the peer's 65-byte public point, and both ends
 * reach one wrapping key, since either scalar times the other's point gives the same x coordinate.
 * That key carries a session key to the device, and the session key then seals bodies and images.
 * Associated data ties a sealed text to its context, so the opener must rebuild exactly the text
 * the sealer used. Unusable peer input gives an empty optional, while failures in sealing and key
 * derivation throw.
 */
#include "core/remote/keys.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/obj_mac.h>
#include <openssl/params.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "base/base64.h"
#include "core/remote/constants.h"
#include "core/sync/codec.h"

namespace core::remote {

namespace {

constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

// Zeroes its bytes on every way out of a scope, an exception included. OPENSSL_cleanse is used
// because a compiler may drop a plain memset on memory about to die.
template <size_t N>
struct Wiped {
  std::array<std::uint8_t, N> bytes{};
  ~Wiped() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

struct GroupFree {
  void operator()(EC_GROUP* g) const { EC_GROUP_free(g); }
};
// The clearing free wipes the coordinates: besides public points, this type holds the shared ECDH
// point.
struct PointFree {
  void operator()(EC_POINT* p) const { EC_POINT_clear_free(p); }
};
// Private scalars and the shared x coordinate live in these numbers, so they are zeroed before the
// memory is released.
struct BnFree {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }  // wipes the key schedule
};
using Group = std::unique_ptr<EC_GROUP, GroupFree>;
using Point = std::unique_ptr<EC_POINT, PointFree>;
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

Group p256() {
  Group g(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
  if (!g) throw std::runtime_error("a point of the curve");
  return g;
}

// Null for anything but 65 bytes starting with 0x04, so a 33-byte compressed point is refused. The
// curve check has to come before any multiplication: a point off the curve times the private
// scalar could give a result that reveals part of the scalar.
Point read_point(const EC_GROUP* group, std::span<const std::uint8_t> sec1, BN_CTX* ctx) {
  if (sec1.size() != 65 || sec1[0] != 0x04) return nullptr;
  Point p(EC_POINT_new(group));
  if (!p || EC_POINT_oct2point(group, p.get(), sec1.data(), sec1.size(), ctx) != 1) return nullptr;
  if (EC_POINT_is_at_infinity(group, p.get()) || EC_POINT_is_on_curve(group, p.get(), ctx) != 1) return nullptr;
  return p;
}

// Reads the key as a big-endian number without a range check, because `parse_secret_key` calls
// this to make its own.
Bn scalar_of(const SecretKey& key) {
  Bn n(BN_secure_new());
  if (!n || !BN_bin2bn(key.bytes().data(), 32, n.get())) throw std::runtime_error("a point of the curve");
  return n;
}

std::string b64(std::span<const std::uint8_t> bytes) { return base::base64_encode(bytes); }

// Turns standard base64 into the JWK alphabet. A 32-byte coordinate encodes to 44 characters
// ending in one '=', which leaves 43 here.
std::string b64url(std::span<const std::uint8_t> bytes) {
  std::string s = base::base64_encode(bytes);
  while (!s.empty() && s.back() == '=') s.pop_back();
  for (char& c : s) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  return s;
}

// base64url without padding; none on a character outside the alphabet or stray bits.
std::optional<Bytes> b64url_decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
  };
  // A character carries 6 bits, so one left over after groups of four cannot complete a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  Bytes out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const int v = value(c);
    if (v < 0) return std::nullopt;
    // Bits already written out may run off the top of `acc`; at most 12 unread bits are held after
    // this step.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  // Leftover low bits must be zero, so that a value has one spelling. "AQ" gives 000000 010000,
  // which is byte 1 with four zero bits left; "AR" leaves 0001 and is refused.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

// The result feeds HKDF and GCM byte for byte, so both ends must pass the same parts in the same
// order. The parts "a", "b" and "7" give "a|b|7".
std::string joined(std::initializer_list<std::string_view> parts) {
  std::string out;
  bool first = true;
  for (auto p : parts) {
    if (!first) out += kSeparator;
    out += p;
    first = false;
  }
  return out;
}

// AES-256-GCM: ciphertext followed by the tag.
Bytes gcm_seal(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t> nonce, std::string_view aad,
               std::span<const std::uint8_t> plain) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  Bytes out(plain.size() + kTagSize);
  int len = 0;
  // The order matters: cipher, then nonce length, then key and nonce, since the length decides how
  // many nonce bytes are read. The update with a null output takes in the associated data, which
  // is authenticated but not encrypted.
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) == 1 &&
            EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                              static_cast<int>(aad.size())) == 1;
  std::size_t done = 0;
  while (ok && done < plain.size()) {
    // OpenSSL takes the length as an int, so large input goes in steps of 1 GiB. GCM gives out as
    // many bytes as it takes in, so one offset serves both buffers.
    const std::size_t step = std::min<std::size_t>(plain.size() - done, 1 << 30);
    ok = EVP_EncryptUpdate(ctx.get(), out.data() + done, &len, plain.data() + done, static_cast<int>(step)) == 1;
    done += step;
  }
  // The final call adds no bytes in GCM, but the tag can be read only after it.
  ok = ok && EVP_EncryptFinal_ex(ctx.get(), out.data() + plain.size(), &len) == 1 &&
       EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, out.data() + plain.size()) == 1;
  if (!ok) throw std::runtime_error("AES-GCM sealing");
  return out;
}

// None stands for a wrong size as well as a failed tag, so the caller cannot tell them apart.
std::optional<Bytes> gcm_open(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t> nonce,
                              std::string_view aad, std::span<const std::uint8_t> sealed) {
  if (sealed.size() < kTagSize || nonce.size() != kNonceSize) return std::nullopt;
  // The tag is the last 16 bytes: a sealed session key of 48 bytes leaves 32 here. Exactly 16
  // bytes are valid input too and open to an empty result, which is not the same as none.
  const std::size_t n = sealed.size() - kTagSize;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  Bytes out(n);
  int len = 0;
  std::array<std::uint8_t, kTagSize> tag{};
  std::memcpy(tag.data(), sealed.data() + n, kTagSize);
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                              static_cast<int>(aad.size())) == 1;
  std::size_t done = 0;
  while (ok && done < n) {
    const std::size_t step = std::min<std::size_t>(n - done, 1 << 30);
    ok = EVP_DecryptUpdate(ctx.get(), out.data() + done, &len, sealed.data() + done, static_cast<int>(step)) == 1;
    done += step;
  }
  // The expected tag must be set before the final call, which compares it. Until that call
  // succeeds, `out` holds unauthenticated bytes.
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
       EVP_DecryptFinal_ex(ctx.get(), out.data() + n, &len) == 1;
  // Nothing decrypted under a failed tag may reach the caller, so the buffer is wiped as well as
  // dropped.
  if (!ok) {
    OPENSSL_cleanse(out.data(), out.size());
    return std::nullopt;
  }
  return out;
}

// ECDH then HKDF-SHA-256 into the key that wraps a session key for one device.
bool wrapping_key(const SecretKey& own, std::span<const std::uint8_t> peer_public, std::string_view session_id,
                  std::string_view device_id, Wiped<32>& out) {
  Group group = p256();
  BnCtx ctx(BN_CTX_secure_new());
  Point peer = read_point(group.get(), peer_public, ctx.get());
  // False is kept for a bad peer key; library failures below throw instead.
  if (!peer) return false;
  Bn scalar = scalar_of(own);
  Point shared(EC_POINT_new(group.get()));
  Bn x(BN_secure_new());
  Wiped<32> secret;
  // The shared secret is the x coordinate of own scalar times peer point. Padding to 32 bytes
  // matters: an x with leading zero bytes would otherwise come out shorter and no longer be the
  // fixed-width secret that the other end feeds to HKDF.
  if (!shared || !x || EC_POINT_mul(group.get(), shared.get(), nullptr, peer.get(), scalar.get(), ctx.get()) != 1 ||
      EC_POINT_get_affine_coordinates(group.get(), shared.get(), x.get(), nullptr, ctx.get()) != 1 ||
      BN_bn2binpad(x.get(), secret.bytes.data(), 32) != 32) {
    throw std::runtime_error("a point of the curve");
  }
  // With the device in `info` and the session as salt, the same pair of keys yields a different
  // wrapping key for another device or session.
  std::string info = joined({kLabel, kWrapPurpose, device_id});
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* kctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
  // The context holds its own reference to the algorithm, so this one can go at once.
  EVP_KDF_free(kdf);
  char digest[] = "SHA256";
  // The parameters point into `secret`, `info`, `digest` and the session id without copying, so
  // these must stay alive until the derivation returns.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, secret.bytes.data(), secret.bytes.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(session_id.data()), session_id.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()),
      OSSL_PARAM_construct_end()};
  const bool ok = kctx && EVP_KDF_derive(kctx, out.bytes.data(), out.bytes.size(), params) == 1;
  EVP_KDF_CTX_free(kctx);  // wipes its copies
  if (!ok) throw std::runtime_error("HKDF");
  return true;
}

std::string sha256_hex(std::span<const std::uint8_t> data) {
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace

SecretKey::~SecretKey() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

Bytes random_bytes(std::size_t n) {
  Bytes out(n);
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop goes on
  // from `got` until the buffer is full.
  while (got < n) {
    const ssize_t r = ::getrandom(out.data() + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("the system's random source: ") + std::strerror(errno));
    }
    got += static_cast<std::size_t>(r);
  }
  return out;
}

// A draw that is not a valid scalar is thrown away and redrawn, not reduced modulo the order,
// which keeps keys evenly distributed. The order is close to 2^256, so a second round is very
// rare.
SecretKey generate_executor_key() {
  for (;;) {
    Bytes raw = random_bytes(32);
    auto key = parse_secret_key(raw);
    OPENSSL_cleanse(raw.data(), raw.size());
    if (key) return *key;
  }
}

// The returned array is a plain copy that does not zero itself; wiping it falls to the caller.
std::array<std::uint8_t, 32> secret_key_bytes(const SecretKey& key) { return key.bytes(); }

std::optional<SecretKey> parse_secret_key(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 24 || bytes.size() > 32) return std::nullopt;
  SecretKey key;
  // Short input is aligned to the right: 31 bytes go to offset 1 and leave byte 0 zero, so the
  // big-endian value is unchanged.
  std::memcpy(key.bytes_.data() + (32 - bytes.size()), bytes.data(), bytes.size());
  Group group = p256();
  Bn n = scalar_of(key);
  // Borrowed from `group`: it must not be freed, and `group` has to outlive its use.
  const BIGNUM* order = EC_GROUP_get0_order(group.get());
  if (BN_is_zero(n.get()) || BN_cmp(n.get(), order) >= 0) return std::nullopt;
  return key;
}

PublicKey public_key_bytes(const SecretKey& key) {
  Group group = p256();
  BnCtx ctx(BN_CTX_secure_new());
  Bn n = scalar_of(key);
  Point p(EC_POINT_new(group.get()));
  PublicKey out{};
  // The scalar is passed as the multiplier of the curve's generator, the slot that `wrapping_key`
  // leaves null to multiply a peer's point.
  if (!p || EC_POINT_mul(group.get(), p.get(), n.get(), nullptr, nullptr, ctx.get()) != 1 ||
      EC_POINT_point2oct(group.get(), p.get(), POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(), ctx.get()) !=
          out.size()) {
    throw std::runtime_error("a point of the curve");
  }
  return out;
}

nlohmann::ordered_json public_key_jwk(const SecretKey& key) {
  const PublicKey pub = public_key_bytes(key);
  if (!is_curve_point(pub)) throw std::runtime_error("a point of the curve");
  nlohmann::ordered_json jwk;
  jwk["kty"] = "EC";
  jwk["crv"] = "P-256";
  // Index 0 is the 0x04 marker, so X takes bytes 1 to 32 and Y bytes 33 to 64.
  jwk["x"] = b64url(std::span(pub).subspan(1, 32));
  jwk["y"] = b64url(std::span(pub).subspan(33, 32));
  return jwk;
}

std::optional<std::array<std::uint8_t, 32>> jwk_coordinate(const nlohmann::json& jwk, std::string_view member) {
  if (!jwk.is_object()) return std::nullopt;
  auto it = jwk.find(std::string(member));
  if (it == jwk.end() || !it->is_string()) return std::nullopt;
  std::string_view text = it->get_ref<const std::string&>();
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  auto bytes = b64url_decode(text);
  // The length is exact: a coordinate whose leading zero bytes were dropped is refused, not
  // padded.
  if (!bytes || bytes->size() != 32) return std::nullopt;
  std::array<std::uint8_t, 32> out{};
  std::memcpy(out.data(), bytes->data(), 32);
  return out;
}

std::optional<PublicKey> import_public_jwk(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  auto kty = value.find("kty");
  if (kty == value.end() || !kty->is_string() || *kty != "EC") return std::nullopt;
  auto crv = value.find("crv");
  if (crv == value.end() || !crv->is_string() || *crv != "P-256") return std::nullopt;
  auto x = jwk_coordinate(value, "x");
  if (!x) return std::nullopt;
  auto y = jwk_coordinate(value, "y");
  if (!y) return std::nullopt;
  PublicKey out{};
  out[0] = 0x04;
  std::memcpy(out.data() + 1, x->data(), 32);
  std::memcpy(out.data() + 33, y->data(), 32);
  // Two 32-byte values need not satisfy the curve equation, so the assembled point is checked
  // before it is handed out as a key.
  if (!is_curve_point(out)) return std::nullopt;
  return out;
}

bool is_curve_point(std::span<const std::uint8_t> sec1) {
  Group group = p256();
  BnCtx ctx(BN_CTX_new());
  return read_point(group.get(), sec1, ctx.get()) != nullptr;
}

// The executor's key is hashed first whichever end computes the code; swapping the arguments gives
// another digest.
std::string comparison_zova(std::span<const std::uint8_t> executor_public, std::span<const std::uint8_t> device_public) {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_DigestInit_ex(md, EVP_sha256(), nullptr);
  EVP_DigestUpdate(md, kLabel.data(), kLabel.size());
  EVP_DigestUpdate(md, executor_public.data(), executor_public.size());
  EVP_DigestUpdate(md, device_public.data(), device_public.size());
  EVP_DigestFinal_ex(md, digest, &len);
  EVP_MD_CTX_free(md);
  const std::uint32_t head = (std::uint32_t(digest[0]) << 24) | (std::uint32_t(digest[1]) << 16) |
                             (std::uint32_t(digest[2]) << 8) | std::uint32_t(digest[3]);
  // The remainder has at most six digits, so the padding count cannot go below zero. Digest bytes
  // 00 0F 42 47 make 1000007, the remainder is 7 and the code is "000007".
  std::string code = std::to_string(head % kCodeModulus);
  return std::string(6 - code.size(), '0') + code;
}

std::optional<WrappedKey> seal_for_device(const SecretKey& executor, std::span<const std::uint8_t> device_public,
                                          std::string_view session_id, std::string_view device_id,
                                          std::uint32_t key_id, std::span<const std::uint8_t, 32> session_key) {
  Wiped<32> key;
  if (!wrapping_key(executor, device_public, session_id, device_id, key)) return std::nullopt;
  const Bytes nonce = random_bytes(kNonceSize);
  // The key number is authenticated here though it takes no part in the derivation, so a wrapped
  // key presented under another `key_id` does not open.
  const std::string aad = joined({kLabel, kWrapPurpose, device_id, std::to_string(key_id)});
  const Bytes sealed = gcm_seal(key.bytes, nonce, aad, session_key);
  return WrappedKey{b64(nonce), b64(sealed)};
}

std::optional<std::array<std::uint8_t, 32>> open_wrapped_key(const SecretKey& device,
                                                            std::span<const std::uint8_t> executor_public,
                                                            std::string_view session_id, std::string_view device_id,
                                                            std::uint32_t key_id, const WrappedKey& wrapped) {
  Wiped<32> key;
  if (!wrapping_key(device, executor_public, session_id, device_id, key)) return std::nullopt;
  auto nonce = decode_base64(wrapped.nonce);
  auto sealed = decode_base64(wrapped.ciphertext);
  if (!nonce || !sealed) return std::nullopt;
  const std::string aad = joined({kLabel, kWrapPurpose, device_id, std::to_string(key_id)});
  auto plain = gcm_open(key.bytes, *nonce, aad, *sealed);
  // The tag proves who sealed the bytes, not how many there are, and the copy below needs exactly
  // 32.
  if (!plain || plain->size() != 32) return std::nullopt;
  std::array<std::uint8_t, 32> out{};
  std::memcpy(out.data(), plain->data(), 32);
  // Freeing a vector does not clear it, so the decrypted key is wiped first.
  OPENSSL_cleanse(plain->data(), plain->size());
  return out;
}

// Sender and kind are part of the text, so a sealed event does not open as a request. Session
// "s1", sender "executor", kind "event" and key 3 give "s1|executor|event|3".
std::string envelope_aad(std::string_view session_id, std::string_view sender, std::string_view kind,
                         std::uint32_t key_id) {
  return joined({session_id, sender, kind, std::to_string(key_id)});
}

// A fresh random nonce is drawn per call because GCM breaks down when a nonce repeats under one
// key. The same text therefore seals differently each time.
SealedBody seal_body(std::span<const std::uint8_t, 32> session_key, std::string_view aad, std::string_view plain) {
  const Bytes nonce = random_bytes(kNonceSize);
  const Bytes sealed = gcm_seal(session_key, nonce, aad,
                                std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()));
  return SealedBody{b64(nonce), b64(sealed)};
}

SealedBody seal_event_body(std::span<const std::uint8_t, 32> session_key, std::string_view session_id,
                           std::uint32_t key_id, std::string_view json_text) {
  return seal_body(session_key, envelope_aad(session_id, "executor", "event", key_id), json_text);
}

std::optional<Bytes> open_body(std::span<const std::uint8_t, 32> session_key, std::string_view aad,
                               std::string_view nonce, std::string_view body) {
  auto n = decode_base64(nonce);
  // `gcm_seal` is given 12-byte nonces throughout, so another length is refused before the body is
  // decoded.
  if (!n || n->size() != kNonceSize) return std::nullopt;
  auto b = decode_base64(body);
  if (!b) return std::nullopt;
  return gcm_open(session_key, *n, aad, *b);
}

// Rebuilds the associated data with the device as sender and "request" as kind; a body sealed with
// other values yields none.
std::optional<Bytes> open_device_request(std::span<const std::uint8_t, 32> session_key, std::string_view session_id,
                                         std::string_view device_id, std::uint32_t key_id, std::string_view nonce,
                                         std::string_view body) {
  return open_body(session_key, envelope_aad(session_id, device_id, "request", key_id), nonce, body);
}

// Starts with the label and the image purpose, unlike `envelope_aad`, which keeps images and
// message bodies apart under one session key.
std::string blob_aad(std::string_view session_id, std::uint32_t key_id) {
  return joined({kLabel, kImagePurpose, session_id, std::to_string(key_id)});
}

// The ciphertext stays raw while the nonce is base64. The digest covers the plain bytes, so a
// receiver can compare it only after opening.
SealedBlob seal_blob(std::span<const std::uint8_t, 32> session_key, std::string_view session_id, std::uint32_t key_id,
                     std::span<const std::uint8_t> plain) {
  const Bytes nonce = random_bytes(kNonceSize);
  SealedBlob out;
  out.ciphertext = gcm_seal(session_key, nonce, blob_aad(session_id, key_id), plain);
  out.nonce = b64(nonce);
  out.sha256 = sha256_hex(plain);
  return out;
}

std::optional<Bytes> decode_base64(std::string_view text) {
  auto r = core::sync::base64_decode_strict(text);
  if (!r) return std::nullopt;
  return std::move(*r);
}

std::optional<std::array<std::uint8_t, 32>> decode_session_key(std::string_view text) {
  auto bytes = decode_base64(text);
  if (!bytes || bytes->size() != 32) {
    // Bytes of the wrong length may still be part of a key, so they are wiped on the failure path
    // too.
    if (bytes) OPENSSL_cleanse(bytes->data(), bytes->size());
    return std::nullopt;
  }
  std::array<std::uint8_t, 32> out{};
  std::memcpy(out.data(), bytes->data(), 32);
  OPENSSL_cleanse(bytes->data(), bytes->size());
  return out;
}

}  // namespace core::remote

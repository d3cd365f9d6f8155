/*
 * Parses minisign key and signature files and checks Ed25519 signatures with OpenSSL. A caller
 * parses both texts, then verifies either the whole data at once or a BLAKE2b-512 digest, which
 * MinisignHasher can build piece by piece for data not held in memory. Both ways compare key ids,
 * check the signature over the content and then the global signature over the trusted comment, so
 * the comment may be relied on only after a verify call succeeds. Failures come back as message
 * strings.
 */
#include "core/packages/minisign.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "base/base64.h"
#include "base/utf8.h"

namespace core::packages {

namespace {

constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
constexpr std::string_view kUnsupported = "This signature algorithm is not supported by this implementation";
constexpr std::string_view kOtherKey = "The signature was created with a different key than the one provided";
constexpr std::string_view kFailed = "The signature verification failed";

// Strict standard Base64: length a multiple of 4, "=" only at the end, no stray bits.
std::expected<std::vector<uint8_t>, std::string> b64_strict(std::string_view s) {
  std::vector<uint8_t> out;
  // At most two "=" count as padding; a third stays in the body and fails there as "Invalid
  // padding".
  size_t pad = 0;
  while (pad < 2 && pad < s.size() && s[s.size() - 1 - pad] == '=') ++pad;
  const size_t body = s.size() - pad;
  for (size_t i = 0; i < body; ++i)
    if (base::base64_digit(s[i]) < 0)
      return std::unexpected(s[i] == '=' ? std::string("Invalid padding")
                                         : "Invalid symbol " + std::to_string(static_cast<unsigned char>(s[i])) +
                                               ", offset " + std::to_string(i) + ".");
  if (s.size() % 4 != 0) return std::unexpected(pad ? std::string("Invalid padding") : std::string("Invalid input length"));
  // Collects six bits per digit and emits a byte once eight are there, keeping the remainder in
  // acc. "TWE=" has the digits 19, 22 and 4: after two, acc is 1238, giving byte 77 with remainder
  // 6; the third makes 388, giving byte 97 with remainder 0. The result is "Ma".
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < body; ++i) {
    acc = (acc << 6) | static_cast<uint32_t>(base::base64_digit(s[i]));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  // Leftover bits must be zero, so that a byte sequence has just one accepted spelling: "TWF="
  // would also decode to "Ma" but leaves a remainder of 1. A nonzero remainder implies at least
  // one digit, so body - 1 is in range.
  if (acc != 0) return std::unexpected("Invalid last symbol " + std::to_string(static_cast<unsigned char>(s[body - 1])) +
                                       ", offset " + std::to_string(body - 1) + ".");
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// The views point into text, which must outlive them. A final newline adds no empty last line,
// while empty lines in between are kept, so line positions stay true.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t nl = std::min(text.find('\n', start), text.size());
    std::string_view line = text.substr(start, nl - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = nl + 1;
  }
  return lines;
}

bool ed25519_verify(const std::array<uint8_t, 32>& key, const uint8_t* sig, const uint8_t* msg, size_t len) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // No digest is named because Ed25519 does its own hashing; OpenSSL accepts it only through the
  // one-shot verify call below, not in updates.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Only 1 means a match. Errors may be negative, so testing for nonzero would accept them.
  return EVP_DigestVerify(ctx.get(), sig, 64, msg, len) == 1;
}

std::optional<std::array<uint8_t, 64>> blake2b512(std::string_view data) {
  std::array<uint8_t, 64> out{};
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_blake2b512(), nullptr) != 1 || len != 64)
    return std::nullopt;
  return out;
}

}  // namespace

// For a public key held as Base64 of its whole file, this undoes the outer layer. The key line
// inside is Base64 again, which parse_minisign_public_key decodes.
std::expected<std::string, std::string> decode_base64_text(std::string_view text) {
  auto bytes = b64_strict(trim(text));
  if (!bytes) return std::unexpected(bytes.error());
  std::string out(bytes->begin(), bytes->end());
  if (auto bad = base::validate_utf8(out)) return std::unexpected(bad->message());
  return out;
}

std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() < 2) return std::unexpected(std::string(kInvalidEncoding));
  auto bin = b64_strict(trim(lines[1]));
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key. The first line is a
  // free comment and is not examined.
  if (!bin || bin->size() != 42) return std::unexpected(std::string(kInvalidEncoding));
  if ((*bin)[0] != 'E' || (*bin)[1] != 'd') return std::unexpected(std::string(kUnsupported));
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), bin->data() + 2, 8);
  std::memcpy(key.key.data(), bin->data() + 10, 32);
  return key;
}

std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text) {
  const auto lines = lines_of(text);
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (lines.size() < 4 || !lines[2].starts_with(kTrusted)) return std::unexpected(std::string(kInvalidEncoding));
  auto bin = b64_strict(trim(lines[1]));
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature.
  if (!bin || bin->size() != 74) return std::unexpected(std::string(kInvalidEncoding));
  auto global = b64_strict(trim(lines[3]));
  if (!global || global->size() != 64) return std::unexpected(std::string(kInvalidEncoding));
  MinisignSignature sig;
  // "Ed" signs the data itself, "ED" its BLAKE2b-512 hash. The flag makes minisign_verify choose
  // the matching message.
  if ((*bin)[0] == 'E' && (*bin)[1] == 'd') sig.prehashed = false;
  else if ((*bin)[0] == 'E' && (*bin)[1] == 'D') sig.prehashed = true;
  else return std::unexpected(std::string(kUnsupported));
  std::memcpy(sig.key_id.data(), bin->data() + 2, 8);
  std::memcpy(sig.signature.data(), bin->data() + 10, 64);
  // Kept untrimmed after the prefix, because the global signature covers these exact bytes;
  // dropping even a trailing space would make verification fail.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

namespace {

std::expected<void, std::string> verify_global(const MinisignPublicKey& key, const MinisignSignature& sig) {
  // The signed message is the 64 raw signature bytes followed directly by the comment. This ties
  // the comment to its signature, so a comment from another signature file does not verify here.
  std::string global(sig.signature.begin(), sig.signature.end());
  global += sig.trusted_comment;
  if (!ed25519_verify(key.key, sig.global_signature.data(), reinterpret_cast<const uint8_t*>(global.data()),
                      global.size()))
    return std::unexpected(std::string(kFailed));
  return {};
}

}  // namespace

std::expected<void, std::string> minisign_verify(const MinisignPublicKey& key, const MinisignSignature& sig,
                                                 std::string_view data) {
  // Yields a clearer error for the wrong key. A matching id proves nothing by itself; the
  // signature checks decide.
  if (key.key_id != sig.key_id) return std::unexpected(std::string(kOtherKey));
  bool ok;
  if (sig.prehashed) {
    auto hash = blake2b512(data);
    // A failed hash counts as a failed verification.
    ok = hash && ed25519_verify(key.key, sig.signature.data(), hash->data(), hash->size());
  } else {
    ok = ed25519_verify(key.key, sig.signature.data(), reinterpret_cast<const uint8_t*>(data.data()), data.size());
  }
  if (!ok) return std::unexpected(std::string(kFailed));
  return verify_global(key, sig);
}

std::expected<void, std::string> minisign_verify_digest(const MinisignPublicKey& key, const MinisignSignature& sig,
                                                        const std::array<uint8_t, 64>& digest) {
  if (key.key_id != sig.key_id) return std::unexpected(std::string(kOtherKey));
  // A signature that is not prehashed covers the data itself and cannot be checked from a digest,
  // so it is refused even if the content is right.
  if (!sig.prehashed || !ed25519_verify(key.key, sig.signature.data(), digest.data(), digest.size()))
    return std::unexpected(std::string(kFailed));
  return verify_global(key, sig);
}

MinisignHasher::MinisignHasher() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_) EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_blake2b512(), nullptr);
}
MinisignHasher::~MinisignHasher() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }
void MinisignHasher::update(std::string_view piece) {
  if (ctx_) EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), piece.data(), piece.size());
}
// Ends the hash and frees the context, so one hasher serves one message and later updates are
// ignored. Clearing the pointer keeps the destructor from freeing it again.
std::array<uint8_t, 64> MinisignHasher::finish() {
  std::array<uint8_t, 64> out{};
  unsigned int len = 0;
  if (ctx_) EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), out.data(), &len);
  EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
  ctx_ = nullptr;
  return out;
}

}  // namespace core::packages

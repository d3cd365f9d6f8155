// A minisign verifier: public keys and signature files as minisign writes them, Ed25519
// over the data (legacy) or over its BLAKE2b-512 (prehashed), the key id and the global
// signature over the signature and its trusted comment. Knows nothing of catalogs.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace core::packages {

// Faults carry minisign's own texts ("The signature verification failed", ...).
struct MinisignPublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<uint8_t, 64> global_signature{};
};

// The text of a public-key file (comment line, key line).
std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text);
// The text of a signature file (comment, signature, "trusted comment: ...", global signature).
std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text);
std::expected<void, std::string> minisign_verify(const MinisignPublicKey& key, const MinisignSignature& signature,
                                                 std::string_view data);

// The BLAKE2b-512 of data that arrives in pieces, for a prehashed signature checked without
// hashing the whole data again.
class MinisignHasher {
 public:
  MinisignHasher();
  ~MinisignHasher();
  MinisignHasher(const MinisignHasher&) = delete;
  MinisignHasher& operator=(const MinisignHasher&) = delete;
  void update(std::string_view piece);
  // The digest of everything given so far; further pieces are not taken afterwards.
  std::array<uint8_t, 64> finish();

 private:
  void* ctx_;
};

// As `minisign_verify` for a prehashed signature, given the data's BLAKE2b-512; a legacy
// signature cannot be checked from a digest and fails.
std::expected<void, std::string> minisign_verify_digest(const MinisignPublicKey& key,
                                                        const MinisignSignature& signature,
                                                        const std::array<uint8_t, 64>& digest);

// Standard Base64 with padding, blanks at both ends ignored, read as UTF-8 text; faults are
// the decoder's ("Invalid padding") or the UTF-8 check's texts.
std::expected<std::string, std::string> decode_base64_text(std::string_view text);

}  // namespace core::packages

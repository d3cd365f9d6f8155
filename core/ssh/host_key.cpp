/*
 * Takes apart and formats public-key blobs with functions that share no state.
 */
#include "core/ssh/host_key.h"

#include <openssl/sha.h>

#include "base/base64.h"

namespace core::ssh {

std::optional<Blob> base64_decode_strict(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return base::base64_decode_padded(text);
}

std::optional<std::string> blob_algorithm(std::span<const std::uint8_t> blob) {
  if (blob.size() < 4) return std::nullopt;
  const std::uint32_t n = (std::uint32_t(blob[0]) << 24) | (std::uint32_t(blob[1]) << 16) | (std::uint32_t(blob[2]) << 8) | blob[3];
  // The blob opens with a four-byte big-endian length. It is compared with size - 4, which cannot
  // wrap after the check above, whereas n + 4 could. For "ssh-ed25519" n is 11, so at least 15
  // bytes are needed.
  if (n == 0 || n > blob.size() - 4 || n > 256) return std::nullopt;
  std::string name(blob.begin() + 4, blob.begin() + 4 + n);
  for (unsigned char c : name)
    if (c <= 0x20 || c >= 0x7f) return std::nullopt;
  return name;
}

std::string fingerprint_sha256(std::span<const std::uint8_t> blob) {
  std::uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(blob.data(), blob.size(), digest);
  // The 32-byte digest encodes to 44 characters, the last one padding, which leaves 43.
  std::string text = base::base64_encode(digest);
  while (!text.empty() && text.back() == '=') text.pop_back();
  return "SHA256:" + text;
}

std::string openssh_public_text(std::string_view algorithm, std::span<const std::uint8_t> blob) {
  return std::string(algorithm) + " " + base::base64_encode(blob);
}

bool is_rsa_algorithm(std::string_view algorithm) {
  return algorithm == "ssh-rsa" || algorithm == "rsa-sha2-256" || algorithm == "rsa-sha2-512";
}

}  // namespace core::ssh

// Public-key blobs as SSH carries them: the algorithm name inside, the OpenSSH fingerprint
// and public-key line, and strict Base64. Knows nothing of libssh or of files.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace core::ssh {

using Blob = std::vector<std::uint8_t>;

// Base64 that must fill the whole text (padding where needed); none on any other byte.
std::optional<Blob> base64_decode_strict(std::string_view text);

// The algorithm name the blob starts with (an SSH string); none when the blob does not
// start with a non-empty printable name that fits.
std::optional<std::string> blob_algorithm(std::span<const std::uint8_t> blob);

// "SHA256:" and the unpadded standard Base64 of the blob's SHA-256 digest.
std::string fingerprint_sha256(std::span<const std::uint8_t> blob);

// "ssh-ed25519 AAAA…": the algorithm, a space, the blob in Base64.
std::string openssh_public_text(std::string_view algorithm, std::span<const std::uint8_t> blob);

// Whether `algorithm` is one of the three names an RSA key signs with.
bool is_rsa_algorithm(std::string_view algorithm);

}  // namespace core::ssh

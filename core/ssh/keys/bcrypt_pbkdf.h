// bcrypt_pbkdf as OpenSSH derives the key and vector of an encrypted private key: SHA-512 and
// the salted Blowfish key schedule of OpenBSD's bcrypt. Knows nothing of key formats.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace core::ssh {

// Fills `out` (1 to 1024 bytes) from the passphrase and salt with `rounds` rounds (at least 1);
// false on a bad length or round count.
bool bcrypt_pbkdf(std::string_view passphrase, std::span<const std::uint8_t> salt, std::uint32_t rounds,
                  std::span<std::uint8_t> out);

}  // namespace core::ssh

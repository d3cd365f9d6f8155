// New Ed25519 key pairs in OpenSSH's "openssh-key-v1" format, written by us: OpenSSL's
// Ed25519, AES-256-CTR under our bcrypt_pbkdf (16 rounds, 16-byte salt) when a passphrase is
// given; both files flushed, and the folder, before the answer. Knows nothing of the interface.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "core/ssh/keys/key_files.h"

namespace core::ssh {

struct GenerateError {
  bool exists = false;  // something is at the private or ".pub" path
  std::string text;
};

// The armoured private key (70-character lines, each ended by LF) of one Ed25519 key.
std::expected<std::string, std::string> openssh_private_key_text(const std::array<std::uint8_t, 32>& seed,
                                                                 const std::string& comment,
                                                                 const std::optional<std::string>& passphrase);

// Makes the pair at `path` and `path`.pub and answers its KeyInfo (`encrypted` from whether a
// non-empty passphrase was given). An existing entry at either path fails with "{path} exists".
std::expected<KeyInfo, GenerateError> generate_key(const std::filesystem::path& path,
                                                   const std::optional<std::string>& passphrase,
                                                   const std::string& comment);

}  // namespace core::ssh

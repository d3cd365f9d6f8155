// A private key file as PuTTY's parts (Ed25519, ECDSA P-256/384/521, RSA), whatever format it
// is in, and the PuTTY file written over a target through a flushed 0600 sibling. Knows
// nothing of the interface.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "core/ssh/keys/ppk.h"
#include "core/ssh/ssh_error.h"

namespace core::ssh {

// The key's parts; a key error with the reader's text, or "{type} keys cannot go to .ppk".
std::expected<PpkKey, SshError> ppk_key_from_file(const std::string& path, const std::optional<std::string>& passphrase);

// Writes `text` through a new 0600 sibling, flushed and renamed over `target`: the target is
// 0600 afterwards, and a failed write leaves it as it was. Answers the system's text.
std::expected<void, std::string> replace_private_file(const std::filesystem::path& target, std::string_view text);

}  // namespace core::ssh

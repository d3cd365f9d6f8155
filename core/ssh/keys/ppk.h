// PuTTY private key files: our writer of format 3 (Argon2id 8192 KiB, 21 passes, AES-256-CBC,
// HMAC-SHA-256) and our reader of formats 2 and 3 (every Argon2 flavour), the MAC checked
// before anything is used, every length and Argon2 figure bounded before anything is
// allocated or derived. Also the private parts of a key as PuTTY lays them out, and their
// form as an unencrypted OpenSSH key that libssh loads. Knows nothing of files or sessions.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core::ssh {

using Bytes = std::vector<std::uint8_t>;

// Bytes wiped when they go.
struct SecretBytes {
  Bytes bytes;
  SecretBytes() = default;
  explicit SecretBytes(Bytes b) : bytes(std::move(b)) {}
  SecretBytes(SecretBytes&&) = default;
  SecretBytes& operator=(SecretBytes&&) = default;
  ~SecretBytes();
};

struct SecretText {
  std::string text;
  SecretText() = default;
  explicit SecretText(std::string t) : text(std::move(t)) {}
  SecretText(SecretText&&) = default;
  SecretText& operator=(SecretText&&) = default;
  ~SecretText();
};

// A key as PuTTY stores it: the public blob and the private blob (Ed25519: the seed as a
// string; ECDSA: the scalar as an mpint; RSA: d, p, q, iqmp as mpints).
struct PpkKey {
  std::string algorithm;
  std::string comment;
  Bytes public_blob;
  SecretBytes private_blob;
};

struct PpkError {
  std::string text;
  bool encrypted = false;  // a passphrase is needed, or the given one did not open the file
};

bool is_ppk_text(std::string_view text);
// The algorithm of the first line, without reading further.
std::optional<std::string> ppk_algorithm(std::string_view text);
// Whether the file says it is encrypted (and is whole enough to carry its MAC).
bool ppk_text_encrypted(std::string_view text);

// "The key is encrypted" without a passphrase for an encrypted file; "wrong passphrase" when
// the MAC does not match under it; "the key file's MAC does not match" for a damaged plain one.
std::expected<PpkKey, PpkError> read_ppk(std::string_view text, const std::optional<std::string>& passphrase);

// The format 3 text; encrypted when a non-empty passphrase is given. Fails with the key
// derivation's text.
std::expected<std::string, std::string> write_ppk(const PpkKey& key, const std::optional<std::string>& passphrase);

// The unencrypted "openssh-key-v1" text of the key, for libssh to load; fails for a blob
// that does not hold its type's fields.
std::expected<SecretText, std::string> ppk_to_openssh_text(const PpkKey& key);

}  // namespace core::ssh

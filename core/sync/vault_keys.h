// The vault's key material: the random vault key, its two wrappings (under the sync password
// and under the recovery key) with Argon2id, AES-256-GCM sealing, the recovery key's text and
// VaultError. Pure functions with no files and no shared state.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/command_error.h"

namespace core::sync {

// 32 random bytes, wiped when dropped.
struct VaultKey {
  std::array<uint8_t, 32> bytes{};
  VaultKey() = default;
  VaultKey(const VaultKey&) = default;
  VaultKey& operator=(const VaultKey&) = default;
  ~VaultKey();
  bool operator==(const VaultKey&) const = default;
};

struct VaultError {
  enum class Kind { WrongSecret, OtherKey, Newer, Corrupt };
  Kind kind = Kind::Corrupt;
  std::string text;  // Corrupt only

  static VaultError wrong_secret() { return {Kind::WrongSecret, {}}; }
  static VaultError other_key() { return {Kind::OtherKey, {}}; }
  static VaultError newer() { return {Kind::Newer, {}}; }
  static VaultError corrupt(std::string text) { return {Kind::Corrupt, std::move(text)}; }

  // "wrong password or recovery key", "sealed with another vault key", "written by a newer
  // Kiv Zova", or the carried text.
  std::string display() const;
  bool operator==(const VaultError&) const = default;
};

// "sync.wrongSecret", "sync.otherKey", "sync.newer" (null detail) and "sync.corrupt" (the
// text as message and detail).
CommandError vault_error_to_command_error(const VaultError& error);

template <typename T>
using VaultResult = std::expected<T, VaultError>;

struct Kdf {
  uint32_t m_kib = 0;
  uint32_t t = 0;
  uint32_t p = 0;
  std::string salt;  // base64
  bool operator==(const Kdf&) const = default;
};

struct Wrapped {
  Kdf kdf;
  std::string key;  // sealed text of the 32 vault-key bytes
  bool operator==(const Wrapped&) const = default;
};

struct Header {
  uint32_t format = 1;
  std::string key_id;
  uint64_t created = 0;
  std::string created_by;
  Wrapped password;
  Wrapped recovery;
  bool operator==(const Header&) const = default;
};

struct KdfParams {
  uint32_t m_kib, t, p;
};
inline constexpr KdfParams kPasswordKdf{65536, 3, 1};
inline constexpr KdfParams kRecoveryKdf{19456, 2, 1};

// Settings read from a file above these never run: a shared folder or a mailed export must
// not buy unbounded memory or time (lanes and work: core/argon2_bounds.h).
inline constexpr uint32_t kMaxKdfMemoryKib = 1048576;

struct NewVault {
  Header header;
  std::string recovery_key;  // 39 characters, shown once
  VaultKey vault_key;
};

VaultResult<NewVault> create_vault(std::string_view password, std::string_view created_by, uint64_t created);
VaultResult<Wrapped> wrap_vault_key(std::string_view secret, const VaultKey& key, KdfParams params);
// Argon2id 0x13 over the secret's bytes with the Kdf's settings; the settings are checked
// first (Corrupt with the failing rule's text).
VaultResult<std::array<uint8_t, 32>> derive_wrapping_key(std::string_view secret, const Kdf& kdf);

// Nonce, ciphertext and tag. Cannot fail.
std::vector<uint8_t> seal_bytes(std::span<const uint8_t, 32> key, std::span<const uint8_t> plaintext);
// Corrupt "too short" under 28 bytes; WrongSecret when the tag does not verify.
VaultResult<std::vector<uint8_t>> open_sealed(std::span<const uint8_t, 32> key, std::span<const uint8_t> sealed);

VaultResult<VaultKey> unwrap_vault_key(std::string_view secret, const Wrapped& wrapped);
// Newer for a header above format 1, before any derivation.
VaultResult<VaultKey> unwrap_vault_key_recovery(const Header& header, std::string_view typed);
// ASCII letters and digits only, upper-cased, 0→O, 8→B, 1→I.
std::string normalize_recovery_key(std::string_view typed);
VaultResult<Header> rewrap_vault_password(const Header& header, const VaultKey& key, std::string_view password);

// Fills the span from the thread's secure generator.
void random_bytes(std::span<uint8_t> out);

}  // namespace core::sync

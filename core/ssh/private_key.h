// Private key files as the login reads them: the whole file as text, decoded by libssh with
// a passphrase, after our own check whether the key is encrypted (libssh cannot tell, and
// without a passphrase OpenSSL would ask on the terminal). Knows nothing of connections.
#pragma once

#include <libssh/libssh.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace core::ssh {

struct KeyFree {
  void operator()(ssh_key key) const { ssh_key_free(key); }
};
using UniqueKey = std::unique_ptr<std::remove_pointer_t<ssh_key>, KeyFree>;

struct KeyReadError {
  std::string text;
  bool encrypted = false;  // the key needs a passphrase that was not given or did not open it
};

// Key files are small: a larger one is refused before it is read whole.
inline constexpr std::uint64_t kKeyFileLimit = 1 << 20;
// The bytes of a regular key file (links followed) of at most kKeyFileLimit bytes.
std::expected<std::string, std::string> read_key_file(const std::string& path);

// Whether the key text is an encrypted OpenSSH, PKCS#8 or PEM key.
bool key_text_encrypted(std::string_view text);

// Reads and decodes the key file. An encrypted key without a passphrase fails with
// "The key is encrypted"; a wrong passphrase with "The key could not be decrypted".
std::expected<UniqueKey, KeyReadError> read_private_key(const std::string& path,
                                                        const std::optional<std::string>& passphrase);

struct LoadedKey {
  UniqueKey key;
  std::string comment;  // as stored in the file (bytes); empty for formats without one
};

// `read_private_key` with the comment the file carries.
std::expected<LoadedKey, KeyReadError> load_private_key(const std::string& path,
                                                        const std::optional<std::string>& passphrase);

// The comment inside a decrypted OpenSSH private section (check integers, one key).
std::optional<std::string> openssh_private_section_comment(std::span<const std::uint8_t> section);

// The private section of a one-key OpenSSH private key, decrypted (aes256-ctr under bcrypt)
// with the passphrase when it is encrypted; none for other formats and ciphers, or when the
// check integers differ (a wrong passphrase).
std::optional<std::vector<std::uint8_t>> openssh_private_section(std::string_view text,
                                                                 const std::optional<std::string>& passphrase);
// The comment inside that section.
std::optional<std::string> openssh_private_comment(std::string_view text, const std::optional<std::string>& passphrase);

}  // namespace core::ssh

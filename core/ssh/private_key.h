// Private key files as the login reads them: the whole file as text, decoded by libssh with
// a passphrase, after our own check whether the key is encrypted (libssh cannot tell, and
// without a passphrase OpenSSL would ask on the terminal). Knows nothing of connections.
#pragma once

#include <libssh/libssh.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace core::ssh {

struct KeyFree {
  void operator()(ssh_key key) const { ssh_key_free(key); }
};
using UniqueKey = std::unique_ptr<std::remove_pointer_t<ssh_key>, KeyFree>;

struct KeyReadError {
  std::string text;
  bool encrypted = false;  // the key needs a passphrase that was not given or did not open it
};

// Whether the key text is an encrypted OpenSSH, PKCS#8 or PEM key.
bool key_text_encrypted(std::string_view text);

// Reads and decodes the key file. An encrypted key without a passphrase fails with
// "The key is encrypted"; a wrong passphrase with "The key could not be decrypted".
std::expected<UniqueKey, KeyReadError> read_private_key(const std::string& path,
                                                        const std::optional<std::string>& passphrase);

}  // namespace core::ssh

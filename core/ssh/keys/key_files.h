// The user's key pairs as files: public key lines parsed and written by us (so that keys
// libssh cannot load, such as DSA, are still listed and fingerprinted), the public half found
// beside a private key, the `KeyInfo` summary, and the identity of an authorized_keys line.
// Knows nothing of connections or of the interface.
#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ssh/host_key.h"
#include "core/ssh/private_key.h"
#include "core/ssh/ssh_error.h"

namespace core::ssh {

// One OpenSSH public key: the algorithm name, the wire blob and the comment (bytes as read).
struct PublicKey {
  std::string algorithm;
  Blob blob;
  std::string comment;
  bool operator==(const PublicKey&) const = default;
};

// Parses "type base64 [comment]" of the first line (up to a line feed or carriage return)
// after trimming Unicode white space; none when the blob is not
// strict Base64, does not name the same algorithm or does not hold that algorithm's fields.
std::optional<PublicKey> parse_public_key_line(std::string_view line);
// "type base64" and, for a non-empty comment, " comment"; fails when the comment is not UTF-8
// or holds a control character: the line is always exactly one line.
std::expected<std::string, std::string> encode_public_key_line(const PublicKey& key);
// The public half of a loaded private key, with the comment the caller read from the file.
std::expected<PublicKey, std::string> public_key_of(ssh_key key, std::string comment);

// The private path with ".pub" appended as text.
std::filesystem::path public_key_path(const std::filesystem::path& private_path);
// "SHA256:…" of the trimmed line; none when it is not a public key line.
std::optional<std::string> key_fingerprint(std::string_view line);
// The ".pub" line normalised, else the public half of the private key (opened with the
// passphrase); a key error with the reader's text when neither serves.
std::expected<std::string, SshError> read_public_key_file(const std::filesystem::path& private_path,
                                                          const std::optional<std::string>& passphrase);

struct KeyInfo {
  std::filesystem::path path;
  std::string public_line;  // "" when the key cannot be encoded
  std::string algorithm;
  std::string fingerprint;
  std::string comment;  // the longest valid UTF-8 prefix
  bool encrypted = false;
};

// The summary of a pair; `encrypted` from loading the private key without a passphrase.
KeyInfo key_info(const std::filesystem::path& private_path, const PublicKey& key);
// {path, public, algorithm, fingerprint, comment, encrypted} in that order.
nlohmann::ordered_json key_info_json(const KeyInfo& info);
// Every pair of the folder in listing order: a "*.pub" holding a key line beside a regular
// file (links followed) without the suffix. A folder that cannot be read gives none.
std::vector<KeyInfo> list_keys(const std::filesystem::path& folder);
// Sorted by private path, byte by byte per component.
void sort_key_infos(std::vector<KeyInfo>& keys);

// (type, blob) of an authorized_keys or ".pub" line: the first token starting "ssh-",
// "ecdsa-" or "sk-" and the token after it; none without both.
std::optional<std::pair<std::string, std::string>> authorized_key_identity(std::string_view line);
// Whether any line of the (lossily decoded) authorized_keys text holds that identity; lines
// split at LF with one CR before it dropped.
bool authorized_keys_hold(std::string_view content, const std::pair<std::string, std::string>& identity);

// Whether the text holds a control character (below 32, or 127): no comment of a key may,
// since a line feed in it would make a second authorized_keys line.
bool has_control_character(std::string_view text);
inline constexpr std::string_view kControlInComment = "the comment holds a control character";

// The longest leading run of `bytes` that is valid UTF-8.
std::string valid_utf8_prefix(std::string_view bytes);

}  // namespace core::ssh

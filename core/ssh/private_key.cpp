#include "core/ssh/private_key.h"

#include "base/io.h"
#include "base/utf8.h"
#include "core/ssh/host_key.h"

namespace core::ssh {

namespace {

// Refuses every question, so that nothing ever asks on a terminal.
int no_prompt(const char*, char*, size_t, int, int, void*) { return -1; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// The cipher name of an OpenSSH private key ("none" for a plain one).
std::optional<std::string> openssh_cipher(std::string_view text) {
  constexpr std::string_view kBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
  constexpr std::string_view kEnd = "-----END OPENSSH PRIVATE KEY-----";
  const size_t b = text.find(kBegin);
  if (b == std::string_view::npos) return std::nullopt;
  const size_t e = text.find(kEnd, b);
  if (e == std::string_view::npos) return std::nullopt;
  std::string body;
  for (char c : text.substr(b + kBegin.size(), e - b - kBegin.size()))
    if (c != '\n' && c != '\r' && c != ' ' && c != '\t') body.push_back(c);
  auto blob = base64_decode_strict(body);
  constexpr std::string_view kMagic("openssh-key-v1\0", 15);
  if (!blob || blob->size() < kMagic.size() + 4) return std::nullopt;
  if (std::string_view(reinterpret_cast<const char*>(blob->data()), kMagic.size()) != kMagic) return std::nullopt;
  const auto* p = blob->data() + kMagic.size();
  const std::uint32_t n = (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
  if (n > blob->size() - kMagic.size() - 4) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(p + 4), n);
}

}  // namespace

bool key_text_encrypted(std::string_view text) {
  if (auto cipher = openssh_cipher(text)) return *cipher != "none";
  if (text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string_view::npos) return true;
  return text.find("Proc-Type: 4,ENCRYPTED") != std::string_view::npos;
}

std::expected<UniqueKey, KeyReadError> read_private_key(const std::string& path,
                                                        const std::optional<std::string>& passphrase) {
  auto bytes = base::read_file_bytes(path);
  if (!bytes) return std::unexpected(KeyReadError{bytes.error().display(), false});
  std::string text(bytes->begin(), bytes->end());
  if (!base::is_valid_utf8(text)) return std::unexpected(KeyReadError{"stream did not contain valid UTF-8", false});
  const bool encrypted = key_text_encrypted(text);
  if (encrypted && !passphrase) return std::unexpected(KeyReadError{"The key is encrypted", true});
  ssh_key key = nullptr;
  const std::string b64(trim(text));
  const int rc = ssh_pki_import_privkey_base64(b64.c_str(), passphrase ? passphrase->c_str() : nullptr, no_prompt,
                                               nullptr, &key);
  if (rc != SSH_OK || !key) {
    if (encrypted) return std::unexpected(KeyReadError{"The key could not be decrypted", true});
    return std::unexpected(KeyReadError{"The key could not be decoded", false});
  }
  return UniqueKey(key);
}

}  // namespace core::ssh

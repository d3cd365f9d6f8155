#include "core/ssh/private_key.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "base/io.h"
#include "base/utf8.h"
#include "core/ssh/host_key.h"
#include "core/ssh/keys/bcrypt_pbkdf.h"
#include "core/ssh/keys/ppk.h"
#include "core/ssh/keys/wire.h"

namespace core::ssh {

namespace {

// Refuses every question, so that nothing ever asks on a terminal.
int no_prompt(const char*, char*, size_t, int, int, void*) { return -1; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// The decoded body of an OpenSSH private key, checked to start with the magic.
std::optional<Blob> openssh_blob(std::string_view text) {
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
  return blob;
}

constexpr size_t kMagicSize = 15;

// The cipher name of an OpenSSH private key ("none" for a plain one).
std::optional<std::string> openssh_cipher(std::string_view text) {
  auto blob = openssh_blob(text);
  if (!blob) return std::nullopt;
  WireReader r{std::span<const std::uint8_t>(*blob).subspan(kMagicSize)};
  return r.string();
}

// A PEM-style block whose END line follows its BEGIN line: a key cut short is no key.
bool has_block(std::string_view text, std::string_view label) {
  const size_t b = text.find("-----BEGIN " + std::string(label) + "-----");
  return b != std::string_view::npos && text.find("-----END " + std::string(label) + "-----", b) != std::string_view::npos;
}

}  // namespace

std::expected<std::string, std::string> read_key_file(const std::string& path) {
  auto bytes = base::read_file_bytes(path, kKeyFileLimit);
  if (!bytes) return std::unexpected(bytes.error().display());
  if (bytes->size() > kKeyFileLimit) return std::unexpected("the key file is too large");
  return std::string(bytes->begin(), bytes->end());
}

bool key_text_encrypted(std::string_view text) {
  if (is_ppk_text(text)) return ppk_text_encrypted(text);
  if (auto cipher = openssh_cipher(text)) return *cipher != "none";
  if (has_block(text, "ENCRYPTED PRIVATE KEY")) return true;
  const size_t proc = text.find("Proc-Type: 4,ENCRYPTED");
  return proc != std::string_view::npos && text.find("-----END ", proc) != std::string_view::npos;
}

std::optional<std::string> openssh_private_section_comment(std::span<const std::uint8_t> section) {
  WireReader r(section);
  if (!r.u32() || !r.u32()) return std::nullopt;
  auto type = r.string();
  if (!type) return std::nullopt;
  int strings = 0;
  if (*type == "ssh-ed25519") strings = 2;
  else if (*type == "ssh-rsa") strings = 6;
  else if (*type == "ssh-dss") strings = 5;
  else if (type->starts_with("ecdsa-sha2-")) strings = 3;
  else if (*type == "sk-ecdsa-sha2-nistp256@openssh.com" || *type == "sk-ssh-ed25519@openssh.com") {
    const int before = *type == "sk-ssh-ed25519@openssh.com" ? 2 : 3;  // key fields and application
    for (int i = 0; i < before; ++i)
      if (!r.string()) return std::nullopt;
    if (!r.byte() || !r.string() || !r.string()) return std::nullopt;  // flags, handle, reserved
  } else {
    return std::nullopt;
  }
  for (int i = 0; i < strings; ++i)
    if (!r.string()) return std::nullopt;
  return r.string();
}

std::optional<std::vector<std::uint8_t>> openssh_private_section(std::string_view text,
                                                                 const std::optional<std::string>& passphrase) {
  auto blob = openssh_blob(text);
  if (!blob) return std::nullopt;
  WireReader r{std::span<const std::uint8_t>(*blob).subspan(kMagicSize)};
  auto cipher = r.string();
  auto kdf = r.string();
  auto kdf_options = r.string();
  auto n = r.u32();
  if (!cipher || !kdf || !kdf_options || !n || *n != 1 || !r.string()) return std::nullopt;
  auto section = r.string();
  if (!section) return std::nullopt;
  std::vector<std::uint8_t> bytes(section->begin(), section->end());
  OPENSSL_cleanse(section->data(), section->size());
  if (*cipher == "aes256-ctr" && *kdf == "bcrypt" && passphrase) {
    WireReader o(std::span(reinterpret_cast<const std::uint8_t*>(kdf_options->data()), kdf_options->size()));
    auto salt = o.string();
    auto rounds = o.u32();
    // Bounded like the salt: OpenSSH writes 16 bytes and 16 rounds by default.
    if (!salt || !rounds || salt->empty() || salt->size() > 1024 || *rounds == 0 || *rounds > 1024) return std::nullopt;
    std::vector<std::uint8_t> key_iv(48);
    const std::span<const std::uint8_t> salt_bytes(reinterpret_cast<const std::uint8_t*>(salt->data()), salt->size());
    bool ok = bcrypt_pbkdf(*passphrase, salt_bytes, *rounds, key_iv);
    EVP_CIPHER_CTX* ctx = ok ? EVP_CIPHER_CTX_new() : nullptr;
    int len = 0;
    ok = ctx && EVP_DecryptInit_ex(ctx, EVP_aes_256_ctr(), nullptr, key_iv.data(), key_iv.data() + 32) == 1 &&
         EVP_DecryptUpdate(ctx, bytes.data(), &len, bytes.data(), static_cast<int>(bytes.size())) == 1;
    EVP_CIPHER_CTX_free(ctx);
    OPENSSL_cleanse(key_iv.data(), key_iv.size());
    if (!ok) return std::nullopt;
  } else if (*cipher != "none") {
    return std::nullopt;
  }
  WireReader check(bytes);
  auto a = check.u32(), b = check.u32();
  if (!a || !b || *a != *b) {
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return std::nullopt;
  }
  return bytes;
}

std::optional<std::string> openssh_private_comment(std::string_view text, const std::optional<std::string>& passphrase) {
  auto section = openssh_private_section(text, passphrase);
  if (!section) return std::nullopt;
  auto comment = openssh_private_section_comment(*section);
  OPENSSL_cleanse(section->data(), section->size());
  return comment;
}

std::expected<UniqueKey, KeyReadError> read_private_key(const std::string& path,
                                                        const std::optional<std::string>& passphrase) {
  auto read = read_key_file(path);
  if (!read) return std::unexpected(KeyReadError{read.error(), false});
  std::string text = std::move(*read);
  if (!base::is_valid_utf8(text)) return std::unexpected(KeyReadError{"stream did not contain valid UTF-8", false});
  const bool encrypted = key_text_encrypted(text);
  if (encrypted && !passphrase) return std::unexpected(KeyReadError{"The key is encrypted", true});
  ssh_key key = nullptr;
  if (is_ppk_text(text)) {
    // Ours: libssh reads no PuTTY files. The key goes to libssh as a plain OpenSSH key.
    auto ppk = read_ppk(text, passphrase);
    if (!ppk) return std::unexpected(KeyReadError{ppk.error().text, ppk.error().encrypted});
    auto plain = ppk_to_openssh_text(*ppk);
    if (!plain) return std::unexpected(KeyReadError{plain.error(), false});
    const int rc = ssh_pki_import_privkey_base64(plain->text.c_str(), nullptr, no_prompt, nullptr, &key);
    if (rc != SSH_OK || !key) return std::unexpected(KeyReadError{"The key could not be decoded", false});
    return UniqueKey(key);
  }
  const std::string b64(trim(text));
  const int rc = ssh_pki_import_privkey_base64(b64.c_str(), passphrase ? passphrase->c_str() : nullptr, no_prompt,
                                               nullptr, &key);
  if (rc != SSH_OK || !key) {
    if (encrypted) return std::unexpected(KeyReadError{"The key could not be decrypted", true});
    return std::unexpected(KeyReadError{"The key could not be decoded", false});
  }
  return UniqueKey(key);
}

std::expected<LoadedKey, KeyReadError> load_private_key(const std::string& path,
                                                        const std::optional<std::string>& passphrase) {
  auto key = read_private_key(path, passphrase);
  if (!key) return std::unexpected(key.error());
  LoadedKey loaded{std::move(*key), {}};
  if (auto text = read_key_file(path)) {
    if (is_ppk_text(*text)) {
      const size_t at = text->find("\nComment: ");
      if (at != std::string::npos) {
        const size_t start = at + 10, end = text->find('\n', start);
        loaded.comment = text->substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (loaded.comment.ends_with('\r')) loaded.comment.pop_back();
      }
    } else {
      loaded.comment = openssh_private_comment(*text, passphrase).value_or("");
    }
  }
  return loaded;
}

}  // namespace core::ssh

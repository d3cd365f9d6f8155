#include "core/ssh/keys/key_generate.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "base/base64.h"
#include "base/io.h"
#include "core/ssh/keys/bcrypt_pbkdf.h"
#include "core/ssh/keys/wire.h"

namespace core::ssh {

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Wipes what it held when it goes.
struct Wiped {
  Bytes bytes;
  ~Wiped() {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  }
};

struct WipedText {
  std::string text;
  ~WipedText() {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  }
};

std::optional<std::array<std::uint8_t, 32>> ed25519_public(const std::array<std::uint8_t, 32>& seed) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()), EVP_PKEY_free);
  if (!key) return std::nullopt;
  std::array<std::uint8_t, 32> pub{};
  size_t len = pub.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), pub.data(), &len) != 1 || len != pub.size()) return std::nullopt;
  return pub;
}

bool aes256_ctr(std::span<const std::uint8_t> key_iv, std::span<std::uint8_t> data) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int n = 0, tail = 0;
  return ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ctr(), nullptr, key_iv.data(), key_iv.data() + 32) == 1 &&
         EVP_EncryptUpdate(ctx.get(), data.data(), &n, data.data(), static_cast<int>(data.size())) == 1 &&
         EVP_EncryptFinal_ex(ctx.get(), data.data() + n, &tail) == 1;
}

std::string openssl_error(const char* what) { return std::string(what) + " failed"; }

// Something at the path, links followed; a failure other than absence counts as absence.
bool entry_exists(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Past NAME_MAX or PATH_MAX: writing the file could only fail, with ENAMETOOLONG.
bool name_too_long(const fs::path& path) {
  return path.filename().native().size() > NAME_MAX || path.native().size() >= PATH_MAX;
}

std::expected<void, std::string> write_new_file(const fs::path& path, std::string_view bytes, mode_t mode, bool exclusive,
                                                bool* existed) {
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
  auto fd = base::open_fd(path, flags, mode);
  if (!fd) {
    if (existed && fd.error().is_os(EEXIST)) *existed = true;
    return std::unexpected(fd.error().display());
  }
  auto written = base::write_all(fd->get(), std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  if (!written) return std::unexpected(written.error().display());
  // Flushed before the answer: the assistant goes on to install the key and may forget the
  // passwords, so a key lost to a crash would lock the user out.
  if (auto synced = base::fsync_fd(fd->get()); !synced) return std::unexpected(synced.error().display());
  if (auto closed = base::close_fd(*fd); !closed) return std::unexpected(closed.error().display());
  return {};
}

}  // namespace

std::expected<std::string, std::string> openssh_private_key_text(const std::array<std::uint8_t, 32>& seed,
                                                                 const std::string& comment,
                                                                 const std::optional<std::string>& passphrase) {
  auto pub = ed25519_public(seed);
  if (!pub) return std::unexpected(openssl_error("Ed25519 key derivation"));
  const bool encrypt = passphrase && !passphrase->empty();
  std::uint32_t check = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&check), sizeof check) != 1)
    return std::unexpected(openssl_error("the random generator"));

  Bytes pub_blob;
  write_ssh_string(pub_blob, "ssh-ed25519");
  write_ssh_string(pub_blob, std::span<const std::uint8_t>(*pub));

  Wiped section;
  write_ssh_u32(section.bytes, check);
  write_ssh_u32(section.bytes, check);
  write_ssh_string(section.bytes, "ssh-ed25519");
  write_ssh_string(section.bytes, std::span<const std::uint8_t>(*pub));
  {
    Wiped secret;
    secret.bytes.assign(seed.begin(), seed.end());
    secret.bytes.insert(secret.bytes.end(), pub->begin(), pub->end());
    write_ssh_string(section.bytes, secret.bytes);
  }
  write_ssh_string(section.bytes, comment);
  const size_t block = encrypt ? 16 : 8;
  for (std::uint8_t pad = 1; section.bytes.size() % block != 0; ++pad) section.bytes.push_back(pad);

  Bytes kdf_options;
  if (encrypt) {
    std::array<std::uint8_t, 16> salt{};
    if (RAND_bytes(salt.data(), salt.size()) != 1) return std::unexpected(openssl_error("the random generator"));
    constexpr std::uint32_t kRounds = 16;
    write_ssh_string(kdf_options, std::span<const std::uint8_t>(salt));
    write_ssh_u32(kdf_options, kRounds);
    Wiped key_iv;
    key_iv.bytes.resize(48);
    if (!bcrypt_pbkdf(*passphrase, salt, kRounds, key_iv.bytes)) return std::unexpected("bcrypt_pbkdf failed");
    if (!aes256_ctr(key_iv.bytes, section.bytes)) return std::unexpected(openssl_error("AES-256-CTR"));
  }

  Wiped blob;
  static constexpr char kMagic[] = "openssh-key-v1";
  blob.bytes.assign(kMagic, kMagic + sizeof kMagic);  // with its NUL
  write_ssh_string(blob.bytes, encrypt ? "aes256-ctr" : "none");
  write_ssh_string(blob.bytes, encrypt ? "bcrypt" : "none");
  write_ssh_string(blob.bytes, kdf_options);
  write_ssh_u32(blob.bytes, 1);
  write_ssh_string(blob.bytes, pub_blob);
  write_ssh_string(blob.bytes, section.bytes);

  WipedText b64{base::base64_encode(blob.bytes)};
  std::string text = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
  text.reserve(b64.text.size() + b64.text.size() / 70 + 80);
  for (size_t i = 0; i < b64.text.size(); i += 70) {
    text.append(b64.text, i, 70);
    text.push_back('\n');
  }
  text += "-----END OPENSSH PRIVATE KEY-----\n";
  return text;
}

std::expected<KeyInfo, GenerateError> generate_key(const fs::path& path, const std::optional<std::string>& passphrase,
                                                   const std::string& comment) {
  const fs::path pub_path = public_key_path(path);
  if (entry_exists(path) || entry_exists(pub_path)) return std::unexpected(GenerateError{true, path.string() + " exists"});
  if (has_control_character(comment)) return std::unexpected(GenerateError{false, std::string(kControlInComment)});
  // Refused before the key derivation (seconds under load) and before any folder is made.
  if (name_too_long(path) || name_too_long(pub_path))
    return std::unexpected(GenerateError{false, base::IoError::from_errno(ENAMETOOLONG).display()});

  std::array<std::uint8_t, 32> seed{};
  std::uint32_t unused_check = 0;  // drawn first, as the format's check integer is
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&unused_check), sizeof unused_check) != 1 ||
      RAND_bytes(seed.data(), seed.size()) != 1)
    return std::unexpected(GenerateError{false, openssl_error("the random generator")});
  auto pub = ed25519_public(seed);
  auto text = openssh_private_key_text(seed, comment, passphrase);
  OPENSSL_cleanse(seed.data(), seed.size());
  if (!pub) return std::unexpected(GenerateError{false, openssl_error("Ed25519 key derivation")});
  if (!text) return std::unexpected(GenerateError{false, text.error()});
  WipedText private_text{std::move(*text)};

  std::error_code ec;
  const fs::path folder = path.parent_path();
  if (!folder.empty()) {
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(GenerateError{false, ec.message()});
  }
  bool existed = false;
  if (auto written = write_new_file(path, private_text.text, 0600, true, &existed); !written)
    return std::unexpected(GenerateError{existed, written.error()});

  PublicKey key;
  key.algorithm = "ssh-ed25519";
  write_ssh_string(key.blob, "ssh-ed25519");
  write_ssh_string(key.blob, std::span<const std::uint8_t>(*pub));
  key.comment = comment;
  std::string line = openssh_public_text(key.algorithm, key.blob);
  if (!comment.empty()) line += " " + comment;
  line.push_back('\n');
  if (auto written = write_new_file(pub_path, line, 0666, false, nullptr); !written)
    return std::unexpected(GenerateError{false, written.error()});
  (void)base::fsync_path(folder.empty() ? fs::path(".") : folder);

  KeyInfo info = key_info(path, key);
  info.encrypted = passphrase && !passphrase->empty();
  return info;
}

}  // namespace core::ssh

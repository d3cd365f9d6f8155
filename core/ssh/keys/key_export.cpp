#include "core/ssh/keys/key_export.h"

#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "base/io.h"
#include "core/ssh/host_key.h"
#include "core/ssh/keys/key_files.h"
#include "core/ssh/keys/wire.h"
#include "core/ssh/private_key.h"

namespace core::ssh {

namespace fs = std::filesystem;

namespace {

bool exportable(std::string_view algorithm) {
  return algorithm == "ssh-ed25519" || algorithm == "ecdsa-sha2-nistp256" || algorithm == "ecdsa-sha2-nistp384" ||
         algorithm == "ecdsa-sha2-nistp521" || algorithm == "ssh-rsa";
}

SshError not_exportable(std::string_view algorithm) {
  return SshError::key(std::string(algorithm) + " keys cannot go to .ppk");
}

// The type a key file declares where that can be seen without a passphrase.
std::optional<std::string> declared_type(std::string_view text) {
  if (auto ppk = ppk_algorithm(text)) return ppk;
  if (text.find("-----BEGIN DSA PRIVATE KEY-----") != std::string_view::npos) return "ssh-dss";
  constexpr std::string_view kBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
  const size_t b = text.find(kBegin);
  if (b == std::string_view::npos) return std::nullopt;
  const size_t e = text.find("-----END", b + kBegin.size());
  std::string body;
  for (char c : text.substr(b + kBegin.size(), e == std::string_view::npos ? std::string_view::npos : e - b - kBegin.size()))
    if (c != '\n' && c != '\r' && c != ' ' && c != '\t') body.push_back(c);
  auto blob = base64_decode_strict(body);
  if (!blob || blob->size() < 15) return std::nullopt;
  WireReader r{std::span<const std::uint8_t>(*blob).subspan(15)};
  for (int i = 0; i < 3; ++i)
    if (!r.string()) return std::nullopt;
  if (!r.u32()) return std::nullopt;
  auto pub = r.string();
  if (!pub) return std::nullopt;
  return blob_algorithm(std::span(reinterpret_cast<const std::uint8_t*>(pub->data()), pub->size()));
}

SshError unreadable() { return SshError::key("the private key could not be read"); }

// PuTTY's private blob from a decrypted OpenSSH private section.
std::expected<SecretBytes, SshError> from_openssh_section(const std::vector<std::uint8_t>& section) {
  WireReader s(section);
  s.u32();
  s.u32();
  auto type = s.string();
  if (!type) return std::unexpected(unreadable());
  std::vector<SecretText> f;
  const int count = *type == "ssh-ed25519" ? 2 : *type == "ssh-rsa" ? 6 : type->starts_with("ecdsa-sha2-") ? 3 : 0;
  for (int i = 0; i < count; ++i) {
    auto field = s.string();
    if (!field) return std::unexpected(unreadable());
    f.emplace_back(std::move(*field));
  }
  SecretBytes out;
  auto mpint = [&](const std::string& text) {
    write_ssh_mpint(out.bytes, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  };
  if (*type == "ssh-ed25519") {
    if (f[1].text.size() != 64) return std::unexpected(unreadable());
    write_ssh_string(out.bytes, std::string_view(f[1].text).substr(0, 32));
  } else if (*type == "ssh-rsa") {  // n, e, d, iqmp, p, q
    mpint(f[2].text), mpint(f[4].text), mpint(f[5].text), mpint(f[3].text);
  } else if (count == 3) {  // curve, Q, d
    mpint(f[2].text);
  } else {
    return std::unexpected(not_exportable(*type));
  }
  return out;
}

// ECDSA, RSA and Ed25519 numbers of a key OpenSSL holds.
std::expected<SecretBytes, SshError> from_evp(EVP_PKEY* pkey, std::string_view algorithm) {
  SecretBytes out;
  if (algorithm == "ssh-ed25519") {
    SecretBytes seed(Bytes(32));
    size_t len = seed.bytes.size();
    if (EVP_PKEY_get_raw_private_key(pkey, seed.bytes.data(), &len) != 1 || len != 32)
      return std::unexpected(unreadable());
    write_ssh_string(out.bytes, seed.bytes);
    return out;
  }
  auto number = [&](const char* name) -> BIGNUM* {
    BIGNUM* bn = nullptr;
    EVP_PKEY_get_bn_param(pkey, name, &bn);
    return bn;
  };
  auto put = [&](BIGNUM* bn, int width) {
    const int n = width > 0 ? width : BN_num_bytes(bn);
    SecretBytes mag(Bytes(static_cast<size_t>(n)));
    BN_bn2binpad(bn, mag.bytes.data(), n);
    write_ssh_mpint(out.bytes, mag.bytes);
  };
  if (algorithm == "ssh-rsa") {
    BIGNUM* v[4] = {number(OSSL_PKEY_PARAM_RSA_D), number(OSSL_PKEY_PARAM_RSA_FACTOR1),
                    number(OSSL_PKEY_PARAM_RSA_FACTOR2), number(OSSL_PKEY_PARAM_RSA_COEFFICIENT1)};
    const bool ok = v[0] && v[1] && v[2] && v[3];
    if (ok)
      for (BIGNUM* bn : v) put(bn, 0);
    for (BIGNUM* bn : v) BN_clear_free(bn);
    if (!ok) return std::unexpected(unreadable());
  } else {
    BIGNUM* priv = number(OSSL_PKEY_PARAM_PRIV_KEY);
    if (!priv) return std::unexpected(unreadable());
    put(priv, algorithm.ends_with("256") ? 32 : algorithm.ends_with("384") ? 48 : 66);
    BN_clear_free(priv);
  }
  return out;
}

// A PEM or PKCS#8 key through OpenSSL, with the passphrase and never a prompt.
std::expected<SecretBytes, SshError> from_pem(std::string_view text, const std::optional<std::string>& passphrase,
                                              std::string_view algorithm) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), BIO_free);
  pem_password_cb* answer = [](char* buf, int size, int, void* user) -> int {
    const auto* pass = static_cast<const std::string*>(user);
    if (!pass || static_cast<int>(pass->size()) > size) return 0;
    std::memcpy(buf, pass->data(), pass->size());
    return static_cast<int>(pass->size());
  };
  void* user = passphrase ? const_cast<std::string*>(&*passphrase) : nullptr;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, answer, user) : nullptr, EVP_PKEY_free);
  if (!pkey) return std::unexpected(unreadable());
  return from_evp(pkey.get(), algorithm);
}

}  // namespace

std::expected<PpkKey, SshError> ppk_key_from_file(const std::string& path, const std::optional<std::string>& passphrase) {
  auto text = read_key_file(path);
  if (text) {
    SecretText kept(std::move(*text));
    if (auto type = declared_type(kept.text); type && !exportable(*type)) return std::unexpected(not_exportable(*type));
    if (is_ppk_text(kept.text)) {
      auto ppk = read_ppk(kept.text, passphrase);
      if (!ppk) return std::unexpected(SshError::key(ppk.error().text));
      ppk->comment = valid_utf8_prefix(ppk->comment);
      if (has_control_character(ppk->comment)) return std::unexpected(SshError::key(std::string(kControlInComment)));
      return std::move(*ppk);
    }
  }
  auto loaded = load_private_key(path, passphrase);
  if (!loaded) return std::unexpected(SshError::key(loaded.error().text));
  auto pub = public_key_of(loaded->key.get(), loaded->comment);
  if (!pub) return std::unexpected(SshError::key(pub.error()));
  if (!exportable(pub->algorithm)) return std::unexpected(not_exportable(pub->algorithm));
  // A line feed in the comment would end the "Comment:" header and start another.
  if (has_control_character(pub->comment)) return std::unexpected(SshError::key(std::string(kControlInComment)));
  auto source = read_key_file(path);
  if (!source) return std::unexpected(SshError::key(source.error()));
  SecretText kept(std::move(*source));
  std::expected<SecretBytes, SshError> priv = std::unexpected(unreadable());
  if (auto section = openssh_private_section(kept.text, passphrase)) {
    SecretBytes wiped(std::move(*section));
    priv = from_openssh_section(wiped.bytes);
  } else {
    priv = from_pem(kept.text, passphrase, pub->algorithm);
  }
  if (!priv) return std::unexpected(priv.error());
  return PpkKey{pub->algorithm, valid_utf8_prefix(pub->comment), std::move(pub->blob), std::move(*priv)};
}

std::expected<void, std::string> replace_private_file(const fs::path& target, std::string_view text) {
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string tmp = (folder / ("." + target.filename().string() + ".kiv-code-tmp-XXXXXX")).string();
  const int raw = ::mkostemp(tmp.data(), O_CLOEXEC);  // made 0600
  if (raw < 0) return std::unexpected(base::os_error_text(errno));
  base::UniqueFd fd(raw);
  auto fail = [&](std::string why) -> std::expected<void, std::string> {
    ::unlink(tmp.c_str());
    return std::unexpected(std::move(why));
  };
  if (auto w = base::write_all(fd.get(), std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())); !w)
    return fail(w.error().display());
  if (auto s = base::fsync_fd(fd.get()); !s) return fail(s.error().display());
  if (auto c = base::close_fd(fd); !c) return fail(c.error().display());
  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(base::os_error_text(errno));
  (void)base::fsync_path(folder);
  return {};
}

}  // namespace core::ssh

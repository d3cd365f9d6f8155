#include "core/ssh/keys/ppk.h"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <memory>

#include "base/base64.h"
#include "core/argon2_bounds.h"
#include "core/ssh/host_key.h"
#include "core/ssh/keys/wire.h"

namespace core::ssh {

SecretBytes::~SecretBytes() {
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}
SecretText::~SecretText() {
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
}

namespace {

// Bounds on what a file may ask for before anything is allocated or derived.
constexpr std::uint32_t kMaxLines = 4096;            // 64-character lines: 192 KiB of blob
// PuTTY writes 8 MiB, a pass count measured to take 100 ms and one lane unless told
// otherwise; a file may ask for more, up to what unlocks within a few seconds here.
constexpr std::uint32_t kMaxArgon2MemoryKiB = 1u << 18;  // 256 MiB
constexpr size_t kMaxSaltBytes = 64;

constexpr std::uint32_t kWriteMemoryKiB = 8192;
constexpr std::uint32_t kWritePasses = 21;
constexpr std::uint32_t kWriteParallelism = 1;

std::unexpected<PpkError> fail(std::string text, bool encrypted = false) {
  return std::unexpected(PpkError{std::move(text), encrypted});
}

class Lines {
 public:
  explicit Lines(std::string_view text) {
    while (!text.empty()) {
      const size_t lf = text.find('\n');
      std::string_view line = text.substr(0, lf);
      if (line.ends_with('\r')) line.remove_suffix(1);
      lines_.push_back(line);
      text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
    }
  }
  // The value of "Name: value" on the next line, or none (the line stays).
  std::optional<std::string_view> header(std::string_view name) {
    if (at_ >= lines_.size()) return std::nullopt;
    const std::string_view line = lines_[at_];
    if (!line.starts_with(name) || line.substr(name.size()).substr(0, 2) != ": ") return std::nullopt;
    ++at_;
    return line.substr(name.size() + 2);
  }
  std::optional<std::string_view> next() { return at_ < lines_.size() ? std::optional(lines_[at_++]) : std::nullopt; }
  size_t left() const { return lines_.size() - at_; }

 private:
  std::vector<std::string_view> lines_;
  size_t at_ = 0;
};

std::optional<std::uint32_t> small_number(std::string_view text, std::uint32_t max) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (v > max) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

std::optional<Bytes> hex_bytes(std::string_view text, size_t max) {
  if (text.size() % 2 != 0 || text.size() / 2 > max) return std::nullopt;
  Bytes out;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < text.size(); i += 2) {
    const int hi = nibble(text[i]), lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

std::optional<Bytes> blob_lines(Lines& lines, std::string_view name) {
  auto count_text = lines.header(name);
  if (!count_text) return std::nullopt;
  auto count = small_number(*count_text, kMaxLines);
  if (!count || *count > lines.left()) return std::nullopt;
  std::string b64;
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto line = lines.next();
    if (!line || line->size() > 64) return std::nullopt;
    b64 += *line;
  }
  return base64_decode_strict(b64);
}

Bytes mac_input(std::string_view algorithm, std::string_view encryption, std::string_view comment, const Bytes& pub,
                const Bytes& priv) {
  Bytes data;
  write_ssh_string(data, algorithm);
  write_ssh_string(data, encryption);
  write_ssh_string(data, comment);
  write_ssh_string(data, pub);
  write_ssh_string(data, priv);
  return data;
}

Bytes hmac(const EVP_MD* md, std::span<const std::uint8_t> key, const Bytes& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  static const unsigned char kEmpty = 0;
  HMAC(md, key.empty() ? &kEmpty : key.data(), static_cast<int>(key.size()), data.data(), data.size(), out, &n);
  return Bytes(out, out + n);
}

bool aes256_cbc(bool encrypt, std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv, Bytes& data) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0) != 1)
    return false;
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  int n = 0, tail = 0;
  const bool ok = EVP_CipherUpdate(ctx.get(), data.data(), &n, data.data(), static_cast<int>(data.size())) == 1 &&
                  EVP_CipherFinal_ex(ctx.get(), data.data() + n, &tail) == 1;
  return ok;  // the context, with its key schedule, is wiped when freed
}

std::optional<argon2_type> argon2_flavour(std::string_view name) {
  if (name == "Argon2id") return Argon2_id;
  if (name == "Argon2i") return Argon2_i;
  if (name == "Argon2d") return Argon2_d;
  return std::nullopt;
}

std::expected<SecretBytes, std::string> argon2_derive(argon2_type type, std::string_view passphrase, const Bytes& salt,
                                                      std::uint32_t memory, std::uint32_t passes,
                                                      std::uint32_t parallelism) {
  SecretBytes out(Bytes(80));
  argon2_context ctx{};
  ctx.out = out.bytes.data();
  ctx.outlen = static_cast<std::uint32_t>(out.bytes.size());
  ctx.pwd = reinterpret_cast<std::uint8_t*>(const_cast<char*>(passphrase.data()));
  ctx.pwdlen = static_cast<std::uint32_t>(passphrase.size());
  ctx.salt = const_cast<std::uint8_t*>(salt.data());
  ctx.saltlen = static_cast<std::uint32_t>(salt.size());
  ctx.t_cost = passes;
  ctx.m_cost = memory;
  ctx.lanes = parallelism;
  ctx.threads = core::argon2_threads(passes, parallelism);
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  const int rc = argon2_ctx(&ctx, type);
  if (rc != ARGON2_OK) return std::unexpected(std::string(argon2_error_message(rc)));
  return out;
}

SecretBytes sha1_of(std::span<const std::uint8_t> prefix, std::string_view passphrase) {
  SHA_CTX ctx;
  SHA1_Init(&ctx);
  SHA1_Update(&ctx, prefix.data(), prefix.size());
  SHA1_Update(&ctx, passphrase.data(), passphrase.size());
  SecretBytes out(Bytes(SHA_DIGEST_LENGTH));
  SHA1_Final(out.bytes.data(), &ctx);
  OPENSSL_cleanse(&ctx, sizeof ctx);
  return out;
}

}  // namespace

bool is_ppk_text(std::string_view text) {
  return text.starts_with("PuTTY-User-Key-File-2: ") || text.starts_with("PuTTY-User-Key-File-3: ");
}

std::optional<std::string> ppk_algorithm(std::string_view text) {
  if (!is_ppk_text(text)) return std::nullopt;
  Lines lines(text);
  auto first = lines.next();
  return std::string(first->substr(first->find(": ") + 2));
}

bool ppk_text_encrypted(std::string_view text) {
  if (!is_ppk_text(text)) return false;
  Lines lines(text);
  lines.next();
  auto enc = lines.header("Encryption");
  return enc && *enc != "none" && text.find("\nPrivate-MAC: ") != std::string_view::npos;
}

std::expected<PpkKey, PpkError> read_ppk(std::string_view text, const std::optional<std::string>& passphrase) {
  Lines lines(text);
  auto first = lines.next();
  if (!first) return fail("not a PuTTY key file");
  int version = 0;
  std::string_view algorithm;
  for (int v : {2, 3}) {
    const std::string prefix = "PuTTY-User-Key-File-" + std::to_string(v) + ": ";
    if (first->starts_with(prefix)) {
      version = v;
      algorithm = first->substr(prefix.size());
    }
  }
  if (version == 0) return fail("not a PuTTY key file");
  auto encryption = lines.header("Encryption");
  if (!encryption || (*encryption != "none" && *encryption != "aes256-cbc")) return fail("unsupported PuTTY key encryption");
  const bool encrypted = *encryption == "aes256-cbc";
  auto comment = lines.header("Comment");
  if (!comment) return fail("damaged PuTTY key file");
  auto pub = blob_lines(lines, "Public-Lines");
  if (!pub) return fail("damaged PuTTY key file");

  std::optional<argon2_type> flavour;
  Bytes salt;
  std::uint32_t memory = 0, passes = 0, parallelism = 0;
  if (version == 3 && encrypted) {
    auto kdf = lines.header("Key-Derivation");
    flavour = kdf ? argon2_flavour(*kdf) : std::nullopt;
    if (!flavour) return fail("unsupported PuTTY key derivation");
    auto m = lines.header("Argon2-Memory");
    auto p = lines.header("Argon2-Passes");
    auto l = lines.header("Argon2-Parallelism");
    auto s = lines.header("Argon2-Salt");
    auto mv = m ? small_number(*m, kMaxArgon2MemoryKiB) : std::nullopt;
    auto pv = p ? small_number(*p, static_cast<std::uint32_t>(core::kMaxArgon2Work)) : std::nullopt;
    auto lv = l ? small_number(*l, core::kMaxArgon2Lanes) : std::nullopt;
    auto sv = s ? hex_bytes(*s, kMaxSaltBytes) : std::nullopt;
    if (!mv || !pv || !lv || !sv || *pv < 1 || *lv < 1 || *mv < 8 * *lv || sv->size() < 8 ||
        std::uint64_t(*mv) * *pv > core::kMaxArgon2Work)
      return fail("unsupported Argon2 figures in the PuTTY key file");
    memory = *mv;
    passes = *pv;
    parallelism = *lv;
    salt = std::move(*sv);
  }
  auto priv = blob_lines(lines, "Private-Lines");
  if (!priv) return fail("damaged PuTTY key file");
  SecretBytes private_blob(std::move(*priv));
  auto mac_text = lines.header("Private-MAC");
  auto mac = mac_text ? hex_bytes(*mac_text, 64) : std::nullopt;
  if (!mac || mac->size() != (version == 2 ? 20u : 32u)) return fail("damaged PuTTY key file");

  if (encrypted && !passphrase) return fail("The key is encrypted", true);
  const std::string_view pass = encrypted ? std::string_view(*passphrase) : std::string_view();
  SecretBytes mac_key;
  if (encrypted && private_blob.bytes.size() % 16 != 0) return fail("damaged PuTTY key file");
  if (version == 3) {
    if (encrypted) {
      auto derived = argon2_derive(*flavour, pass, salt, memory, passes, parallelism);
      if (!derived) return fail(derived.error());
      const auto& d = derived->bytes;
      if (!aes256_cbc(false, std::span(d).subspan(0, 32), std::span(d).subspan(32, 16), private_blob.bytes))
        return fail("the key could not be decrypted", true);
      mac_key.bytes.assign(d.begin() + 48, d.end());
    }
  } else {
    if (encrypted) {
      const std::uint8_t zero[4] = {0, 0, 0, 0}, one[4] = {0, 0, 0, 1};
      SecretBytes a = sha1_of(zero, pass), b = sha1_of(one, pass);
      SecretBytes key(Bytes(a.bytes.begin(), a.bytes.end()));
      key.bytes.insert(key.bytes.end(), b.bytes.begin(), b.bytes.begin() + 12);
      const std::uint8_t iv[16] = {};
      if (!aes256_cbc(false, key.bytes, iv, private_blob.bytes)) return fail("the key could not be decrypted", true);
    }
    static constexpr std::string_view kMacPrefix = "putty-private-key-file-mac-key";
    mac_key = sha1_of(std::span(reinterpret_cast<const std::uint8_t*>(kMacPrefix.data()), kMacPrefix.size()), pass);
  }
  SecretBytes data(mac_input(algorithm, *encryption, *comment, *pub, private_blob.bytes));
  const Bytes want = hmac(version == 2 ? EVP_sha1() : EVP_sha256(), mac_key.bytes, data.bytes);
  if (want.size() != mac->size() || CRYPTO_memcmp(want.data(), mac->data(), want.size()) != 0) {
    if (encrypted) return fail("wrong passphrase", true);
    return fail("the key file's MAC does not match");
  }
  auto named = blob_algorithm(*pub);
  if (!named || *named != algorithm) return fail("damaged PuTTY key file");
  return PpkKey{std::string(algorithm), std::string(*comment), std::move(*pub), std::move(private_blob)};
}

std::expected<std::string, std::string> write_ppk(const PpkKey& key, const std::optional<std::string>& passphrase) {
  const bool encrypt = passphrase && !passphrase->empty();
  const std::string encryption = encrypt ? "aes256-cbc" : "none";
  SecretBytes priv(Bytes(key.private_blob.bytes));
  std::string kdf_lines;
  SecretBytes mac_key;
  SecretBytes derived;
  if (encrypt) {
    Bytes salt(16);
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) return std::unexpected("the random generator failed");
    const size_t fill = (16 - priv.bytes.size() % 16) % 16;
    Bytes pad(fill);
    if (fill && RAND_bytes(pad.data(), static_cast<int>(fill)) != 1) return std::unexpected("the random generator failed");
    priv.bytes.insert(priv.bytes.end(), pad.begin(), pad.end());
    auto d = argon2_derive(Argon2_id, *passphrase, salt, kWriteMemoryKiB, kWritePasses, kWriteParallelism);
    if (!d) return std::unexpected(d.error());
    derived = std::move(*d);
    mac_key.bytes.assign(derived.bytes.begin() + 48, derived.bytes.end());
    kdf_lines = "Key-Derivation: Argon2id\nArgon2-Memory: " + std::to_string(kWriteMemoryKiB) +
                "\nArgon2-Passes: " + std::to_string(kWritePasses) + "\nArgon2-Parallelism: " +
                std::to_string(kWriteParallelism) + "\nArgon2-Salt: " + hex_lower(salt) + "\n";
  }
  SecretBytes data(mac_input(key.algorithm, encryption, key.comment, key.public_blob, priv.bytes));
  const Bytes mac = hmac(EVP_sha256(), mac_key.bytes, data.bytes);
  if (encrypt && !aes256_cbc(true, std::span(derived.bytes).subspan(0, 32), std::span(derived.bytes).subspan(32, 16),
                             priv.bytes))
    return std::unexpected("AES-256-CBC failed");
  auto join = [](const std::vector<std::string>& lines) {
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
    return out;
  };
  const auto pub_lines = base64_lines(key.public_blob);
  const auto priv_lines = base64_lines(priv.bytes);
  return "PuTTY-User-Key-File-3: " + key.algorithm + "\nEncryption: " + encryption + "\nComment: " + key.comment +
         "\nPublic-Lines: " + std::to_string(pub_lines.size()) + "\n" + join(pub_lines) + "\n" + kdf_lines +
         "Private-Lines: " + std::to_string(priv_lines.size()) + "\n" + join(priv_lines) + "\nPrivate-MAC: " +
         hex_lower(mac) + "\n";
}

std::expected<SecretText, std::string> ppk_to_openssh_text(const PpkKey& key) {
  WireReader pub(key.public_blob);
  WireReader priv(key.private_blob.bytes);
  std::vector<std::string> pub_fields;
  while (!pub.done()) {
    auto s = pub.string();
    if (!s) return std::unexpected("damaged public key");
    pub_fields.push_back(std::move(*s));
  }
  auto take = [&](int n) -> std::optional<std::vector<SecretText>> {
    std::vector<SecretText> out;
    for (int i = 0; i < n; ++i) {
      auto s = priv.string();
      if (!s) return std::nullopt;
      out.emplace_back(std::move(*s));
    }
    return out;
  };
  SecretBytes section;
  std::uint32_t check = 0;
  RAND_bytes(reinterpret_cast<unsigned char*>(&check), sizeof check);
  write_ssh_u32(section.bytes, check);
  write_ssh_u32(section.bytes, check);
  write_ssh_string(section.bytes, key.algorithm);
  if (key.algorithm == "ssh-ed25519") {
    auto seed = take(1);
    if (pub_fields.size() != 2 || pub_fields[1].size() != 32 || !seed || (*seed)[0].text.size() != 32)
      return std::unexpected("damaged Ed25519 key");
    write_ssh_string(section.bytes, pub_fields[1]);
    SecretText both((*seed)[0].text + pub_fields[1]);
    write_ssh_string(section.bytes, both.text);
  } else if (key.algorithm.starts_with("ecdsa-sha2-")) {
    auto d = take(1);
    if (pub_fields.size() != 3 || !d) return std::unexpected("damaged ECDSA key");
    write_ssh_string(section.bytes, pub_fields[1]);
    write_ssh_string(section.bytes, pub_fields[2]);
    write_ssh_string(section.bytes, (*d)[0].text);
  } else if (key.algorithm == "ssh-rsa") {
    auto f = take(4);  // d, p, q, iqmp
    if (pub_fields.size() != 3 || !f) return std::unexpected("damaged RSA key");
    write_ssh_string(section.bytes, pub_fields[2]);  // n
    write_ssh_string(section.bytes, pub_fields[1]);  // e
    write_ssh_string(section.bytes, (*f)[0].text);
    write_ssh_string(section.bytes, (*f)[3].text);
    write_ssh_string(section.bytes, (*f)[1].text);
    write_ssh_string(section.bytes, (*f)[2].text);
  } else {
    return std::unexpected(key.algorithm + " keys are not supported");
  }
  write_ssh_string(section.bytes, key.comment);
  for (std::uint8_t pad = 1; section.bytes.size() % 8 != 0; ++pad) section.bytes.push_back(pad);
  SecretBytes blob;
  static constexpr char kMagic[] = "openssh-key-v1";
  blob.bytes.assign(kMagic, kMagic + sizeof kMagic);
  write_ssh_string(blob.bytes, "none");
  write_ssh_string(blob.bytes, "none");
  write_ssh_string(blob.bytes, "");
  write_ssh_u32(blob.bytes, 1);
  write_ssh_string(blob.bytes, key.public_blob);
  write_ssh_string(blob.bytes, section.bytes);
  SecretText b64(base::base64_encode(blob.bytes));
  SecretText text("-----BEGIN OPENSSH PRIVATE KEY-----\n");
  for (size_t i = 0; i < b64.text.size(); i += 70) {
    text.text.append(b64.text, i, 70);
    text.text.push_back('\n');
  }
  text.text += "-----END OPENSSH PRIVATE KEY-----\n";
  return text;
}

}  // namespace core::ssh

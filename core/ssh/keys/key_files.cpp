#include "core/ssh/keys/key_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "base/base64.h"
#include "base/io.h"
#include "base/utf8.h"
#include "core/ssh/keys/wire.h"

namespace core::ssh {

namespace fs = std::filesystem;

namespace {

std::vector<std::string_view> split_white(std::string_view text) {
  std::vector<std::string_view> tokens;
  size_t i = 0, start = 0;
  bool in_token = false;
  while (i < text.size()) {
    const size_t at = i;
    const char32_t c = base::next_code_point(text, i);
    const bool white = base::is_unicode_white_space(c);
    if (white && in_token) {
      tokens.push_back(text.substr(start, at - start));
      in_token = false;
    } else if (!white && !in_token) {
      start = at;
      in_token = true;
    }
  }
  if (in_token) tokens.push_back(text.substr(start));
  return tokens;
}

// How many SSH strings the blob of a known algorithm holds, the name included; 0 for others.
size_t field_count(std::string_view algorithm) {
  if (algorithm == "ssh-ed25519") return 2;
  if (algorithm == "ssh-rsa") return 3;
  if (algorithm == "ssh-dss") return 5;
  if (algorithm.starts_with("ecdsa-sha2-nistp") ) return 3;
  if (algorithm == "sk-ecdsa-sha2-nistp256@openssh.com") return 4;
  if (algorithm == "sk-ssh-ed25519@openssh.com") return 3;
  return 0;
}

bool blob_fits(std::string_view algorithm, const Blob& blob) {
  auto named = blob_algorithm(blob);
  if (!named || *named != algorithm) return false;
  const size_t want = field_count(algorithm);
  if (want == 0) return true;
  WireReader r(blob);
  std::vector<std::string> fields;
  while (!r.done()) {
    auto s = r.string();
    if (!s) return false;
    fields.push_back(std::move(*s));
  }
  if (fields.size() != want) return false;
  if (algorithm == "ssh-ed25519" || algorithm == "sk-ssh-ed25519@openssh.com") return fields[1].size() == 32;
  return true;
}

}  // namespace

std::string valid_utf8_prefix(std::string_view bytes) {
  auto error = base::validate_utf8(bytes);
  return std::string(error ? bytes.substr(0, error->valid_up_to) : bytes);
}

bool has_control_character(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 32 || c == 127; });
}

std::optional<PublicKey> parse_public_key_line(std::string_view line) {
  line = base::trim_unicode_white_space(line);
  // One line only: what follows a line break is never part of this key's comment.
  line = base::trim_unicode_white_space(line.substr(0, line.find_first_of("\r\n")));
  // type, white space, blob, then the rest as the comment
  size_t i = 0;
  auto skip = [&](bool white) {
    while (i < line.size()) {
      size_t j = i;
      const char32_t c = base::next_code_point(line, j);
      if (base::is_unicode_white_space(c) != white) break;
      i = j;
    }
  };
  skip(false);
  const std::string_view type = line.substr(0, i);
  skip(true);
  const size_t blob_start = i;
  skip(false);
  const std::string_view b64 = line.substr(blob_start, i - blob_start);
  skip(true);
  const std::string_view comment = line.substr(i);
  if (type.empty() || b64.empty()) return std::nullopt;
  auto blob = base64_decode_strict(b64);
  if (!blob || !blob_fits(type, *blob)) return std::nullopt;
  return PublicKey{std::string(type), std::move(*blob), std::string(comment)};
}

std::expected<std::string, std::string> encode_public_key_line(const PublicKey& key) {
  if (!base::is_valid_utf8(key.comment)) return std::unexpected("the comment is not valid UTF-8");
  if (has_control_character(key.comment)) return std::unexpected(std::string(kControlInComment));
  std::string line = openssh_public_text(key.algorithm, key.blob);
  if (!key.comment.empty()) line += " " + key.comment;
  return line;
}

std::expected<PublicKey, std::string> public_key_of(ssh_key key, std::string comment) {
  char* b64 = nullptr;
  if (ssh_pki_export_pubkey_base64(key, &b64) != SSH_OK || !b64) return std::unexpected("the public key could not be encoded");
  auto decoded = base64_decode_strict(b64);
  ssh_string_free_char(b64);
  if (!decoded) return std::unexpected("the public key could not be encoded");
  Blob bytes = std::move(*decoded);
  auto name = blob_algorithm(bytes);
  if (!name) return std::unexpected("the public key could not be encoded");
  return PublicKey{*name, std::move(bytes), std::move(comment)};
}

fs::path public_key_path(const fs::path& private_path) { return fs::path(private_path.native() + ".pub"); }

std::optional<std::string> key_fingerprint(std::string_view line) {
  auto key = parse_public_key_line(line);
  if (!key) return std::nullopt;
  return fingerprint_sha256(key->blob);
}

std::expected<std::string, SshError> read_public_key_file(const fs::path& private_path,
                                                          const std::optional<std::string>& passphrase) {
  if (auto text = read_key_file(public_key_path(private_path).string())) {
    if (base::is_valid_utf8(*text))
      if (auto key = parse_public_key_line(*text)) {
        auto line = encode_public_key_line(*key);
        if (!line) return std::unexpected(SshError::key(line.error()));
        return *line;
      }
  }
  auto loaded = load_private_key(private_path.string(), passphrase);
  if (!loaded) return std::unexpected(SshError::key(loaded.error().text));
  auto key = public_key_of(loaded->key.get(), loaded->comment);
  if (!key) return std::unexpected(SshError::key(key.error()));
  auto line = encode_public_key_line(*key);
  if (!line) return std::unexpected(SshError::key(line.error()));
  return *line;
}

KeyInfo key_info(const fs::path& private_path, const PublicKey& key) {
  KeyInfo info;
  info.path = private_path;
  info.public_line = encode_public_key_line(key).value_or("");
  info.algorithm = key.algorithm;
  info.fingerprint = fingerprint_sha256(key.blob);
  info.comment = valid_utf8_prefix(key.comment);
  // Shown only up to a control character; the line itself is refused above.
  info.comment.resize(std::find_if(info.comment.begin(), info.comment.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 32 || c == 127; }) -
                      info.comment.begin());
  auto loaded = read_private_key(private_path.string(), std::nullopt);
  if (!loaded) {
    std::string text = loaded.error().text;
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    info.encrypted = text.find("encrypted") != std::string::npos;
  }
  return info;
}

nlohmann::ordered_json key_info_json(const KeyInfo& info) {
  nlohmann::ordered_json j;
  j["path"] = base::utf8_lossy(info.path.native());
  j["public"] = info.public_line;
  j["algorithm"] = info.algorithm;
  j["fingerprint"] = info.fingerprint;
  j["comment"] = info.comment;
  j["encrypted"] = info.encrypted;
  return j;
}

std::vector<KeyInfo> list_keys(const fs::path& folder) {
  std::vector<KeyInfo> keys;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return keys;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().native();
    const size_t dot = name.rfind('.');
    if (name == ".." || dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "pub") continue;
    const fs::path pub = folder / name;
    const fs::path priv = folder / name.substr(0, dot);
    auto text = read_key_file(pub.string());
    if (!text || !base::is_valid_utf8(*text)) continue;
    auto key = parse_public_key_line(*text);
    if (!key) continue;
    struct stat st {};
    if (::stat(priv.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    keys.push_back(key_info(priv, *key));
  }
  return keys;
}

void sort_key_infos(std::vector<KeyInfo>& keys) {
  std::sort(keys.begin(), keys.end(), [](const KeyInfo& a, const KeyInfo& b) {
    return std::lexicographical_compare(a.path.begin(), a.path.end(), b.path.begin(), b.path.end(),
                                        [](const fs::path& x, const fs::path& y) { return x.native() < y.native(); });
  });
}

std::optional<std::pair<std::string, std::string>> authorized_key_identity(std::string_view line) {
  const auto tokens = split_white(line);
  for (size_t i = 0; i < tokens.size(); ++i) {
    const auto t = tokens[i];
    if (t.starts_with("ssh-") || t.starts_with("ecdsa-") || t.starts_with("sk-")) {
      if (i + 1 >= tokens.size()) return std::nullopt;
      return std::make_pair(std::string(t), std::string(tokens[i + 1]));
    }
  }
  return std::nullopt;
}

bool authorized_keys_hold(std::string_view content, const std::pair<std::string, std::string>& identity) {
  const std::string text = base::utf8_lossy(content);
  std::string_view rest = text;
  while (!rest.empty()) {
    const size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (auto id = authorized_key_identity(line); id && *id == identity) return true;
  }
  return false;
}

}  // namespace core::ssh

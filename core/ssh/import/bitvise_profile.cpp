/*
 * Reads Bitvise client profiles as length-checked binary records and lists a folder of them.
 * parse_bitvise_profile goes through the bytes in a fixed order, so even unwanted fields must be
 * read to reach the next one, and the first failing check ends it. bitvise_profiles reads each
 * matching file through read_bitvise_profile and turns a failure there into a row marked
 * "unsupported", while a failure to list the folder ends the whole call.
 */
#include "core/ssh/import/bitvise_profile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include "base/io.h"
#include "base/utf8.h"
#include "core/files/paths.h"
#include "core/ssh/keys/wire.h"

namespace core::ssh {

namespace {

std::unexpected<CommandError> bad(std::string text) { return std::unexpected(CommandError("ssh.bitvise", std::move(text))); }

// A text field within the reader's bytes.
std::expected<std::string, CommandError> read_profile_text(WireReader& r) {
  auto n = r.u32();
  if (!n || *n > r.remaining()) return bad("truncated profile");
  if (*n > 4096) return bad("profile field too long");
  // Used below without a check, because the length was already found to fit.
  auto bytes = r.raw(*n);
  std::string text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!base::is_valid_utf8(text)) return bad("invalid profile text");
  return text;
}

std::expected<bool, CommandError> read_flag(WireReader& r) {
  auto b = r.byte();
  if (!b) return bad("truncated profile");
  if (*b > 1) return bad("invalid profile flag");
  return *b == 1;
}

// Each line break character becomes one space, so CR LF gives two and the length stays the same.
std::string replace_line_breaks(std::string s) {
  for (char& c : s)
    if (c == '\r' || c == '\n') c = ' ';
  return s;
}

}  // namespace

bool has_control_char(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    // Goes by code point, not byte: U+00C5 is encoded as C3 85, and a byte test would take its 85
    // for a control character.
    const char32_t c = base::next_code_point(text, i);
    if (c <= 0x1f || (c >= 0x7f && c <= 0x9f)) return true;
  }
  return false;
}

std::expected<BitviseProfile, CommandError> parse_bitvise_profile(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kBitviseProfileLimit) return bad("profile exceeds 16 MiB");
  WireReader r(bytes);
  auto header = read_profile_text(r);
  if (!header) return std::unexpected(header.error());
  if (header->size() < 10 || !header->starts_with("Tunnelier ")) return bad("not a Bitvise profile");
  // The prefix is 10 characters long, so "Tunnelier 8.x" gives "8.". A shorter header gives an
  // empty version, which the next check refuses.
  const std::string_view version = header->size() >= 12 ? std::string_view(*header).substr(10, 2) : "";
  if (version != "8." && version != "9.") return bad("unsupported Bitvise version");
  // Version 8 has six sections and no count; version 9 states its count first.
  std::uint32_t sections = 6;
  if (version == "9.") {
    auto n = r.u32();
    if (!n) return bad("truncated profile");
    if (*n < 6 || *n > 32) return bad("unsupported profile sections");
    sections = *n;
  }
  std::vector<std::uint32_t> sizes;
  for (std::uint32_t i = 0; i < sections; ++i) {
    auto n = r.u32();
    if (!n) return bad("truncated profile");
    sizes.push_back(*n);
  }
  // Summed in 64 bits, as up to 32 sizes of 32 bits each could wrap a narrower total and pass the
  // check below.
  std::uint64_t total = 0;
  for (auto s : sizes) total += s;
  // Because the sizes add up to exactly what is left, no single section can reach past the end.
  // The two raw calls below rely on that, and on there being at least six sections.
  if (total != r.remaining() || sizes[0] != 2) return bad("invalid profile sections");
  r.raw(2);
  WireReader s1(*r.raw(sizes[1]));
  BitviseProfile p;
  auto host = read_profile_text(s1);
  if (!host) return std::unexpected(host.error());
  p.host = std::move(*host);
  auto port = s1.u32();
  if (!port) return bad("truncated profile");
  if (*port > 65535) return bad("invalid SSH port");
  // A stored port of 0 stands for the SSH default, 22.
  p.port = *port == 0 ? 22 : static_cast<std::uint16_t>(*port);
  auto obfuscated = read_flag(s1);
  if (!obfuscated) return std::unexpected(obfuscated.error());
  p.obfuscated = *obfuscated;
  for (int i = 0; i < 2; ++i)
    if (auto skipped = read_profile_text(s1); !skipped) return std::unexpected(skipped.error());
  for (int i = 0; i < 2; ++i)
    if (auto flag = read_flag(s1); !flag) return std::unexpected(flag.error());
  auto user = read_profile_text(s1);
  if (!user) return std::unexpected(user.error());
  p.user = std::move(*user);
  if (has_control_char(p.host) || has_control_char(p.user)) return bad("invalid host or user");
  return p;
}

std::expected<BitviseProfile, CommandError> read_bitvise_profile(const std::filesystem::path& path) {
  auto bytes = base::read_file_bytes(path, kBitviseProfileLimit);
  if (!bytes) return std::unexpected(io_error_to_command_error(bytes.error()));
  return parse_bitvise_profile(*bytes);
}

std::expected<nlohmann::ordered_json, CommandError> bitvise_profiles(const std::string& directory) {
  DIR* dir = ::opendir(directory.c_str());
  if (!dir) return io_failure(errno);
  struct Entry {
    std::string key;
    nlohmann::ordered_json json;
  };
  std::vector<Entry> entries;
  const int fd = ::dirfd(dir);
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // must be cleared before each call.
    errno = 0;
    dirent* d = ::readdir(dir);
    if (!d) {
      // Saved first, since closedir may change errno.
      const int err = errno;
      ::closedir(dir);
      if (err != 0) return io_failure(err);
      break;
    }
    const std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // Links are not followed, so a symbolic link is not a regular file here and is passed over.
    if (::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      const int err = errno;
      ::closedir(dir);
      return io_failure(err);
    }
    if (!S_ISREG(st.st_mode)) continue;
    const size_t dot = name.rfind('.');
    // A name such as ".tlp" has nothing before its dot and is skipped; "a.b.TLP" is listed as
    // "a.b".
    if (dot == std::string::npos || dot == 0) continue;
    std::string ext = name.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext != "tlp" && ext != "bscp") continue;
    const std::string path = directory.ends_with('/') ? directory + name : directory + "/" + name;
    const std::string shown = replace_line_breaks(base::utf8_lossy(name.substr(0, dot)));
    nlohmann::ordered_json j;
    // File names can hold any bytes, and nlohmann's dump throws by default on invalid UTF-8.
    j["path"] = base::utf8_lossy(path);
    j["name"] = shown;
    auto profile = read_bitvise_profile(path);
    j["host"] = profile ? profile->host : "";
    j["port"] = profile ? profile->port : 22;
    j["user"] = profile ? profile->user : "";
    // Null means the profile can be used. "unsupported" stands for every read or parse failure,
    // and such a row carries an empty host and user and port 22.
    j["problem"] = !profile ? nlohmann::ordered_json("unsupported")
                            : profile->obfuscated ? nlohmann::ordered_json("obfuscated") : nlohmann::ordered_json(nullptr);
    entries.push_back({core::files::unicode_lower(shown), std::move(j)});
  }
  // Names that are equal once lower-cased keep the order in which the folder gave them.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (auto& e : entries) list.push_back(std::move(e.json));
  return list;
}

}  // namespace core::ssh

/*
 * Keeps a record of the newest signing time seen for a catalog source and turns down lists signed
 * before it. The time is read from a signature's trusted comment, where 0 stands for none, and the
 * source is first reduced to a key so that different spellings share one record. Admission holds a
 * mutex while it reads the JSON file, compares and, if something changed, replaces the file by a
 * rename.
 */
#include "core/packages/signing_times.h"

#include <nlohmann/json.hpp>
#include <time.h>

#include <charconv>
#include <cstdio>
#include <system_error>
#include <vector>

#include "core/packages/installed.h"

namespace core::packages {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMaxTimesBytes = 1ull << 20;

// 86400 gives "1970-01-02 00:00:00 UTC"; a count too large for a calendar date falls back to the
// bare number with " s".
std::string utc_text(uint64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  char text[64] = "";
  if (!gmtime_r(&t, &tm) || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm) == 0)
    return std::to_string(seconds) + " s";
  return text;
}

std::string older_text(uint64_t signed_at, uint64_t newest) {
  const std::string seen = "this source gave a list signed " + utc_text(newest) + " before";
  if (signed_at == 0) return "this list carries no signing time, and " + seen + ": an older list is refused";
  return "this list was signed " + utc_text(signed_at) + ", and " + seen + ": an older list is refused";
}

}  // namespace

uint64_t trusted_comment_time(std::string_view comment) {
  constexpr std::string_view kWord = "timestamp:";
  size_t at = 0;
  while (at < comment.size()) {
    while (at < comment.size() && (comment[at] == ' ' || comment[at] == '\t')) ++at;
    size_t end = at;
    while (end < comment.size() && comment[end] != ' ' && comment[end] != '\t') ++end;
    const std::string_view word = comment.substr(at, end - at);
    // A bare "timestamp:" is passed over, but the first word with something after the colon
    // decides: "timestamp:17 timestamp:18" gives 17, and "timestamp:12x" gives 0 without a look at
    // later words.
    if (word.starts_with(kWord) && word.size() > kWord.size()) {
      const std::string_view digits = word.substr(kWord.size());
      uint64_t value = 0;
      auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
      // The whole word must be used up; a sign, a trailing letter or a value beyond 64 bits yields
      // 0.
      if (ec == std::errc() && ptr == digits.data() + digits.size()) return value;
      return 0;
    }
    at = end;
  }
  return 0;
}

namespace {

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// "/a//b/./c/../d/" as "/a/b/d": empty and "." segments dropped, ".." takes the one before.
std::string normal_path(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(at, end - at);
    if (part == "..") {
      // At the root there is nothing to take back, so "/../a" becomes "/a". A path of "/" alone
      // comes out empty.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  std::string out;
  for (std::string_view part : parts) {
    out += '/';
    out += part;
  }
  return out;
}

bool unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%63" as "c": an escaped unreserved character names the same resource as the character
// itself; any other escape stays, with its hex digits in capitals.
std::string decode_unreserved(std::string_view s) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Needs two characters after the "%"; a cut-off or malformed escape such as "%4" or "%zz" is
    // copied as it stands.
    const int hi = s[i] == '%' && i + 2 < s.size() ? hex_value(s[i + 1]) : -1;
    const int lo = hi >= 0 ? hex_value(s[i + 2]) : -1;
    if (lo < 0) {
      out += s[i];
      continue;
    }
    const char c = static_cast<char>(hi * 16 + lo);
    // "%7e" is 7 * 16 + 14 = 126, the unreserved "~", and is decoded. "%2f" is 47, a slash, and
    // stays as "%2F", so it does not turn into a path separator.
    if (unreserved(c)) {
      out += c;
    } else {
      out += '%';
      out += kHex[hi];
      out += kHex[lo];
    }
    i += 2;
  }
  return out;
}

// The authority without the scheme's default port (or an empty one): ":443" adds nothing to https.
std::string without_default_port(std::string authority, std::string_view scheme) {
  const size_t host_at = authority.rfind('@') == std::string::npos ? 0 : authority.rfind('@') + 1;
  const size_t colon = authority.rfind(':');
  // Only a colon after the user part and outside an IPv6 bracket starts a port: "[::1]" is left
  // whole, while "[::1]:443" loses its port under https.
  if (colon == std::string::npos || colon < host_at || authority.find(']', colon) != std::string::npos) return authority;
  const std::string_view port = std::string_view(authority).substr(colon + 1);
  if (port.empty() || (scheme == "http" && port == "80") || (scheme == "https" && port == "443")) authority.erase(colon);
  return authority;
}

}  // namespace

std::string signing_source_key(std::string_view source) {
  const size_t scheme_end = source.find("://");
  const std::string scheme = scheme_end == std::string_view::npos ? "" : lower_ascii(source.substr(0, scheme_end));
  if (scheme == "http" || scheme == "https") {
    std::string_view rest = source.substr(scheme_end + 3);
    const size_t path_at = rest.find_first_of("/?#");
    const std::string_view authority = rest.substr(0, path_at);
    std::string_view path = path_at == std::string_view::npos ? std::string_view() : rest.substr(path_at);
    std::string_view tail;
    // The query and fragment are split off first, since slashes and dots in them are not path
    // segments.
    if (const size_t q = path.find_first_of("?#"); q != std::string_view::npos) {
      tail = path.substr(q);
      path = path.substr(0, q);
    }
    const std::string host = without_default_port(lower_ascii(decode_unreserved(authority)), scheme);
    // Escapes are decoded before the path is made plain, so that "%2e%2e" acts as ".."; in the
    // other order it would survive as a segment.
    return scheme + "://" + host + normal_path(decode_unreserved(path)) + decode_unreserved(tail);
  }
  if (scheme == "file") source.remove_prefix(scheme_end + 3);
  // A folder by its real path, so that another spelling of it (links, "//", "..") is the same
  // source; one that cannot be resolved by its spelling made plain.
  std::error_code ec;
  const fs::path real = fs::canonical(fs::path(std::string(source)), ec);
  if (!ec) return real.string();
  const bool absolute = source.starts_with('/');
  std::string plain = normal_path(source);
  // `normal_path` puts a slash in front, which would make a relative folder absolute: "a/./b"
  // comes back as "/a/b" and is cut to "a/b".
  if (!absolute && !plain.empty()) plain.erase(0, 1);
  // "/" and "." both reduce to nothing and keep their own spelling as the key.
  return plain.empty() ? std::string(source) : plain;
}

std::expected<void, CommandError> SigningTimes::admit(const fs::path& file, std::string_view source,
                                                      uint64_t signed_at) {
  // Held from the read to the rename; otherwise two calls could start from the same content and
  // the later write would drop the other's entry.
  std::lock_guard lock(mutex_);
  nlohmann::ordered_json times = nlohmann::ordered_json::object();
  std::error_code ec;
  if (fs::exists(file, ec)) {
    auto text = read_whole(file, kMaxTimesBytes);
    if (!text) return std::unexpected(text.error());
    // With exceptions off, broken JSON gives a discarded value, which is no object, so `times`
    // stays empty.
    auto parsed = nlohmann::ordered_json::parse(*text, nullptr, false);
    if (parsed.is_object()) times = std::move(parsed);
  }
  const std::string key = signing_source_key(source);
  uint64_t newest = 0;
  // A missing entry or one that is not an unsigned number counts as 0, which refuses nothing.
  if (auto it = times.find(key); it != times.end() && it->is_number_unsigned()) newest = it->get<uint64_t>();
  if (signed_at < newest) return std::unexpected(CommandError("packages.signature", older_text(signed_at, newest)));
  // The same list seen again passes without a write. The `contains` check matters for a first list
  // with time 0, which equals `newest` but still has to be recorded.
  if (signed_at == newest && times.contains(key)) return {};
  times[key] = signed_at;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return io_failure(ec.value());
  // The temporary file is a sibling so that the rename stays on one file system and swaps the
  // content in one step; a failed write leaves the earlier record untouched.
  const fs::path temp = file.string() + ".new";
  if (auto wrote = write_whole(temp, times.dump(2)); !wrote) return std::unexpected(wrote.error());
  if (::rename(temp.c_str(), file.c_str()) != 0) return io_failure(errno);
  return {};
}

}  // namespace core::packages

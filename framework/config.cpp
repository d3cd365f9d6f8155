/*
 * Formats a version as dotted text and parses such text strictly, so that what parse_semver
 * accepts comes back unchanged from text().
 */
#include "framework/config.h"

#include <charconv>

namespace framework {

std::string SemVer::text() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

std::optional<SemVer> parse_semver(std::string_view text) {
  unsigned parts[3];
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    if (p == end || *p < '0' || *p > '9') return std::nullopt;
    // A number too large for unsigned fails here instead of wrapping.
    auto [next, ec] = std::from_chars(p, end, parts[i]);
    if (ec != std::errc()) return std::nullopt;
    // No leading zeros, as semantic versions require.
    if (next - p > 1 && *p == '0') return std::nullopt;
    p = next;
    if (i < 2) {
      if (p == end || *p != '.') return std::nullopt;
      ++p;
    }
  }
  if (p != end) return std::nullopt;
  return SemVer{parts[0], parts[1], parts[2]};
}

}  // namespace framework

#include "core/analysis/php.h"

#include <re2/re2.h>

#include <charconv>

#include <nlohmann/json.hpp>

namespace core::analysis {

namespace {

bool is_space(unsigned char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); }

// Unicode white space: ASCII blanks, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000. The length of the one at the front or back, else 0.
size_t space_at_front(std::string_view t) {
  if (t.empty()) return 0;
  if (is_space(t[0])) return 1;
  const auto u = [&](size_t i) { return static_cast<unsigned char>(t[i]); };
  if (t.size() >= 2 && u(0) == 0xC2 && (u(1) == 0x85 || u(1) == 0xA0)) return 2;
  if (t.size() >= 3) {
    const uint32_t c = (u(0) << 16) | (u(1) << 8) | u(2);
    if (c == 0xE19A80 || (c >= 0xE28080 && c <= 0xE2808A) || c == 0xE280A8 || c == 0xE280A9 || c == 0xE280AF ||
        c == 0xE2819F || c == 0xE38080)
      return 3;
  }
  return 0;
}
size_t space_at_back(std::string_view t) {
  for (size_t n : {size_t{1}, size_t{2}, size_t{3}})
    if (t.size() >= n && space_at_front(t.substr(t.size() - n)) == n) return n;
  return 0;
}

std::string_view trim(std::string_view text) {
  while (size_t n = space_at_front(text)) text.remove_prefix(n);
  while (size_t n = space_at_back(text)) text.remove_suffix(n);
  return text;
}

std::optional<uint32_t> number(std::string_view part) {
  uint32_t value = 0;
  if (part.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::array<uint32_t, 3>> parse_php_version(std::string_view text) {
  text = trim(text);
  while (!text.empty() && (text.front() == 'v' || text.front() == 'V' || text.front() == '=')) text.remove_prefix(1);
  std::vector<std::string_view> parts;
  size_t at = 0;
  for (;;) {
    const size_t cut = text.find_first_of(".-+ ", at);
    parts.push_back(text.substr(at, cut == std::string_view::npos ? std::string_view::npos : cut - at));
    if (cut == std::string_view::npos) break;
    at = cut + 1;
  }
  std::string_view major = parts[0];
  // "+8" reads as 8; the split above took that "+" as a separator.
  if (major.empty() && parts.size() > 1 && text.starts_with('+')) {
    parts.erase(parts.begin());
    major = parts[0];
  }
  auto m = number(major);
  if (!m) return std::nullopt;
  std::array<uint32_t, 3> out{*m, 0, 0};
  for (size_t i = 1; i < 3 && i < parts.size(); ++i) out[i] = number(parts[i]).value_or(0);
  return out;
}

std::optional<std::string> php_version_from_text(std::string_view text) {
  static const RE2 patterns[] = {
      RE2(R"((?i)php[/-]?(\p{Nd})\.(\p{Nd}{1,2}))"),
      RE2(R"(/(\p{Nd})\.(\p{Nd}{1,2})/)"),
      RE2(R"((?i)php(\p{Nd})(\p{Nd}{1,2})(?:\P{Nd}|$))"),
  };
  for (const auto& re : patterns) {
    std::string major, minor;
    if (RE2::PartialMatch(text, re, &major, &minor)) return major + "." + minor;
  }
  return std::nullopt;
}

PhpHints read_php_requirements(const std::map<std::string, std::string, std::less<>>& files) {
  PhpHints hints;
  if (auto it = files.find("composer.json"); it != files.end()) {
    auto doc = nlohmann::json::parse(it->second, nullptr, false);
    if (!doc.is_discarded()) {
      const nlohmann::json::json_pointer platform("/config/platform/php"), require("/require/php");
      const nlohmann::json* value = nullptr;
      if (doc.contains(platform)) value = &doc.at(platform);
      else if (doc.contains(require)) value = &doc.at(require);
      if (value && value->is_string()) hints.constraint = value->get<std::string>();
    }
  }
  if (auto it = files.find("vendor/composer/platform_check.php"); it != files.end()) {
    static const RE2 check(R"(PHP_VERSION_ID\s*>=\s*(\d{5,6}))");
    uint64_t n = 0;
    if (RE2::PartialMatch(it->second, check, &n))
      hints.minimum = std::to_string(n / 10000) + "." + std::to_string(n / 100 % 100) + "." + std::to_string(n % 100);
  }
  if (auto it = files.find(".php-version"); it != files.end()) {
    const auto text = trim(it->second);
    if (!text.empty()) hints.php_version_file = std::string(text);
  }
  return hints;
}

}  // namespace core::analysis

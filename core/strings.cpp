/*
 * Implements the text helpers on plain strings and views, with no state kept between calls. Case
 * mapping goes through ICU one character at a time, and to_kebab_case builds on it. The detection
 * helpers split one list in two: sorted_unique_names takes the plain names and
 * sorted_unique_entries the patterns, both asking is_detect_pattern. split_lines and
 * trim_ascii_space return views into their input, so the caller must keep that text alive.
 */
#include "core/strings.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <charconv>

#include "base/utf8.h"

namespace core {

namespace {

void append_lower(std::string& out, char32_t cp) {
  for (char32_t c : lower_full(cp)) base::append_utf8(out, c);
}

}  // namespace

std::u32string lower_full(char32_t c) {
  if (c < 0x80) return std::u32string(1, (c >= 'A' && c <= 'Z') ? c + 32 : c);
  UChar src[2];
  int32_t len = 0;
  // A character above U+FFFF takes two UTF-16 units, hence the two slots. Mapping it alone means
  // no context applies: a capital sigma becomes σ even at the end of a word.
  U16_APPEND_UNSAFE(src, len, static_cast<UChar32>(c));
  UChar dst[8];
  UErrorCode err = U_ZERO_ERROR;
  const int32_t n = u_strToLower(dst, 8, src, len, "", &err);
  // When ICU gives no result, the character is kept unchanged rather than lost.
  if (U_FAILURE(err) || n <= 0) return std::u32string(1, c);
  std::u32string out;
  for (int32_t i = 0; i < n;) {
    UChar32 cp;
    U16_NEXT(dst, i, n, cp);
    out.push_back(static_cast<char32_t>(cp));
  }
  return out;
}

std::string to_kebab_case(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  bool first = true;
  for (size_t i = 0; i < s.size();) {
    const char32_t cp = base::next_code_point(s, i);
    // Each upper-case letter gets its own dash, so "HTTPServer" becomes "h-t-t-p-server".
    if (!first && u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_UPPERCASE)) out += '-';
    append_lower(out, cp);
    first = false;
  }
  return out;
}

bool is_detect_pattern(std::string_view name) { return name.find_first_of("[{*?") != std::string_view::npos; }

std::vector<std::string> sorted_unique_names(std::span<const DetectFile> files) {
  std::vector<std::string> out;
  for (const auto& f : files)
    if (!is_detect_pattern(f.name)) out.push_back(f.name);
  std::sort(out.begin(), out.end());  // std::string compares bytes as unsigned char
  // unique drops only neighbouring duplicates, so the sort must come first.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<std::pair<std::string, bool>> sorted_unique_entries(std::span<const DetectFile> files) {
  std::vector<std::pair<std::string, bool>> out;
  for (const auto& f : files) {
    if (!is_detect_pattern(f.name)) continue;
    // The flag can only go from false to true, so the order of the input does not matter: "*.c"
    // with false and then true gives one entry with true.
    auto it = std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.first == f.name; });
    if (it == out.end()) out.emplace_back(f.name, f.content);
    else if (f.content) it->second = true;
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool matches_include_exclude(const IncludeExcludeFilter& filter, std::string_view path) {
  // A missing include set lets every path through; a path that both sets match is refused.
  if (filter.include && !filter.include->matches(path)) return false;
  if (!filter.exclude) return true;
  return !filter.exclude->matches(path);
}

std::string shell_single_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
    // and a new one opened: it's becomes 'it'\''s'.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  out += '\'';
  return out;
}

// The quotes stop the shell from expanding the pattern; find still sees its wildcards. The
// trailing space lets several exclusions be joined directly.
std::string find_name_exclusion(std::string_view pattern) { return "! -name " + shell_single_quote(pattern) + " "; }

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // Only a "\r" before a "\n" is dropped: "a\r\nb\r" gives "a" and "b\r".
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars stops at the first non-digit, so the end is checked too: "12k" gives none. A minus
  // sign or a second "+" is refused as well.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string_view trim_ascii_space(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace core

#include "core/strings.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>

#include "core/text/utf8.h"

namespace core {

namespace {

// The full lower-case mapping of one character (one or more characters).
void append_lower(std::string& out, char32_t cp) {
  UChar src[2];
  int32_t n = 0;
  U16_APPEND_UNSAFE(src, n, static_cast<UChar32>(cp));
  UChar dst[8];
  UErrorCode err = U_ZERO_ERROR;
  const int32_t len = u_strToLower(dst, 8, src, n, "", &err);
  if (U_FAILURE(err)) {
    text::append_utf8(out, cp);
    return;
  }
  for (int32_t i = 0; i < len;) {
    UChar32 c;
    U16_NEXT(dst, i, len, c);
    text::append_utf8(out, static_cast<char32_t>(c));
  }
}

}  // namespace

std::string to_kebab_case(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  bool first = true;
  for (size_t i = 0; i < s.size();) {
    const char32_t cp = text::next_code_point(s, i);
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
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<std::pair<std::string, bool>> sorted_unique_entries(std::span<const DetectFile> files) {
  std::vector<std::pair<std::string, bool>> out;
  for (const auto& f : files) {
    if (!is_detect_pattern(f.name)) continue;
    auto it = std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.first == f.name; });
    if (it == out.end()) out.emplace_back(f.name, f.content);
    else if (f.content) it->second = true;
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool matches_include_exclude(const IncludeExcludeFilter& filter, std::string_view path) {
  if (filter.include && !filter.include->matches(path)) return false;
  if (!filter.exclude) return true;
  return !filter.exclude->matches(path);
}

std::string shell_single_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  out += '\'';
  return out;
}

std::string find_name_exclusion(std::string_view pattern) { return "! -name " + shell_single_quote(pattern) + " "; }

}  // namespace core

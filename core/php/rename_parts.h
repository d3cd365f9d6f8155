// The PHP rename's shared pieces: name helpers and what one part of the search lends another.
// Private to core/php/rename*.cpp; no API.
#pragma once

#include "core/php/rename.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "core/php/lexer.h"
#include "core/rename/lines.h"
#include "core/search/find.h"
#include "core/search/regex.h"
#include "core/strings.h"

namespace core::php::rename_parts {

inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

inline bool starts_caseless(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && ascii_caseless_eq(s.substr(0, prefix.size()), prefix);
}

inline std::string_view short_name(std::string_view s) {
  const size_t b = s.rfind('\\');
  return b == std::string_view::npos ? s : s.substr(b + 1);
}

inline std::string unicode_lower(std::string_view s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    auto step = base::decode_utf8({reinterpret_cast<const uint8_t*>(s.data()) + i, s.size() - i});
    if (step.length == 0) break;
    if (!step.valid()) {
      out.append(s.substr(i, step.length));
    } else {
      for (char32_t c : lower_full(step.code_point)) base::append_utf8(out, c);
    }
    i += step.length;
  }
  return out;
}

inline bool contains_caseless(const std::vector<std::string>& list, std::string_view name) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& s) { return ascii_caseless_eq(s, name); });
}

inline std::string strip_trailing_separators(std::string_view s) {
  while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.remove_suffix(1);
  return std::string(s);
}

inline std::optional<search::Regex> word_regex(const std::vector<std::string>& names) {
  std::string alt;
  for (const auto& n : names) {
    if (!alt.empty()) alt += '|';
    alt += search::escape_regex(n);
  }
  auto re = search::Regex::compile("\\b(?:" + alt + ")\\b", {.caseless = true});
  if (!re) return std::nullopt;
  return std::move(*re);
}

inline bool text_matches(const search::Regex& re, std::string_view text) {
  search::Regex::Scratch scratch;
  return re.find(text, 0, scratch).has_value();
}

inline const std::shared_ptr<const Conventions>& empty_conventions() {
  static const auto empty = std::make_shared<const Conventions>();
  return empty;
}

inline bool class_declares(const PhpClass& c, PhpMemberKind kind, std::string_view name) {
  return find_php_symbol(c.members, kind, name) != nullptr;
}

// rename_scan.cpp
std::string_view occurrence_text(const ModeledFile& f, const PhpOccurrence& o);
// The hit over bytes [start, end) of the file: its line, UTF-16 columns, display text, old text.
RenameHit hit_at(const ModeledFile& file, uint64_t start, uint64_t end, search::MatchLine& ml);

// rename_eloquent.cpp
// For an Eloquent model: the names Laravel derives from its class name, which a rename
// changes at run time, and the edits that would keep them.
void note_eloquent_names(RenameContext& ctx, const RenameTarget& target, RenameOutcome& out);

}  // namespace core::php::rename_parts

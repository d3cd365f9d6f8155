// Small shared string helpers: kebab case for identifiers, the file names and patterns that a
// detection condition refers to, an include/exclude test on paths, and a `find` name exclusion
// for a remote shell line. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/glob.h"

namespace core {

// The full lower-case mapping of one character (one to three characters).
std::u32string lower_full(char32_t c);

// "UserProfile" -> "user-profile": a dash before every later Unicode upper-case letter, every
// character lower-cased by its full mapping.
std::string to_kebab_case(std::string_view text);

// One file a detection condition refers to: a name from its file list (content false) or the
// file a content test examines (content true). The rule model walks its nested conditions
// and hands the whole list here.
struct DetectFile {
  std::string name;
  bool content = false;
};

// A name holding "[", "{", "*" or "?" is a pattern.
bool is_detect_pattern(std::string_view name);

// The plain names, sorted by bytes, each once.
std::vector<std::string> sorted_unique_names(std::span<const DetectFile> files);
// The patterns, each once with content true when any occurrence examines content, sorted by
// pattern then flag.
std::vector<std::pair<std::string, bool>> sorted_unique_entries(std::span<const DetectFile> files);

struct IncludeExcludeFilter {
  std::optional<GlobSet> include;
  std::optional<GlobSet> exclude;
};
// Not matched by an include set that exists, and not matched by the exclude set.
bool matches_include_exclude(const IncludeExcludeFilter& filter, std::string_view path);

// "! -name '<pattern>' " with the pattern in POSIX single quotes.
std::string find_name_exclusion(std::string_view pattern);

// The text in POSIX shell single quotes; each ' inside becomes '\''.
std::string shell_single_quote(std::string_view text);

// The lines of `text`, split at "\n" with one "\r" before it dropped; a final "\n" ends the
// last line and starts no empty one.
std::vector<std::string_view> split_lines(std::string_view text);

// An unsigned decimal with an optional "+" (as find, stat and git print them); none for
// anything else or an overflow.
std::optional<std::uint64_t> parse_unsigned(std::string_view s);

// `text` without ASCII white space at either end.
std::string_view trim_ascii_space(std::string_view text);

}  // namespace core

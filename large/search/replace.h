// Replace-all while a save streams the document out: each chunk the save writer reads
// passes through here and comes back with every match replaced, keeping back only the
// bytes a later match could still start in (plus the few bytes before them that
// look-behind assertions see). Knows nothing of saves or files.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "large/search/query.h"

namespace large {

// Bytes of original text kept before the unprocessed carry, as the search's windows do.
inline constexpr size_t kReplaceLookBehind = 4;
// A query of `QueryRule::Lines` replaces in lines of at most this many bytes (what find in
// files holds of a file at once): a longer line passes unchanged, as it lists none of it.
inline constexpr size_t kReplaceMaxLine = 16 * 1024 * 1024;

// The replacement text parsed once: literal bytes and references to groups.
struct GroupNumber {
  uint32_t number = 0;
  bool operator==(const GroupNumber&) const = default;
};
struct GroupName {
  std::string name;
  bool operator==(const GroupName&) const = default;
};
using ReplacementPart = std::variant<std::vector<uint8_t>, GroupNumber, GroupName>;
// "$$" is a dollar sign; "${name}" and "$name" (letters, digits, underscores) name a group,
// by number when the name is decimal; any other "$" stands for itself.
std::vector<ReplacementPart> parse_replacement(std::span<const uint8_t> replacement);

struct ReplaceState {
  std::vector<uint8_t> replacement;
  std::vector<ReplacementPart> parts;  // the replacement parsed, when expanding
  // Original bytes not yet written, after `context` bytes already written that only
  // look-behind assertions see.
  std::vector<uint8_t> carry;
  size_t context = 0;
  CompiledQuery query;
  std::unique_ptr<QueryMatcher> matcher;
  uint64_t lookahead = 1;
  uint64_t count = 0;  // replacements made so far
  bool expand = false;
  // Set when the expression engine gave up; the rest of the text then passes unchanged,
  // and the caller should fail the save with it.
  std::optional<std::string> error;
  // By lines: the rest of a line too long to replace in passes unchanged up to its "\n".
  bool passing_long_line = false;
};

ReplaceState new_replace_state(const CompiledQuery& query, std::span<const uint8_t> replacement, bool expand,
                               uint64_t lookahead);

// Appends to `out` the text that is safe to write with every match in it replaced, and
// keeps the rest; the last call (is_last, possibly with an empty chunk) writes everything.
// Matches are the search's: leftmost first, each search resuming at the previous match's
// end (one byte further after an empty match). A query compiled by lines replaces whole
// lines as they are complete, each matched by itself as find in files matches it (one
// character further after an empty match; an empty match where the previous one ended is
// not one).
void replace_matches_in_chunk(ReplaceState& state, std::span<const uint8_t> chunk, bool is_last,
                              std::vector<uint8_t>& out);

}  // namespace large

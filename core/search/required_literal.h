// The longest piece of text that every match of a find pattern holds, found by a careful
// reading of the pattern: a line without it cannot match, so a searcher looks for the piece
// first and runs the expression only on the lines that hold it. Without case, the piece's
// ASCII letters match either case; letters that the engine's Unicode folding joins to other
// bytes (k and the Kelvin sign, s and the long s, every non-ASCII letter) are never part of
// it. Anything in an expression this reading does not know for sure gives no piece. Knows
// nothing of files or lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace core::search {

struct RequiredLiteral {
  std::string text;
  bool caseless = false;  // ASCII letters in either case
  bool whole = false;     // the piece is the whole of every match (a literal pattern of plain characters)
  bool operator==(const RequiredLiteral&) const = default;
};

// `regex` false takes the pattern as plain text.
std::optional<RequiredLiteral> required_literal(std::string_view pattern, bool regex, bool case_sensitive);

}  // namespace core::search

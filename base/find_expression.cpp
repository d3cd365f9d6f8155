#include "base/find_expression.h"

namespace base {

std::string escape_expression(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    const bool plain = u >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    if (u == 0) {
      out += "\\x{0}";
      continue;
    }
    if (!plain && u >= 0x20 && u < 0x7F) out += '\\';
    out += c;
  }
  return out;
}

std::string find_expression(std::string_view pattern, bool regex, bool whole_word) {
  std::string expr = regex ? std::string(pattern) : escape_expression(pattern);
  // The line's start and end count as non-word, as they do for the listing.
  if (whole_word) expr = "(?<!\\w)(?:" + expr + ")(?!\\w)";
  return expr;
}

}  // namespace base

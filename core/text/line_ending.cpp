/*
 * Names, finds, parses and converts line endings byte by byte: CR and LF never occur inside a
 * multi-byte UTF-8 character, so no decoding is needed. The functions share no state, and
 * parse_line_ending reads back what line_ending_name writes.
 */
#include "core/text/line_ending.h"

#include <algorithm>

namespace core::text {

std::string_view line_ending_name(LineEnding le) {
  switch (le) {
    case LineEnding::Lf: return "lf";
    case LineEnding::Crlf: return "crlf";
    case LineEnding::Cr: return "cr";
  }
  return "lf";
}

std::optional<LineEnding> first_line_ending(std::string_view text) {
  const size_t i = text.find_first_of("\r\n");
  if (i == std::string_view::npos) return std::nullopt;
  if (text[i] == '\n') return LineEnding::Lf;
  return i + 1 < text.size() && text[i + 1] == '\n' ? LineEnding::Crlf : LineEnding::Cr;
}

std::optional<LineEnding> parse_line_ending(std::string_view name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  if (lower == "lf") return LineEnding::Lf;
  if (lower == "crlf") return LineEnding::Crlf;
  if (lower == "cr") return LineEnding::Cr;
  return std::nullopt;
}

// Expects LF-only breaks, since a CR already in the text is copied unchanged. With Crlf, "a\nb"
// grows from 3 bytes to 4, the size reserved from the count of LF.
std::string convert_line_breaks(std::string_view text, LineEnding le) {
  if (le == LineEnding::Lf) return std::string(text);
  if (le == LineEnding::Cr) {
    std::string out(text);
    std::replace(out.begin(), out.end(), '\n', '\r');
    return out;
  }
  std::string out;
  out.reserve(text.size() + static_cast<size_t>(std::count(text.begin(), text.end(), '\n')));
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace core::text

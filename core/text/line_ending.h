// Line-ending kinds, their names on the wire, how a text's line ending is found and how a
// saved text's LF breaks are converted. Knows nothing of encodings.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace core::text {

enum class LineEnding { Lf, Crlf, Cr };

// "lf", "crlf", "cr".
std::string_view line_ending_name(LineEnding le);

// The kind of the first CR or LF: CR LF is Crlf, a CR followed by anything else (or last) Cr.
std::optional<LineEnding> first_line_ending(std::string_view text);

// "lf", "crlf", "cr" in any ASCII letter case, nothing trimmed; anything else none.
std::optional<LineEnding> parse_line_ending(std::string_view name);

// The text's LF bytes turned into the kind's sequence.
std::string convert_line_breaks(std::string_view text, LineEnding le);

}  // namespace core::text

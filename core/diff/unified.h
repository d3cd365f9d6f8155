// The unified patch of two texts, as GNU patch reads it: three lines of context, line ends
// passed through unchanged, "\ No newline at end of file" after a last line without one.
#pragma once

#include <string>
#include <string_view>

#include "core/diff/sequence_diff.h"

namespace core::diff {

// "--- {left_name}\n+++ {right_name}\n" and the hunks; empty when the texts are equal. Lines
// end after each line feed (a carriage return before it belongs to the line) and are compared
// byte for byte, their ends included. Patience under a deadline of five seconds.
std::string unified_diff_text(std::string_view left, std::string_view right, std::string_view left_name,
                              std::string_view right_name);
std::string unified_diff_text(std::string_view left, std::string_view right, std::string_view left_name,
                              std::string_view right_name, Clock::duration budget);

// The lines of a patch side: each keeps its line feed; what follows the last is a last line.
std::vector<std::string_view> patch_lines(std::string_view text);

}  // namespace core::diff

// The expression of a text search as find in files builds it, shared by its listing, its
// replace in tabs and on disk, and its replace in a large document: a literal pattern with
// every character that means something to the engine escaped, and whole words as matches
// that no word character touches on either side (so "$user" is a whole word after a space,
// not after a letter). Knows nothing of the engine that compiles it.
#pragma once

#include <string>
#include <string_view>

namespace base {

// Every ASCII character that has a meaning in a PCRE2 expression escaped (NUL as "\x{0}"),
// so the text matches itself.
std::string escape_expression(std::string_view text);

// The pattern (escaped unless `regex`), wrapped as "(?<!\w)(?:…)(?!\w)" for whole words.
std::string find_expression(std::string_view pattern, bool regex, bool whole_word);

}  // namespace base

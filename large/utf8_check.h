// Validation of UTF-8 byte spans that may be cut anywhere: how much of a span is well-formed,
// and whether what follows is a real fault or only a character cut off by the span's end.
// Pure functions; knows nothing of files or documents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace large {

struct Utf8Check {
  size_t valid_up_to = 0;  // the span's size when it is all well-formed
  // The bytes from valid_up_to on are the start of a well-formed character that the span's
  // end cut off (only then; a real fault leaves this false).
  bool cut_off = false;
  size_t size = 0;  // of the span checked
  [[nodiscard]] bool valid() const { return !cut_off && valid_up_to == size; }
};

// Checks `bytes` from its start (well-formed as Unicode defines it: no overlongs, no
// surrogates, nothing above U+10FFFF).
Utf8Check check_utf8(std::span<const uint8_t> bytes);

}  // namespace large

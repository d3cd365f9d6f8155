// Text encodings by the labels of the Encoding Standard: label lookup, detection (byte-order
// mark, valid UTF-8, then the charset detector's guess), decoding to UTF-8 and encoding for
// save with byte-order mark and line ending. Knows nothing of files.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/line_ending.h"

namespace core::text {

// One encoding of the Encoding Standard. Instances live for the whole program.
struct Encoding {
  enum class Kind { Utf8, Utf16Le, Utf16Be, SingleByte, UserDefined, Icu, ShiftJis, EucJp, Replacement };
  std::string_view name;   // canonical name, lower-cased: "utf-8", "windows-1252", "shift_jis"
  Kind kind;
  const char* icu = nullptr;  // converter name for SingleByte tables and Icu codecs
  const char* icu_encoder = nullptr;  // a different converter for encoding, when needed
};

// Trims ASCII white space and looks the label up case-insensitively; null when unknown.
const Encoding* lookup_encoding(std::string_view label);

struct DetectedText {
  std::string text;  // UTF-8, byte-order mark removed
  std::string encoding;
  bool bom = false;
  bool lossy = false;
  std::optional<LineEnding> line_ending;
  bool operator==(const DetectedText&) const = default;
};

// BOM, else UTF-8 when valid (empty input included), else the detector's guess. Never fails.
DetectedText detect_text_encoding(std::span<const uint8_t> bytes);

// Decodes with the label's encoding; a BOM is removed only when it is that encoding's own.
// None when the label names no encoding.
std::optional<DetectedText> decode_text(std::span<const uint8_t> bytes, std::string_view label);

struct EncodeError {
  enum class Kind { UnknownEncoding, Unencodable };
  Kind kind;
  std::string label;     // UnknownEncoding: exactly as given
  char32_t character = 0;  // Unencodable: the first character the encoding lacks
  // "unknown encoding {label}" / "the character {c} does not exist in this encoding", the
  // character quoted as a character literal is written ('€', '\t', '\u{301}').
  std::string message() const;
  // The character as UTF-8.
  std::string character_text() const;
};

// A character as a literal: in single quotes, with \0 \t \n \r \\ \' and \u{hex} for what is
// not printable or extends the character before it.
std::string quoted_character(char32_t c);

// LF breaks converted to `le`, then encoded; a BOM only for UTF-8 and UTF-16.
std::expected<std::vector<uint8_t>, EncodeError> encode_text_for_save(std::string_view text, std::string_view label,
                                                                      bool bom, LineEnding le);

// Decodes bytes (no BOM handling) with the encoding; sets *lossy when input was malformed.
std::string decode_with(const Encoding& enc, std::span<const uint8_t> bytes, bool* lossy);

// The charset detector's guess for non-UTF-8 bytes, with the Brazilian hint and UTF-8 excluded.
const Encoding& guess_encoding(std::span<const uint8_t> bytes);

}  // namespace core::text

// The document encodings of large files (UTF-8 and three single-byte ones): decoding to
// UTF-8, encoding UTF-8 text one character at a time, and transcoding a window of bytes
// with a map between the two texts' offsets. Pure functions; knows nothing of documents.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace large {

enum class DocumentEncoding : uint8_t {
  Utf8 = 0,
  Windows1252 = 1,
  Iso8859_1 = 2,
  Iso8859_15 = 3,
};

// "utf-8", "windows-1252", "iso-8859-1", "iso-8859-15".
std::string_view encoding_wire_name(DocumentEncoding e);
std::optional<DocumentEncoding> encoding_from_wire_name(std::string_view name);
std::optional<DocumentEncoding> encoding_from_code(uint8_t code);

// The character of one byte in a single-byte encoding (for UTF-8 only ASCII is meaningful).
char32_t single_byte_to_char(DocumentEncoding e, uint8_t byte);

// Document bytes as UTF-8 text; invalid UTF-8 becomes U+FFFD per maximal invalid subpart.
std::string decode_to_utf8(DocumentEncoding e, std::span<const uint8_t> bytes);

struct OffsetMapEntry {
  uint32_t source_index;  // index of a byte ≥ 0x80 in the input
  uint32_t extra;         // UTF-8 bytes beyond one for every such byte up to this one
};
using OffsetMap = std::vector<OffsetMapEntry>;

// Transcodes single-byte text into `text` (cleared first, its capacity reused) and answers
// the offset map. Only for the three single-byte encodings; inputs are below 4 GiB.
OffsetMap transcode_to_utf8_with_map(std::span<const uint8_t> bytes, DocumentEncoding e, std::string& text);

// Offset in the UTF-8 text of source offset x; offset in the source of UTF-8 offset y.
uint64_t utf8_offset(const OffsetMap& map, uint64_t x);
uint64_t source_offset(const OffsetMap& map, uint64_t y);

// Yields the document bytes of UTF-8 text one at a time; stops at the end of the text, or
// at the first character the encoding cannot represent, which is then kept in `failed`.
class SingleByteEncoder {
 public:
  SingleByteEncoder(DocumentEncoding e, std::string_view utf8) : encoding_(e), text_(utf8) {}
  // The next byte, or none at the end or at an unrepresentable character.
  std::optional<uint8_t> next();
  [[nodiscard]] std::optional<char32_t> failed() const { return failed_; }

 private:
  DocumentEncoding encoding_;
  std::string_view text_;  // caller's text, alive for the encoder's use
  size_t pos_ = 0;
  std::optional<char32_t> failed_;
};

// One character of a single-byte encoding for code point c, or none.
std::optional<uint8_t> encode_char_single_byte(DocumentEncoding e, char32_t c);

}  // namespace large

/*
 * Converts text between UTF-8 and three single-byte encodings, and translates offsets between the
 * two forms. single_byte_to_char holds the byte-to-character rules: decoding and transcoding ask
 * it byte by byte, and encoding to Windows-1252 and ISO-8859-15 searches it in reverse, so both
 * directions agree. Transcoding also records a sorted offset map, which utf8_offset and
 * source_offset search by bisection. SingleByteEncoder keeps its position and failure between
 * calls.
 */
#include "large/encoding/encoding.h"

#include <algorithm>
#include <array>

#include "base/utf8.h"

namespace large {
namespace {

// WHATWG windows-1252 index for bytes 0x80-0x9F; the five undefined bytes map to themselves.
constexpr std::array<char16_t, 32> kWindows1252High{
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

struct BytePoint {
  uint8_t byte;
  char16_t point;
};
// The eight bytes where ISO-8859-15 differs from ISO-8859-1.
constexpr std::array<BytePoint, 8> kIso8859_15Diff{{{0xA4, 0x20AC},
                                                     {0xA6, 0x0160},
                                                     {0xA8, 0x0161},
                                                     {0xB4, 0x017D},
                                                     {0xB8, 0x017E},
                                                     {0xBC, 0x0152},
                                                     {0xBD, 0x0153},
                                                     {0xBE, 0x0178}}};

}  // namespace

std::string_view encoding_wire_name(DocumentEncoding e) {
  switch (e) {
    case DocumentEncoding::Utf8: return "utf-8";
    case DocumentEncoding::Windows1252: return "windows-1252";
    case DocumentEncoding::Iso8859_1: return "iso-8859-1";
    case DocumentEncoding::Iso8859_15: return "iso-8859-15";
  }
  return "utf-8";
}

std::optional<DocumentEncoding> encoding_from_wire_name(std::string_view name) {
  // The bound covers codes 0 to 3, as does the check in encoding_from_code; a new encoding must
  // raise both or it is not found.
  for (uint8_t c = 0; c < 4; ++c) {
    auto e = static_cast<DocumentEncoding>(c);
    if (encoding_wire_name(e) == name) return e;
  }
  return std::nullopt;
}

std::optional<DocumentEncoding> encoding_from_code(uint8_t code) {
  if (code > 3) return std::nullopt;
  return static_cast<DocumentEncoding>(code);
}

char32_t single_byte_to_char(DocumentEncoding e, uint8_t byte) {
  if (byte < 0x80) return byte;
  switch (e) {
    case DocumentEncoding::Windows1252:
      if (byte < 0xA0) return kWindows1252High[byte - 0x80];
      return byte;
    case DocumentEncoding::Iso8859_15:
      // A byte without an entry keeps its own value: 0xA4 gives U+20AC, while 0xA5 stays U+00A5.
      for (const auto& d : kIso8859_15Diff)
        if (d.byte == byte) return d.point;
      return byte;
    case DocumentEncoding::Iso8859_1:
    case DocumentEncoding::Utf8:
      return byte;
  }
  return byte;
}

std::string decode_to_utf8(DocumentEncoding e, std::span<const uint8_t> bytes) {
  if (e == DocumentEncoding::Utf8) return base::utf8_lossy(base::as_chars(bytes));
  std::string out;
  out.reserve(bytes.size());
  for (uint8_t b : bytes) base::append_utf8(out, single_byte_to_char(e, b));
  return out;
}

OffsetMap transcode_to_utf8_with_map(std::span<const uint8_t> bytes, DocumentEncoding e, std::string& text) {
  text.clear();
  OffsetMap map;
  uint32_t extra = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    uint8_t b = bytes[i];
    if (b < 0x80) {
      text.push_back(static_cast<char>(b));
      continue;
    }
    size_t before = text.size();
    base::append_utf8(text, single_byte_to_char(e, b));
    // A running total, not this byte's own share: 41 E9 80 in windows-1252 becomes 1, 2 and 3
    // UTF-8 bytes, so the map is {1, 1}, {2, 3}.
    extra += static_cast<uint32_t>(text.size() - before - 1);
    map.push_back({static_cast<uint32_t>(i), extra});
  }
  return map;
}

uint64_t utf8_offset(const OffsetMap& map, uint64_t x) {
  // Strict, because the byte at x adds its extra length after its own start. With the map {1, 1},
  // {2, 3}, x = 2 gives 2 + 1 = 3.
  auto it = std::partition_point(map.begin(), map.end(), [x](const OffsetMapEntry& m) { return m.source_index < x; });
  if (it == map.begin()) return x;
  return x + std::prev(it)->extra;
}

uint64_t source_offset(const OffsetMap& map, uint64_t y) {
  auto it = std::partition_point(map.begin(), map.end(), [y](const OffsetMapEntry& m) {
    // The sum is the offset of the character's last UTF-8 byte. For y at a character start this
    // inverts utf8_offset: with {1, 1}, {2, 3}, y = 3 passes 2 but not 5, giving 3 - 1 = 2.
    return static_cast<uint64_t>(m.source_index) + m.extra <= y;
  });
  if (it == map.begin()) return y;
  return y - std::prev(it)->extra;
}

std::optional<uint8_t> encode_char_single_byte(DocumentEncoding e, char32_t c) {
  if (c < 0x80) return static_cast<uint8_t>(c);
  switch (e) {
    case DocumentEncoding::Windows1252:
    case DocumentEncoding::Iso8859_15:
      // A character whose byte was reassigned finds none: U+00A4 has no byte in ISO-8859-15, where
      // 0xA4 is U+20AC.
      for (unsigned b = 0x80; b <= 0xFE; ++b)
        if (single_byte_to_char(e, static_cast<uint8_t>(b)) == c) return static_cast<uint8_t>(b);
      if (c == 0xFF) return 0xFF;
      return std::nullopt;
    case DocumentEncoding::Iso8859_1:
      if (c <= 0xFF) return static_cast<uint8_t>(c);
      return std::nullopt;
    case DocumentEncoding::Utf8:
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<uint8_t> SingleByteEncoder::next() {
  // A failure is final. The end of the text also answers none, so the caller tells the two apart
  // by failed().
  if (failed_ || pos_ >= text_.size()) return std::nullopt;
  auto rest = std::span(reinterpret_cast<const uint8_t*>(text_.data()) + pos_, text_.size() - pos_);
  const base::Utf8Step s = base::decode_utf8(rest);
  pos_ += s.length;
  if (auto b = encode_char_single_byte(encoding_, s.code_point)) return b;
  failed_ = s.code_point;
  return std::nullopt;
}

}  // namespace large

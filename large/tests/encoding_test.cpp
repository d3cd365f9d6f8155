/*
 * Checks that text survives the trip between a document's own bytes and UTF-8. Single-byte
 * encodings are decoded and encoded back, damaged UTF-8 is decoded with U+FFFD in place of the bad
 * bytes, and a transcoded document gets an offset map that converts positions in both directions.
 * Inputs and expected texts beyond ASCII are spelled as byte escapes or code points, so the checks
 * do not depend on how this source is saved.
 */
#include "large/encoding/encoding.h"

#include <gtest/gtest.h>

#include "base/utf8.h"
#include "test_support.h"

namespace large {
namespace {

using E = DocumentEncoding;
using testing::as_bytes;

std::string utf8_of(char32_t c) {
  std::string s;
  base::append_utf8(s, c);
  return s;
}

// next() returns nothing both at the end of the text and at a character without a byte. The
// character in failed() tells the two apart, so it is read only after the loop has ended.
std::vector<uint8_t> encode_all(E e, std::string_view text, std::optional<char32_t>* failed = nullptr) {
  SingleByteEncoder enc(e, text);
  std::vector<uint8_t> out;
  while (auto b = enc.next()) out.push_back(*b);
  if (failed) *failed = enc.failed();
  return out;
}

TEST(SingleByteEncodings, RoundTripEveryByteOfEveryEncoding) {
  // Every byte decodes to one character, which encodes back to the same byte.
  for (E e : {E::Windows1252, E::Iso8859_1, E::Iso8859_15}) {
    for (unsigned b = 0; b < 256; ++b) {
      uint8_t byte = static_cast<uint8_t>(b);
      std::string text = decode_to_utf8(e, std::span(&byte, 1));
      std::optional<char32_t> failed;
      // The braces make a vector holding this one byte; with parentheses the value would be taken
      // as a length.
      EXPECT_EQ(encode_all(e, text, &failed), std::vector<uint8_t>{byte}) << encoding_wire_name(e) << " " << b;
      EXPECT_FALSE(failed);
    }
  }
}

struct CharCase {
  E encoding;
  char32_t c;
  // Empty means that the encoding has no byte for c.
  std::optional<uint8_t> byte;
};

TEST(SingleByteEncodings, CharactersAndTheBytesTheyBecome) {
  // Windows-1252 assigns no character to 81, 8D, 8F, 90 and 9D, so these bytes stand for the
  // control characters of the same value. 80 and 85 are taken by the euro sign and the ellipsis,
  // which leaves U+0080 and U+0085 without a byte. ISO-8859-15 likewise gives A4 to the euro sign,
  // so U+00A4 has none there.
  const CharCase cases[] = {
      {E::Windows1252, 0x0081, 0x81},  {E::Windows1252, 0x008D, 0x8D}, {E::Windows1252, 0x008F, 0x8F},
      {E::Windows1252, 0x0090, 0x90},  {E::Windows1252, 0x009D, 0x9D}, {E::Windows1252, 0x20AC, 0x80},
      {E::Iso8859_15, 0x20AC, 0xA4},   {E::Iso8859_15, 0x00A4, std::nullopt},
      {E::Windows1252, 0x0080, std::nullopt}, {E::Windows1252, 0x0085, std::nullopt},
      {E::Windows1252, 0x00FF, 0xFF},  {E::Iso8859_1, 0x00FF, 0xFF},   {E::Iso8859_15, 0x00FF, 0xFF},
      {E::Iso8859_1, 0x0100, std::nullopt},   {E::Iso8859_15, 0x0152, 0xBC},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_char_single_byte(c.encoding, c.c), c.byte) << encoding_wire_name(c.encoding) << " U+" << std::hex
                                                                << static_cast<uint32_t>(c.c);
  }
  EXPECT_EQ(single_byte_to_char(E::Iso8859_15, 0xA4), 0x20AC);
  EXPECT_EQ(single_byte_to_char(E::Windows1252, 0x9F), 0x0178);
}

TEST(SingleByteEncodings, EncoderStopsAtTheFirstCharacterItCannotRepresent) {
  for (E e : {E::Windows1252, E::Iso8859_1, E::Iso8859_15}) {
    std::optional<char32_t> failed;
    auto bytes = encode_all(e, "ab" + utf8_of(0x1F600) + "cd", &failed);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{'a', 'b'}));
    EXPECT_EQ(failed, char32_t{0x1F600});
  }
}

struct DecodeCase {
  std::string bytes;
  std::string text;
};

TEST(Utf8Decoding, InvalidSequencesBecomeOneReplacementPerMaximalSubpart) {
  const std::string fffd = utf8_of(0xFFFD);
  // F0 90 80 is a good start of a four-byte character, so its three bytes become one U+FFFD. F4 90
  // would lie above U+10FFFF and starts nothing valid, so each of those four bytes gets its own.
  // Literals are split before A and b because a hex escape would swallow those letters as digits.
  const DecodeCase cases[] = {
      {"plain", "plain"},
      {"\xF0\x90\x80" "A", fffd + "A"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xC3", fffd},
      {"\x80\x80", fffd + fffd},
      {"\xED\xA0\x80", fffd + fffd + fffd},  // a surrogate is three bad bytes
      {"\xE0\x80\x80", fffd + fffd + fffd},  // overlong
      {"a\xFF" "b", "a" + fffd + "b"},
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_to_utf8(E::Utf8, as_bytes(c.bytes)), c.text) << c.bytes;
}

TEST(Transcoding, MapsOffsetsBothWays) {
  // The old content must be replaced, not appended to.
  std::string text = "reused";
  const std::string input = "a\xE9";
  OffsetMap map = transcode_to_utf8_with_map(as_bytes(input), E::Iso8859_1, text);
  EXPECT_EQ(text, "a\xC3\xA9");
  ASSERT_EQ(map.size(), 1u);
  // E9 at source offset 1 becomes C3 A9, one byte more, so source offset 2 lies at 2 + 1 = 3 in
  // the UTF-8 text.
  EXPECT_EQ(map[0].source_index, 1u);
  EXPECT_EQ(map[0].extra, 1u);
  EXPECT_EQ(utf8_offset(map, 2), 3u);
  EXPECT_EQ(source_offset(map, 1), 1u);
  EXPECT_EQ(source_offset(map, 3), 2u);

  // Three-byte characters (the euro sign) add two each.
  const std::string euros = "x\x80y\x80";
  map = transcode_to_utf8_with_map(as_bytes(euros), E::Windows1252, text);
  EXPECT_EQ(text, "x\xE2\x82\xACy\xE2\x82\xAC");
  // The end offset is included: 0, 1, 2, 3, 4 become 0, 1, 4, 5, 8 and must come back unchanged.
  for (uint64_t x = 0; x <= euros.size(); ++x) EXPECT_EQ(source_offset(map, utf8_offset(map, x)), x) << x;
}

TEST(Transcoding, AsciiHasAnEmptyMap) {
  std::string text;
  OffsetMap map = transcode_to_utf8_with_map(as_bytes("hello"), E::Windows1252, text);
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(text, "hello");
  EXPECT_EQ(utf8_offset(map, 4), 4u);
  EXPECT_EQ(source_offset(map, 4), 4u);
}

TEST(EncodingNames, WireNamesAndCodes) {
  for (uint8_t c = 0; c < 4; ++c) {
    auto e = *encoding_from_code(c);
    EXPECT_EQ(encoding_from_wire_name(encoding_wire_name(e)), e);
  }
  EXPECT_EQ(encoding_wire_name(E::Iso8859_15), "iso-8859-15");
  EXPECT_FALSE(encoding_from_code(4));
  EXPECT_FALSE(encoding_from_wire_name("latin1"));
}

}  // namespace
}  // namespace large

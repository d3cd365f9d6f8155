/*
 * Exercises the path from file bytes to UTF-8 text and back. Detection or a chosen label turns
 * bytes into text together with the encoding name, the byte order mark flag, the line ending and a
 * flag for replaced input; saving reverses this and reports the first character the encoding
 * lacks. Classification sits in front of detection and sorts bytes into text, binary or too large.
 * Inputs are raw bytes and expected texts are UTF-8 escapes, so the source file's own encoding
 * plays no part in most cases.
 */
#include "core/text/encoding.h"

#include <gtest/gtest.h>

#include "base/tests/test_util.h"
#include "base/utf8.h"
#include "core/text/text_file.h"

namespace core::text {
namespace {

using base::testing::bytes;

// Takes ints so that character literals and hex values can be mixed in one list. The iterator
// range converts each element to a byte, which a braced list of int variables would refuse as
// narrowing; values must stay within 0 to 255.
std::vector<uint8_t> hex(std::initializer_list<int> v) { return {v.begin(), v.end()}; }

// Lookup ignores case and surrounding whitespace and answers the canonical name, which may belong
// to a wider encoding: ascii and iso-8859-1 both give windows-1252, gb2312 gives gbk, and plain
// utf-16 means little endian.
TEST(EncodingLabels, StandardLabelsAndCanonicalNames) {
  struct Case {
    const char* label;
    const char* name;
  } cases[] = {{"utf-8", "utf-8"},           {"UTF8", "utf-8"},         {" \tlatin1\n", "windows-1252"},
               {"iso-8859-1", "windows-1252"}, {"ascii", "windows-1252"}, {"utf-16", "utf-16le"},
               {"UTF-16BE", "utf-16be"},     {"Shift_JIS", "shift_jis"}, {"sjis", "shift_jis"},
               {"gb2312", "gbk"},            {"iso-8859-9", "windows-1254"}, {"tis-620", "windows-874"},
               {"iso-2022-kr", "replacement"}, {"koi8-ru", "koi8-u"},   {"x-mac-ukrainian", "x-mac-cyrillic"},
               {"iso-8859-16", "iso-8859-16"}, {"ks_c_5601-1987", "euc-kr"}, {"big5-hkscs", "big5"}};
  for (const auto& c : cases) {
    const Encoding* e = lookup_encoding(c.label);
    // Stops the test here, since the next line reads through the pointer.
    ASSERT_NE(e, nullptr) << c.label;
    EXPECT_EQ(e->name, c.name) << c.label;
  }
  // Matching is exact once the ends are trimmed: whitespace inside a label, or a hyphen too many
  // or too few, finds nothing, and neither does an empty label.
  for (const char* bad : {"", "utf-7", "latin-1", "utf\v8", "windows1252"}) EXPECT_EQ(lookup_encoding(bad), nullptr) << bad;
}

// The order of the decision shows in the rows: a complete mark wins, then valid UTF-8, and a guess
// comes last. Empty input counts as valid UTF-8.
TEST(DetectTextEncoding, MarksValidUtf8AndGuesses) {
  struct Case {
    std::vector<uint8_t> in;
    const char* encoding;
    // The mark is reported here and never appears in the text. Lossy means that malformed bytes
    // became U+FFFD; the guessed rows expect false because the guessed code page can decode their
    // bytes.
    bool bom, lossy;
    std::string text;
  } cases[] = {
      {{}, "utf-8", false, false, ""},
      {hex({0xFF, 0xFE}), "utf-16le", true, false, ""},
      {hex({0xFE, 0xFF, 0x00, 'a'}), "utf-16be", true, false, "a"},
      {hex({0xEF, 0xBB, 0xBF, 'h', 'i'}), "utf-8", true, false, "hi"},
      // A mark followed by invalid UTF-8 stays UTF-8; no guess.
      {hex({0xEF, 0xBB, 0xBF, 'a', 0xE9, 'b'}), "utf-8", true, true, "a\xEF\xBF\xBD" "b"},
      {bytes("plain ascii\n"), "utf-8", false, false, "plain ascii\n"},
      {bytes("ol\xC3\xA1"), "utf-8", false, false, "ol\xC3\xA1"},
      // Two bytes of a mark are no mark; not UTF-8 either.
      {hex({0xEF, 0xBB}), "windows-1252", false, false, "\xC3\xAF\xC2\xBB"},
      // Latin guesses answer the Western code page, whatever the detector called them.
      {bytes("caf\xE9"), "windows-1252", false, false, "caf\xC3\xA9"},
      {bytes("N\xE3o h\xE1 informa\xE7\xE3o sobre a a\xE7\xE3o. Voc\xEA est\xE1 em S\xE3o Paulo?"), "windows-1252",
       false, false, "N\xC3\xA3o h\xC3\xA1 informa\xC3\xA7\xC3\xA3o sobre a a\xC3\xA7\xC3\xA3o. Voc\xC3\xAA est\xC3\xA1 em S\xC3\xA3o Paulo?"},
  };
  for (const auto& c : cases) {
    auto d = detect_text_encoding(c.in);
    EXPECT_EQ(d.encoding, c.encoding) << ::testing::PrintToString(c.in);
    EXPECT_EQ(d.bom, c.bom) << ::testing::PrintToString(c.in);
    EXPECT_EQ(d.lossy, c.lossy) << ::testing::PrintToString(c.in);
    EXPECT_EQ(d.text, c.text) << ::testing::PrintToString(c.in);
  }
}

// The Western fallback must not swallow Cyrillic or Japanese. The samples are full sentences
// because a detector working from statistics needs enough letters to decide.
TEST(DetectTextEncoding, OtherScriptsKeepTheirGuess) {
  // "Широкая электрификация южных губерний даст мощный толчок подъёму сельского хозяйства." in cp1251
  const std::string ru_utf8 =
      "\xD0\xA8\xD0\xB8\xD1\x80\xD0\xBE\xD0\xBA\xD0\xB0\xD1\x8F \xD1\x8D\xD0\xBB\xD0\xB5\xD0\xBA\xD1\x82\xD1\x80\xD0"
      "\xB8\xD1\x84\xD0\xB8\xD0\xBA\xD0\xB0\xD1\x86\xD0\xB8\xD1\x8F \xD1\x8E\xD0\xB6\xD0\xBD\xD1\x8B\xD1\x85 \xD0\xB3"
      "\xD1\x83\xD0\xB1\xD0\xB5\xD1\x80\xD0\xBD\xD0\xB8\xD0\xB9 \xD0\xB4\xD0\xB0\xD1\x81\xD1\x82 \xD0\xBC\xD0\xBE\xD1"
      "\x89\xD0\xBD\xD1\x8B\xD0\xB9 \xD1\x82\xD0\xBE\xD0\xBB\xD1\x87\xD0\xBE\xD0\xBA \xD0\xBF\xD0\xBE\xD0\xB4\xD1\x8A"
      "\xD1\x91\xD0\xBC\xD1\x83 \xD1\x81\xD0\xB5\xD0\xBB\xD1\x8C\xD1\x81\xD0\xBA\xD0\xBE\xD0\xB3\xD0\xBE \xD1\x85\xD0"
      "\xBE\xD0\xB7\xD1\x8F\xD0\xB9\xD1\x81\xD1\x82\xD0\xB2\xD0\xB0.";
  // The encoder produces the sample bytes, so this test also depends on saving to windows-1251
  // being right.
  auto cp1251 = encode_text_for_save(ru_utf8, "windows-1251", false, LineEnding::Lf);
  ASSERT_TRUE(cp1251);
  auto d = detect_text_encoding(*cp1251);
  EXPECT_EQ(d.encoding, "windows-1251");
  EXPECT_EQ(d.text, ru_utf8);

  // "日本語のテキストです。東京都に住んでいます。" in Shift_JIS
  const std::string ja = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88"
                         "\xE3\x81\xA7\xE3\x81\x99\xE3\x80\x82\xE6\x9D\xB1\xE4\xBA\xAC\xE9\x83\xBD\xE3\x81\xAB\xE4\xBD\x8F"
                         "\xE3\x82\x93\xE3\x81\xA7\xE3\x81\x84\xE3\x81\xBE\xE3\x81\x99\xE3\x80\x82";
  auto sjis = encode_text_for_save(ja, "shift_jis", false, LineEnding::Lf);
  ASSERT_TRUE(sjis);
  // Pins the first three characters to known bytes. Without this, an encoder and a decoder sharing
  // the same mistake would still agree with each other.
  EXPECT_EQ(std::vector<uint8_t>(sjis->begin(), sjis->begin() + 6), hex({0x93, 0xFA, 0x96, 0x7B, 0x8C, 0xEA}));
  d = detect_text_encoding(*sjis);
  EXPECT_EQ(d.encoding, "shift_jis");
  EXPECT_EQ(d.text, ja);
}

// Here the label is given, so there is no guess: bytes that do not fit are replaced and flagged
// rather than read as another encoding.
TEST(DecodeText, ChosenLabelAndItsOwnMark) {
  // The label resolves to windows-1252, so 0x80 reads as the euro sign and not as a control
  // character.
  auto latin = decode_text(hex({'c', 0xE9, 0x80}), "iso-8859-1");
  ASSERT_TRUE(latin);
  EXPECT_EQ(latin->encoding, "windows-1252");
  EXPECT_EQ(latin->text, "c\xC3\xA9\xE2\x82\xAC");

  // A UTF-16 mark does not override the chosen UTF-8. FF and FE are each malformed and give one
  // U+FFFD apiece.
  auto wrong_mark = decode_text(hex({0xFF, 0xFE, 'a', 0}), "utf-8");
  ASSERT_TRUE(wrong_mark);
  EXPECT_FALSE(wrong_mark->bom);
  EXPECT_TRUE(wrong_mark->lossy);
  // The explicit length keeps the final NUL, which a plain literal would lose: 3 + 3 + 1 + 1 = 8
  // bytes.
  EXPECT_EQ(wrong_mark->text, std::string("\xEF\xBF\xBD\xEF\xBF\xBD" "a\0", 8));

  // The mark belonging to the chosen encoding is removed and reported. CRLF stays in the text and
  // is also recorded as the line ending.
  auto own = decode_text(hex({0xFF, 0xFE, 'a', 0, '\r', 0, '\n', 0}), "utf-16le");
  EXPECT_TRUE(own->bom);
  EXPECT_EQ(own->text, "a\r\n");
  EXPECT_EQ(own->line_ending, LineEnding::Crlf);

  // Three bytes make one whole unit and a lone half, which becomes a single U+FFFD.
  auto odd = decode_text(hex({'a', 0, 'b'}), "utf-16le");
  EXPECT_TRUE(odd->lossy);
  EXPECT_EQ(odd->text, "a\xEF\xBF\xBD");

  // Undefined bytes of a single-byte code page are malformed input.
  auto thai = decode_text(hex({0xA1, 0xDB}), "windows-874");
  // A1 is the Thai letter U+0E01, while DB has no character in this code page.
  EXPECT_EQ(thai->text, "\xE0\xB8\x81\xEF\xBF\xBD");
  EXPECT_TRUE(thai->lossy);

  // The replacement encoding decodes nothing: three bytes of input still give one U+FFFD.
  auto repl = decode_text(bytes("abc"), "iso-2022-kr");
  EXPECT_EQ(repl->text, "\xEF\xBF\xBD");
  EXPECT_TRUE(repl->lossy);
  // An unknown label is a failure of the call, not a lossy result.
  EXPECT_FALSE(decode_text(bytes("abc"), "nope"));
}

// Bytes without a printable character, such as 0x81, map to control characters of the same value,
// so nothing is lost in either direction.
TEST(DecodeText, Windows1252MapsEveryByteAndRoundTrips) {
  std::vector<uint8_t> all(256);
  // The counter is an int because a byte counter would wrap from 255 to 0 and never end the loop.
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  auto d = decode_text(all, "windows-1252");
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->lossy);
  // The text holds a lone CR (0x0D) as well as an LF, and saving with Lf must leave that CR alone
  // for the bytes to match.
  auto back = encode_text_for_save(d->text, "windows-1252", false, LineEnding::Lf);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, all);
}

// A mark is written only when asked for and only by the Unicode encodings: the windows-1252,
// shift_jis and iso-2022-kr rows ask for one and get none. Empty text with a mark gives just the
// mark.
TEST(EncodeTextForSave, MarksLineBreaksAndErrors) {
  // The text uses LF for its breaks, and the chosen line ending replaces each one before the bytes
  // are made. U+1F600 shows the surrogate pair: less 0x10000 it is 0xF600, which splits into D83D
  // and DE00, written low byte first as 3D D8 00 DE. The iso-2022-jp row must end with the escape
  // back to ASCII.
  struct Case {
    std::string text, label;
    bool bom;
    LineEnding le;
    std::vector<uint8_t> out;
  } cases[] = {
      {"a", "utf-16le", true, LineEnding::Lf, hex({0xFF, 0xFE, 'a', 0})},
      {"a", "utf-16be", true, LineEnding::Lf, hex({0xFE, 0xFF, 0, 'a'})},
      {"a", "utf-16", false, LineEnding::Lf, hex({'a', 0})},
      {"\xF0\x9F\x98\x80", "utf-16le", false, LineEnding::Lf, hex({0x3D, 0xD8, 0x00, 0xDE})},
      {"", "utf-8", true, LineEnding::Lf, hex({0xEF, 0xBB, 0xBF})},
      {"x\ny\n", "utf-8", false, LineEnding::Crlf, bytes("x\r\ny\r\n")},
      {"x\ny\n", "utf-8", false, LineEnding::Cr, bytes("x\ry\r")},
      {"\xE2\x82\xAC", "windows-1252", true, LineEnding::Lf, hex({0x80})},
      {"\xE2\x82\xAC", "iso-8859-15", false, LineEnding::Lf, hex({0xA4})},
      {"\xC8\x98", "iso-8859-16", false, LineEnding::Lf, hex({0xAA})},
      {"\xE6\x97\xA5", "shift_jis", true, LineEnding::Lf, hex({0x93, 0xFA})},
      {"\xE6\x97\xA5", "iso-2022-jp", false, LineEnding::Lf, hex({0x1B, '$', 'B', 0x46, 0x7C, 0x1B, '(', 'B'})},
      {"\xEA\xB0\x80", "euc-kr", false, LineEnding::Lf, hex({0xB0, 0xA1})},
      {"\xE4\xB8\xAD", "gbk", false, LineEnding::Lf, hex({0xD6, 0xD0})},
      {"\xE4\xB8\xAD", "big5", false, LineEnding::Lf, hex({0xA4, 0xA4})},
      {"\xC3\xA9", "iso-2022-kr", true, LineEnding::Lf, hex({0xC3, 0xA9})},  // replacement writes UTF-8
      {"\xEF\x9E\x80", "x-user-defined", false, LineEnding::Lf, hex({0x80})},
  };
  for (const auto& c : cases) {
    auto r = encode_text_for_save(c.text, c.label, c.bom, c.le);
    // The message is evaluated only on failure, so a successful result is never asked for its
    // error.
    ASSERT_TRUE(r) << c.label << ": " << r.error().message();
    EXPECT_EQ(*r, c.out) << c.label;
  }

  // Both the omega and the check mark are missing from windows-1252; the error names the first one
  // met.
  auto omega = encode_text_for_save("ok \xCE\xA9 \xE2\x9C\x93", "windows-1252", false, LineEnding::Lf);
  ASSERT_FALSE(omega);
  EXPECT_EQ(omega.error().kind, EncodeError::Kind::Unencodable);
  EXPECT_EQ(omega.error().character, U'\u03A9');
  EXPECT_EQ(omega.error().message(), "the character '\xCE\xA9' does not exist in this encoding");
  auto kana = encode_text_for_save("\xF0\x9F\x98\x80", "shift_jis", false, LineEnding::Lf);
  ASSERT_FALSE(kana);
  // The character is reported as a full code point, not as half of a surrogate pair.
  EXPECT_EQ(kana.error().character, U'\U0001F600');
  auto unknown = encode_text_for_save("x", " utf-99 ", false, LineEnding::Lf);
  EXPECT_EQ(unknown.error().kind, EncodeError::Kind::UnknownEncoding);
  // The label is quoted as it was given, spaces included, although lookup ignores them; hence the
  // two spaces in the message.
  EXPECT_EQ(unknown.error().message(), "unknown encoding  utf-99 ");
}

// Every encoding reads back what it wrote.
TEST(EncodeTextForSave, RoundTripsThroughEachEncoding) {
  struct Case {
    const char* label;
    std::string text;
  } cases[] = {
      {"windows-1252", "Ol\xC3\xA1 \xE2\x80\x9C" "aspas\xE2\x80\x9D \xE2\x82\xAC"},
      {"iso-8859-15", "\xC5\x93uvre \xE2\x82\xAC"},
      {"iso-8859-2", "\xC5\xBC\xC3\xB3\xC5\x82w"},
      {"windows-1251", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      {"koi8-r", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      {"ibm866", "\xD0\x9F\xD1\x80\xD0\xB8"},
      {"iso-8859-7", "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC"},
      {"windows-1255", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"},
      {"macintosh", "caf\xC3\xA9"},
      {"windows-874", "\xE0\xB8\xAA\xE0\xB8\xA7\xE0\xB8\xB1"},
      {"euc-jp", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
      {"iso-2022-jp", "a\xE6\x97\xA5\xE6\x9C\xAC" "b"},
      {"gb18030", "\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80"},
      {"big5", "\xE4\xB8\xAD\xE6\x96\x87"},
      {"euc-kr", "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4"},
      {"utf-16be", "\xF0\x9F\x98\x80 x"},
  };
  for (const auto& c : cases) {
    // The added LF makes each case convert a line break too, which for utf-16be has to come out in
    // two-byte units.
    auto enc = encode_text_for_save(c.text + "\n", c.label, false, LineEnding::Crlf);
    ASSERT_TRUE(enc) << c.label << ": " << enc.error().message();
    auto dec = decode_text(*enc, c.label);
    ASSERT_TRUE(dec);
    EXPECT_FALSE(dec->lossy) << c.label;
    // Decoding keeps CRLF as it stands, so the text comes back with the saved ending and not with
    // the LF that went in.
    EXPECT_EQ(dec->text, c.text + "\r\n") << c.label;
  }
}

// The Encoding Standard's Shift_JIS and EUC-JP, case by case: the encoder steps (yen and
// overline to ASCII bytes, the minus sign as U+FF0D, the first pointer of index jis0208, the
// NEC-selected IBM rows skipped by Shift_JIS, no JIS X 0212 on encode) and the decoder's
// answers for the same bytes.
TEST(JapaneseEncodings, FollowTheEncodingStandard) {
  // Encoding has its own table because some rows do not come back: the yen sign is written as 5C,
  // which decodes to a backslash, and U+2212 shares the bytes 81 7C with U+FF0D.
  struct Case {
    const char* label;
    const char* text;        // UTF-8
    std::vector<uint8_t> encoded;  // empty: the text's first character is unencodable
  };
  const Case cases[] = {
      {"shift_jis", "a~\\", hex({'a', 0x7E, 0x5C})},
      {"shift_jis", "\xC2\xA5", hex({0x5C})},              // U+00A5 YEN SIGN
      {"shift_jis", "\xE2\x80\xBE", hex({0x7E})},          // U+203E OVERLINE
      {"shift_jis", "\xE2\x88\x92", hex({0x81, 0x7C})},    // U+2212 MINUS SIGN
      {"shift_jis", "\xEF\xBC\x8D", hex({0x81, 0x7C})},    // U+FF0D FULLWIDTH HYPHEN-MINUS
      {"shift_jis", "\xC2\x80", hex({0x80})},              // U+0080 as its byte
      {"shift_jis", "\xEF\xBD\xA1\xEF\xBE\x9F", hex({0xA1, 0xDF})},  // halfwidth katakana
      {"shift_jis", "\xE3\x81\x82\xE6\xBC\xA2", hex({0x82, 0xA0, 0x8A, 0xBF})},
      {"shift_jis", "\xEF\xBD\x9E", hex({0x81, 0x60})},    // U+FF5E, not U+301C
      {"shift_jis", "\xE2\x91\xA0", hex({0x87, 0x40})},    // U+2460, NEC row 13
      {"shift_jis", "\xE2\x85\xB0", hex({0xFA, 0x40})},    // U+2170: IBM row, not ED/EE
      {"shift_jis", "\xE2\x88\xB5", hex({0x81, 0xE6})},    // U+2235: the first pointer
      {"shift_jis", "\xEE\x80\x80", {}},                   // U+E000: decoded, never encoded
      {"shift_jis", "\xE3\x80\x9C", {}},                   // U+301C WAVE DASH
      {"shift_jis", "\xC3\xA9", {}},                        // JIS X 0212 only
      {"euc-jp", "a\\~", hex({'a', 0x5C, 0x7E})},
      {"euc-jp", "\xC2\xA5\xE2\x80\xBE", hex({0x5C, 0x7E})},
      {"euc-jp", "\xE2\x88\x92", hex({0xA1, 0xDD})},
      {"euc-jp", "\xEF\xBD\xA1", hex({0x8E, 0xA1})},
      {"euc-jp", "\xE3\x81\x82", hex({0xA4, 0xA2})},
      {"euc-jp", "\xEF\xBD\x9E", hex({0xA1, 0xC1})},
      {"euc-jp", "\xE2\x85\xB0", hex({0xFC, 0xF1})},        // U+2170 at its NEC-selected pointer
      {"euc-jp", "\xC3\xA9", {}},                           // JIS X 0212: never written
      {"euc-jp", "\xC2\xA6", {}},
      {"euc-jp", "\xC2\x80", {}},
  };
  for (const auto& c : cases) {
    // Names the label and text in any failure of this round, including those of the fatal checks.
    SCOPED_TRACE(std::string(c.label) + " " + c.text);
    auto r = encode_text_for_save(c.text, c.label, false, LineEnding::Lf);
    // An empty byte list marks an expected failure. The round ends here because the result holds
    // no bytes to compare.
    if (c.encoded.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, EncodeError::Kind::Unencodable);
      // The error's character is compared with the start of the text, over as many bytes as that
      // character takes.
      EXPECT_EQ(r.error().character_text(), base::utf8_lossy(c.text).substr(0, r.error().character_text().size()));
      continue;
    }
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, c.encoded);
  }

  // Decoding: bytes that a sloppier table turns into other characters, malformed sequences
  // and the three-byte JIS X 0212 form, which is read but never written.
  struct Decode {
    const char* label;
    std::vector<uint8_t> bytes;
    const char* text;
    bool lossy;
  };
  // After a bad pair, an ASCII second byte is read again as itself: 81 31 gives U+FFFD and then 1,
  // so a broken lead byte cannot swallow a quote or a line break. In 8F F3 F3 the trail bytes are
  // not ASCII, so the whole sequence gives one U+FFFD; its row is 0xF3 - 0xA0 = 83.
  const Decode decodes[] = {
      {"shift_jis", hex({0x1A, 0x1C, 0x7F, 0x80}), "\x1A\x1C\x7F\xC2\x80", false},
      {"shift_jis", hex({0x5C, 0x7E}), "\\~", false},
      {"shift_jis", hex({0xED, 0x40, 0xFA, 0x40}), "\xE7\xBA\x8A\xE2\x85\xB0", false},
      {"shift_jis", hex({0xF0, 0x40}), "\xEE\x80\x80", false},   // user-defined area
      {"shift_jis", hex({0x81, 0x31}), "\xEF\xBF\xBD" "1", true},  // the ASCII byte starts over
      {"shift_jis", hex({0x82}), "\xEF\xBF\xBD", true},
      {"euc-jp", hex({0xA1, 0xC1, 0x8E, 0xDF}), "\xEF\xBD\x9E\xEF\xBE\x9F", false},
      {"euc-jp", hex({0x8F, 0xAB, 0xB1}), "\xC3\xA9", false},
      {"euc-jp", hex({0x80, 'a'}), "\xEF\xBF\xBD" "a", true},
      {"euc-jp", hex({0xA4, 0x41}), "\xEF\xBF\xBD" "A", true},
      {"euc-jp", hex({0x8F, 0xF3, 0xF3}), "\xEF\xBF\xBD", true},  // row 83 of JIS X 0212 is empty
  };
  for (const auto& d : decodes) {
    SCOPED_TRACE(std::string(d.label) + " " + d.text);
    auto r = decode_text(d.bytes, d.label);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text, d.text);
    EXPECT_EQ(r->lossy, d.lossy);
  }
}

// The first number limits the total size in bytes and the second the length of a line.
TEST(ClassifyTextBytes, LimitsSniffAndLines) {
  // The length is given because the literal contains NULs.
  const std::string utf16_ascii("a\0b\0", 4);
  EXPECT_TRUE(std::holds_alternative<BinaryBytes>(classify_text_bytes(bytes(utf16_ascii), 100, 100)));
  // The same bytes after a UTF-16 mark are text, so the mark has to be looked at before NULs are
  // taken as a sign of binary data.
  EXPECT_TRUE(std::holds_alternative<TextBytes>(classify_text_bytes(bytes("\xFF\xFE" + utf16_ascii), 100, 100)));
  std::string late_nul(9000, 'x');
  // NULs are searched for in the first 8192 bytes, at indexes 0 to 8191. One at 8192 is past that
  // window and stays in the text; one at 8191 makes the input binary.
  late_nul[8192] = '\0';
  auto late = classify_text_bytes(bytes(late_nul), 10000, 10000);
  ASSERT_TRUE(std::holds_alternative<TextBytes>(late));
  EXPECT_EQ(std::get<TextBytes>(late).detected.text[8192], '\0');
  std::string near_nul(9000, 'x');
  near_nul[8191] = '\0';
  EXPECT_TRUE(std::holds_alternative<BinaryBytes>(classify_text_bytes(bytes(near_nul), 10000, 10000)));

  // Both limits are inclusive: five bytes pass a limit of five and six do not.
  EXPECT_TRUE(std::holds_alternative<TextBytes>(classify_text_bytes(bytes("12345"), 5, 5)));
  EXPECT_TRUE(std::holds_alternative<LargeBytes>(classify_text_bytes(bytes("123456"), 5, 100)));
  // The full break does not count towards the line: "abc" with CRLF is five bytes and still passes
  // a limit of four.
  EXPECT_TRUE(std::holds_alternative<TextBytes>(classify_text_bytes(bytes("abc\r\nabc\r\nab"), 100, 4)));
  // A last line without a break is measured as well, here five against four.
  EXPECT_TRUE(std::holds_alternative<LargeBytes>(classify_text_bytes(bytes("ab\nabcde"), 100, 4)));
}

}  // namespace
}  // namespace core::text

namespace core::text {
namespace {

// Characters that would be invisible or would attach to the quote, such as a control, a no-break
// space or a combining accent, are written as lowercase hex without padding. A double quote needs
// no escape between single quotes.
TEST(EncodeErrorText, TheCharacterIsQuotedAsALiteral) {
  const std::pair<char32_t, std::string> cases[] = {
      {U'\u20AC', "'\xE2\x82\xAC'"}, {U'\t', "'\\t'"},        {U'\n', "'\\n'"},      {U'\r', "'\\r'"},
      {U'\0', "'\\0'"},              {U'\\', "'\\\\'"},     {U'\'', "'\\''"},     {U'"', "'\"'"},
      {U'\u0301', "'\\u{301}'"},     {U'\u00A0', "'\\u{a0}'"}, {U'\u0007', "'\\u{7}'"}, {U' ', "' '"},
      {U'\U0001F600', "'\xF0\x9F\x98\x80'"},
  };
  // The cast prints the code point as a number in a failure.
  for (const auto& [c, text] : cases) EXPECT_EQ(quoted_character(c), text) << static_cast<std::uint32_t>(c);
  EncodeError e{EncodeError::Kind::Unencodable, "", U'\u20AC'};
  EXPECT_EQ(e.message(), "the character '\xE2\x82\xAC' does not exist in this encoding");
}

}  // namespace
}  // namespace core::text

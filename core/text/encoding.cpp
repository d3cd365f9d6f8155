/*
 * Turns raw bytes into UTF-8 text and text back into bytes, following the Encoding records that
 * lookup_encoding returns. Detection looks for a byte order mark, then tests for valid UTF-8, and
 * only then asks a statistical guesser; a label given by the caller replaces those last two steps.
 * Either way finish decodes the body and notes its first line ending. Malformed input does not
 * stop decoding but becomes U+FFFD, whereas encoding gives up at the first character the target
 * lacks and returns it in the error. Single-byte tables are built on first use and then shared
 * between threads.
 */
#include "core/text/encoding.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <uchardet/uchardet.h>

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "base/utf16.h"
#include "base/utf8.h"
#include "core/text/japanese.h"

namespace core::text {

namespace {

// Lies above U+10FFFF, the last code point, so it cannot be mistaken for a decoded character.
constexpr char32_t kUnmapped = 0xFFFFFFFF;
constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";

// ISO-8859-16 0xA0..0xFF; ICU ships no converter for it.
constexpr char32_t kIso885916High[96] = {
    0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160, 0x00A7, 0x0161, 0x00A9, 0x0218, 0x00AB, 0x0179, 0x00AD,
    0x017A, 0x017B, 0x00B0, 0x00B1, 0x010C, 0x0142, 0x017D, 0x201D, 0x00B6, 0x00B7, 0x017E, 0x010D, 0x0219, 0x00BB,
    0x0152, 0x0153, 0x0178, 0x017C, 0x00C0, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0106, 0x00C6, 0x00C7, 0x00C8, 0x00C9,
    0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF, 0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x015A,
    0x0170, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x0118, 0x021A, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x0107,
    0x00E6, 0x00E7, 0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x0111, 0x0144, 0x00F2, 0x00F3,
    0x00F4, 0x0151, 0x00F6, 0x015B, 0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF,
};

// Decode and encode tables of a single-byte encoding: bytes 0x80..0xFF.
struct SingleByteTable {
  // Indexed by the byte minus 0x80; kUnmapped marks an undefined byte. The reverse map holds
  // defined bytes only, and ASCII is in neither because callers handle it first.
  std::array<char32_t, 128> high{};
  std::unordered_map<char32_t, uint8_t> reverse;
};

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

// Null means that ICU could not open the name; its warnings do not count as failures. A converter
// carries state between calls, so each user opens one of its own instead of sharing it.
ConverterPtr open_converter(const char* name) {
  UErrorCode err = U_ZERO_ERROR;
  UConverter* c = ucnv_open(name, &err);
  if (U_FAILURE(err)) return nullptr;
  return ConverterPtr(c);
}

SingleByteTable build_single_byte(const Encoding& enc) {
  SingleByteTable t;
  // If the converter cannot be opened, the entries stay like this and their bytes later decode to
  // U+FFFD.
  t.high.fill(kUnmapped);
  if (enc.name == "iso-8859-16") {
    for (int b = 0x80; b < 0xA0; ++b) t.high[b - 0x80] = static_cast<char32_t>(b);
    for (int b = 0xA0; b <= 0xFF; ++b) t.high[b - 0x80] = kIso885916High[b - 0xA0];
  } else if (auto conv = open_converter(enc.icu)) {
    UErrorCode err = U_ZERO_ERROR;
    // With the stop callback an undefined byte ends in an error; ICU's default would write a
    // substitute that looks like a result.
    ucnv_setToUCallBack(conv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    for (int b = 0x80; b <= 0xFF; ++b) {
      const char in = static_cast<char>(b);
      const char* src = &in;
      UChar out[4];
      UChar* dst = out;
      // ICU functions do nothing when handed a failed status, so one undefined byte would spoil
      // all that follow. The reset likewise drops what the last byte left in the converter.
      err = U_ZERO_ERROR;
      ucnv_reset(conv.get());
      ucnv_toUnicode(conv.get(), &dst, out + 4, &src, &in + 1, nullptr, true, &err);
      // ICU gives some undefined bytes private-use characters; the standard leaves them undefined.
      if (U_SUCCESS(err) && dst - out == 1 && !(out[0] >= 0xD800 && out[0] <= 0xF8FF) && out[0] != 0xFFFD &&
          out[0] != 0x1A)
        t.high[b - 0x80] = out[0];
    }
  }
  // The Windows code pages of the standard give every undefined byte of 0x80..0x9F its C1 control.
  if (enc.name.starts_with("windows-"))
    for (int b = 0x80; b < 0xA0; ++b)
      if (t.high[b - 0x80] == kUnmapped) t.high[b - 0x80] = static_cast<char32_t>(b);
  // Goes downwards so that the lowest byte is stored last and wins: if 0x90 and 0xA5 decoded to
  // the same character, it would be encoded as 0x90.
  for (int b = 0xFF; b >= 0x80; --b)
    if (t.high[b - 0x80] != kUnmapped) t.reverse[t.high[b - 0x80]] = static_cast<uint8_t>(b);
  return t;
}

// Builds a table once per encoding name and returns a reference that stays good after the lock is
// released, since entries are neither changed nor removed. The lock covers the build as well, so
// two threads cannot build the same table. The key is only a view, so the storage of the name has
// to last as long as the map.
const SingleByteTable& single_byte_table(const Encoding& enc) {
  static std::mutex m;
  static std::map<std::string_view, std::unique_ptr<SingleByteTable>> tables;
  std::lock_guard lock(m);
  auto& slot = tables[enc.name];
  if (!slot) slot = std::make_unique<SingleByteTable>(build_single_byte(enc));
  return *slot;
}

std::u16string utf8_to_utf16(std::string_view s) {
  std::u16string out;
  // Enough for any input: a character never takes more UTF-16 units than UTF-8 bytes.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t cp = base::next_code_point(s, i);
    if (cp >= 0x10000) {
      // U+1F600 becomes 0xF600 here; its upper ten bits, 0x3D, give 0xD83D and its lower ten,
      // 0x200, give 0xDE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

// Code units to UTF-8; unpaired surrogates become U+FFFD.
void append_utf16(std::string& out, const char16_t* u, size_t n, bool* lossy) {
  for (size_t i = 0; i < n; ++i) {
    char32_t c = u[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
      // Undoes the split: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600. The low half
      // is then skipped, or it would be read again as unpaired.
      c = 0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
      // The flag is raised but never cleared, so the caller has to start it at false and may
      // collect several calls in it.
      if (lossy) *lossy = true;
    }
    base::append_utf8(out, c);
  }
}

std::string decode_utf16(std::span<const uint8_t> b, bool big_endian, bool* lossy) {
  std::u16string units;
  units.reserve(b.size() / 2);
  // Stops before a last odd byte, which has no partner. Little-endian 41 00 gives 0x0041,
  // big-endian 00 41 the same.
  for (size_t i = 0; i + 1 < b.size(); i += 2)
    units += static_cast<char16_t>(big_endian ? (b[i] << 8 | b[i + 1]) : (b[i + 1] << 8 | b[i]));
  std::string out;
  out.reserve(b.size());
  append_utf16(out, units.data(), units.size(), lossy);
  // Five bytes give two units and one U+FFFD for the byte left over.
  if (b.size() % 2) {
    out += kReplacementChar;
    if (lossy) *lossy = true;
  }
  return out;
}

void to_u_replace(const void* context, UConverterToUnicodeArgs* args, const char*, int32_t, UConverterCallbackReason reason,
                  UErrorCode* err) {
  // The later reasons are reset, close and clone, which are no faults in the text; handling them
  // would report loss where there is none.
  if (reason > UCNV_IRREGULAR) return;
  *static_cast<bool*>(const_cast<void*>(context)) = true;
  static const UChar fffd = 0xFFFD;
  *err = U_ZERO_ERROR;
  // Since the error was cleared above, ICU carries on behind the bad sequence; left set, it would
  // end the conversion there.
  ucnv_cbToUWriteUChars(args, &fffd, 1, 0, err);
}

std::string decode_icu(const char* name, std::span<const uint8_t> bytes, bool* lossy) {
  auto conv = open_converter(name);
  if (!conv) return std::string(kReplacementChar);
  bool bad = false;
  UErrorCode err = U_ZERO_ERROR;
  // The callback gets the address of a local flag, which is valid because the converter is closed
  // before this function returns.
  ucnv_setToUCallBack(conv.get(), to_u_replace, &bad, nullptr, nullptr, &err);
  std::string out;
  out.reserve(bytes.size());
  std::u16string buf(65536, u'\0');
  const char* src = reinterpret_cast<const char*>(bytes.data());
  const char* end = src + bytes.size();
  for (;;) {
    UChar* dst = reinterpret_cast<UChar*>(buf.data());
    err = U_ZERO_ERROR;
    // ICU moves src forward as it reads, and the converter keeps its state, so a full buffer is
    // emptied and the next turn continues where this one stopped. The flush argument says that no
    // more input follows, so a sequence cut off at the end is reported to the callback and not
    // held back.
    ucnv_toUnicode(conv.get(), &dst, dst + buf.size(), &src, end, nullptr, true, &err);
    append_utf16(out, buf.data(), static_cast<size_t>(dst - reinterpret_cast<UChar*>(buf.data())), lossy);
    if (err != U_BUFFER_OVERFLOW_ERROR) break;
  }
  if (bad && lossy) *lossy = true;
  return out;
}

// Carries the first character that could not be encoded out of the ICU callback, which can return
// nothing itself.
struct FromUStop {
  char32_t code_point = 0;
  bool failed = false;
};

void from_u_stop(const void* context, UConverterFromUnicodeArgs*, const UChar*, int32_t, UChar32 cp,
                 UConverterCallbackReason reason, UErrorCode*) {
  // As in decoding, reset, close and clone are not failures of a character.
  if (reason > UCNV_IRREGULAR) return;
  auto* s = static_cast<FromUStop*>(const_cast<void*>(context));
  if (!s->failed) {
    s->failed = true;
    s->code_point = static_cast<char32_t>(cp);
  }
  // *err stays an error: the conversion stops here.
}

std::expected<std::vector<uint8_t>, EncodeError> encode_icu(const char* name, std::string_view text) {
  auto conv = open_converter(name);
  if (!conv) return std::unexpected(EncodeError{EncodeError::Kind::UnknownEncoding, name});
  FromUStop stop;
  UErrorCode err = U_ZERO_ERROR;
  ucnv_setFromUCallBack(conv.get(), from_u_stop, &stop, nullptr, nullptr, &err);
  // Turns off ICU's one-way fallback mappings, so that a character with only an approximate
  // counterpart is refused, not silently changed in the saved file.
  ucnv_setFallback(conv.get(), false);
  const std::u16string units = utf8_to_utf16(text);
  std::vector<uint8_t> out;
  std::vector<char> buf(65536);
  const UChar* src = reinterpret_cast<const UChar*>(units.data());
  const UChar* end = src + units.size();
  for (;;) {
    char* dst = buf.data();
    err = U_ZERO_ERROR;
    ucnv_fromUnicode(conv.get(), &dst, buf.data() + buf.size(), &src, end, nullptr, true, &err);
    out.insert(out.end(), buf.data(), dst);
    if (err != U_BUFFER_OVERFLOW_ERROR) break;
  }
  // The bytes written before the stop are dropped with out: the caller gets the whole text encoded
  // or an error, never a part.
  if (stop.failed) return std::unexpected(EncodeError{EncodeError::Kind::Unencodable, {}, stop.code_point});
  return out;
}

std::vector<uint8_t> to_vector(std::string_view s) { return {s.begin(), s.end()}; }

void put_utf16(std::vector<uint8_t>& out, std::string_view text, bool big_endian) {
  for (size_t i = 0; i < text.size();) base::append_utf16(out, base::next_code_point(text, i), big_endian);
}

// The body has to come without its byte order mark; bom merely records that the caller cut one
// off. The line ending is taken from the decoded text, because in UTF-16 a line feed is two bytes
// and a search in the raw bytes would need to know the order.
DetectedText finish(const Encoding& enc, std::span<const uint8_t> body, bool bom) {
  DetectedText d;
  d.text = decode_with(enc, body, &d.lossy);
  d.encoding = std::string(enc.name);
  d.bom = bom;
  d.line_ending = first_line_ending(d.text);
  return d;
}

bool starts_with(std::span<const uint8_t> b, std::initializer_list<uint8_t> prefix) {
  if (b.size() < prefix.size()) return false;
  size_t i = 0;
  for (uint8_t p : prefix)
    if (b[i++] != p) return false;
  return true;
}

}  // namespace

// Decodes all the bytes it is given and looks for no byte order mark; callers remove it first. The
// lossy pointer may be null and is only ever raised by the code here.
std::string decode_with(const Encoding& enc, std::span<const uint8_t> bytes, bool* lossy) {
  switch (enc.kind) {
    case Encoding::Kind::Utf8: return base::utf8_lossy(base::as_chars(bytes), lossy);
    case Encoding::Kind::Utf16Le: return decode_utf16(bytes, false, lossy);
    case Encoding::Kind::Utf16Be: return decode_utf16(bytes, true, lossy);
    case Encoding::Kind::Replacement:
      // Any non-empty input becomes a single U+FFFD whatever its length, while empty input stays
      // empty and is not lossy.
      if (bytes.empty()) return {};
      if (lossy) *lossy = true;
      return std::string(kReplacementChar);
    case Encoding::Kind::UserDefined: {
      std::string out;
      out.reserve(bytes.size());
      // Puts the high bytes into the private use area, 0x80 at U+F780 up to 0xFF at U+F7FF, so
      // that saving can restore each of them exactly.
      for (uint8_t b : bytes) base::append_utf8(out, b < 0x80 ? char32_t(b) : char32_t(0xF780 + b - 0x80));
      return out;
    }
    case Encoding::Kind::SingleByte: {
      const auto& t = single_byte_table(enc);
      std::string out;
      // Only a hint: a high byte takes two or three bytes in UTF-8, and the string grows if there
      // are many.
      out.reserve(bytes.size() + bytes.size() / 4);
      for (uint8_t b : bytes) {
        if (b < 0x80) {
          out += static_cast<char>(b);
        } else if (char32_t c = t.high[b - 0x80]; c != kUnmapped) {
          base::append_utf8(out, c);
        } else {
          out += kReplacementChar;
          if (lossy) *lossy = true;
        }
      }
      return out;
    }
    case Encoding::Kind::Icu: return decode_icu(enc.icu, bytes, lossy);
    case Encoding::Kind::ShiftJis: return decode_shift_jis(bytes, lossy);
    case Encoding::Kind::EucJp: return decode_euc_jp(bytes, lossy);
  }
  return {};
}

// Picks an encoding for bytes without a mark that are not valid UTF-8. It always returns one, with
// windows-1252 as the fallback when the detector cannot be created, fails, or gives a name that
// lookup_encoding does not know.
const Encoding& guess_encoding(std::span<const uint8_t> bytes) {
  const Encoding& western = *lookup_encoding("windows-1252");
  uchardet_t det = uchardet_new();
  if (!det) return western;
  std::string answer;
  if (uchardet_handle_data(det, reinterpret_cast<const char*>(bytes.data()), bytes.size()) == 0) {
    uchardet_data_end(det);
    // The name belongs to the detector, so it is copied before uchardet_delete frees it.
    if (const char* cs = uchardet_get_charset(det)) answer = cs;
  }
  uchardet_delete(det);
  // Translates the detector's name into the one that the list below uses.
  if (answer == "MAC-CYRILLIC") answer = "x-mac-cyrillic";
  const Encoding* enc = lookup_encoding(answer);
  // UTF-8 is never an answer here (the bytes are not valid UTF-8), nor is UTF-16 without a mark
  // or the replacement encoding; "ascii" and no answer mean Western text.
  if (!enc) return western;
  // Multi-byte guesses are taken at once; single-byte ones still have to pass the list of scripts
  // below.
  switch (enc->kind) {
    case Encoding::Kind::SingleByte: break;
    case Encoding::Kind::Icu:
    case Encoding::Kind::ShiftJis:
    case Encoding::Kind::EucJp: return *enc;
    default: return western;
  }
  // The Brazilian hint: Latin-script guesses all become the Western code page; scripts of their
  // own (Cyrillic, Greek, Hebrew, Arabic, Thai) stay.
  static constexpr std::string_view kOwnScript[] = {"ibm866",       "iso-8859-5",   "iso-8859-6",  "iso-8859-7",
                                                    "iso-8859-8",   "iso-8859-8-i", "koi8-r",      "koi8-u",
                                                    "windows-874",  "windows-1251", "windows-1253", "windows-1255",
                                                    "windows-1256", "x-mac-cyrillic"};
  for (auto own : kOwnScript)
    if (enc->name == own) return *enc;
  // A guess of iso-8859-2, for example, is not in the list and ends here as windows-1252.
  return western;
}

DetectedText detect_text_encoding(std::span<const uint8_t> bytes) {
  // This mark is itself valid UTF-8, so it has to be tested before the validity check, which would
  // leave it in the text as U+FEFF.
  if (starts_with(bytes, {0xEF, 0xBB, 0xBF})) return finish(*lookup_encoding("utf-8"), bytes.subspan(3), true);
  if (starts_with(bytes, {0xFE, 0xFF})) return finish(*lookup_encoding("utf-16be"), bytes.subspan(2), true);
  if (starts_with(bytes, {0xFF, 0xFE})) return finish(*lookup_encoding("utf-16le"), bytes.subspan(2), true);
  // Plain ASCII passes this test too and is therefore reported as utf-8, not as a guessed code
  // page.
  if (base::is_valid_utf8(base::as_chars(bytes))) return finish(*lookup_encoding("utf-8"), bytes, false);
  return finish(guess_encoding(bytes), bytes, false);
}

// Decodes with the encoding the caller names and returns nothing if the label is unknown. A mark
// is removed only when it belongs to that encoding: FE FF under utf-16le is content and decodes to
// U+FFFE.
std::optional<DetectedText> decode_text(std::span<const uint8_t> bytes, std::string_view label) {
  const Encoding* enc = lookup_encoding(label);
  if (!enc) return std::nullopt;
  if (enc->kind == Encoding::Kind::Utf8 && starts_with(bytes, {0xEF, 0xBB, 0xBF}))
    return finish(*enc, bytes.subspan(3), true);
  if (enc->kind == Encoding::Kind::Utf16Le && starts_with(bytes, {0xFF, 0xFE}))
    return finish(*enc, bytes.subspan(2), true);
  if (enc->kind == Encoding::Kind::Utf16Be && starts_with(bytes, {0xFE, 0xFF}))
    return finish(*enc, bytes.subspan(2), true);
  return finish(*enc, bytes, false);
}

std::string EncodeError::character_text() const {
  std::string s;
  base::append_utf8(s, character);
  return s;
}

// Writes a character between single quotes so that it can be seen in a message: common control
// characters get their short escapes, other invisible ones their code in hexadecimal.
std::string quoted_character(char32_t c) {
  std::string out = "'";
  switch (c) {
    case 0: out += "\\0"; break;
    case '\t': out += "\\t"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\\': out += "\\\\"; break;
    case '\'': out += "\\'"; break;
    default: {
      const auto type = static_cast<UCharCategory>(u_charType(static_cast<UChar32>(c)));
      const bool unprintable = type == U_CONTROL_CHAR || type == U_FORMAT_CHAR || type == U_SURROGATE ||
                               type == U_PRIVATE_USE_CHAR || type == U_UNASSIGNED || type == U_LINE_SEPARATOR ||
                               type == U_PARAGRAPH_SEPARATOR || (type == U_SPACE_SEPARATOR && c != ' ');
      if (unprintable || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND)) {
        out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
      } else {
        base::append_utf8(out, c);
      }
    }
  }
  out += "'";
  return out;
}

// Each kind fills one field only: label for an unknown encoding, character for one that cannot be
// encoded.
std::string EncodeError::message() const {
  if (kind == Kind::UnknownEncoding) return "unknown encoding " + label;
  return "the character " + quoted_character(character) + " does not exist in this encoding";
}

// Gives the bytes to write, or an error naming the label or the first character that does not fit.
// The bom flag matters for UTF-8 and UTF-16 only; the other encodings have no mark and ignore it.
std::expected<std::vector<uint8_t>, EncodeError> encode_text_for_save(std::string_view text, std::string_view label,
                                                                      bool bom, LineEnding le) {
  const Encoding* enc = lookup_encoding(label);
  if (!enc) return std::unexpected(EncodeError{EncodeError::Kind::UnknownEncoding, std::string(label)});
  // Done on the UTF-8 text before any encoding, so every branch below gets the chosen line endings
  // and none has to deal with them.
  const std::string converted = convert_line_breaks(text, le);
  std::vector<uint8_t> out;
  switch (enc->kind) {
    case Encoding::Kind::Utf16Le:
    case Encoding::Kind::Utf16Be: {
      const bool be = enc->kind == Encoding::Kind::Utf16Be;
      // One UTF-8 byte yields at most two bytes of UTF-16, and the mark takes two more.
      out.reserve(converted.size() * 2 + 2);
      if (bom) {
        // The mark is U+FEFF in the byte order of the text: FE FF for big-endian, FF FE for
        // little-endian.
        out.push_back(be ? 0xFE : 0xFF);
        out.push_back(be ? 0xFF : 0xFE);
      }
      put_utf16(out, converted, be);
      return out;
    }
    case Encoding::Kind::Utf8:
      out.reserve(converted.size() + 3);
      if (bom) {
        out.push_back(0xEF);
        out.push_back(0xBB);
        out.push_back(0xBF);
      }
      out.insert(out.end(), converted.begin(), converted.end());
      return out;
    case Encoding::Kind::Replacement: return to_vector(converted);  // its output encoding is UTF-8
    case Encoding::Kind::UserDefined:
    case Encoding::Kind::SingleByte: {
      // A null table stands for the user-defined encoding, which is computed and needs none.
      const SingleByteTable* t = enc->kind == Encoding::Kind::SingleByte ? &single_byte_table(*enc) : nullptr;
      out.reserve(converted.size());
      for (size_t i = 0; i < converted.size();) {
        const char32_t cp = base::next_code_point(converted, i);
        if (cp < 0x80) {
          out.push_back(static_cast<uint8_t>(cp));
        } else if (!t) {
          // Only the range that decoding produces is accepted. U+F7C1 gives 0xF7C1 - 0xF780 + 0x80
          // = 0xC1, the byte it came from.
          if (cp < 0xF780 || cp > 0xF7FF) return std::unexpected(EncodeError{EncodeError::Kind::Unencodable, {}, cp});
          out.push_back(static_cast<uint8_t>(cp - 0xF780 + 0x80));
        } else if (auto it = t->reverse.find(cp); it != t->reverse.end()) {
          out.push_back(it->second);
        } else {
          return std::unexpected(EncodeError{EncodeError::Kind::Unencodable, {}, cp});
        }
      }
      return out;
    }
    // An encoding may name a separate ICU converter for writing; without one, the converter used
    // for reading serves both ways.
    case Encoding::Kind::Icu: return encode_icu(enc->icu_encoder ? enc->icu_encoder : enc->icu, converted);
    case Encoding::Kind::ShiftJis:
    case Encoding::Kind::EucJp: {
      auto encoded = enc->kind == Encoding::Kind::ShiftJis ? encode_shift_jis(converted) : encode_euc_jp(converted);
      // The Japanese encoders return just the character that failed, which is wrapped here so that
      // callers see one kind of error for all encodings.
      if (!encoded) return std::unexpected(EncodeError{EncodeError::Kind::Unencodable, {}, encoded.error()});
      return std::move(*encoded);
    }
  }
  return out;
}

}  // namespace core::text

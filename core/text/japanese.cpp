/*
 * Converts between UTF-8 and the two byte forms, Shift_JIS and EUC-JP, through pointer tables
 * filled from ICU converters. The decoders turn a byte pair into a pointer and look the character
 * up; the encoders go the other way through maps derived from the same jis0208 table. The tables
 * are built on the first call of indexes() and are only read afterwards, so threads can share
 * them. Decoders write U+FFFD for bad input and go on, while encoders stop at the first character
 * without bytes and return it.
 */
#include "core/text/japanese.h"

#include <unicode/ucnv.h>

#include <array>
#include <memory>
#include <unordered_map>

#include "base/utf8.h"

namespace core::text {

namespace {

constexpr size_t kJis0208Size = 11280;  // 60 Shift_JIS lead bytes of 188 trail bytes
constexpr size_t kJis0212Size = 8836;   // 94 × 94
constexpr uint32_t kEudcFirst = 8836;   // pointers 8836..10715 are the user-defined area
constexpr uint32_t kEudcLast = 10715;
constexpr uint32_t kNecIbmFirst = 8272;  // NEC-selected IBM extensions: Shift_JIS skips them
constexpr uint32_t kNecIbmLast = 8835;
constexpr char32_t kNone = 0;

struct Indexes {
  std::array<char32_t, kJis0208Size> jis0208{};
  std::array<char32_t, kJis0212Size> jis0212{};
  std::unordered_map<char32_t, uint32_t> jis0208_first;  // code point → its first pointer
  std::unordered_map<char32_t, uint32_t> shift_jis;      // the same without 8272..8835
};

// One character of the converter's answer for `bytes`, or kNone.
char32_t decode_one(UConverter* conv, const char* bytes, int n) {
  UErrorCode err = U_ZERO_ERROR;
  // A call that failed can leave bytes pending in the converter, which would spoil the next
  // sequence.
  ucnv_reset(conv);
  UChar out[4];
  UChar* dst = out;
  const char* src = bytes;
  // The flush flag says that no more input follows, so a lead byte without its trail is reported
  // as an error instead of being held back.
  ucnv_toUnicode(conv, &dst, out + 4, &src, bytes + n, nullptr, true, &err);
  if (U_FAILURE(err)) return kNone;
  const auto count = dst - out;
  if (count == 1 && out[0] != 0xFFFD && out[0] != 0x1A) return out[0];
  if (count == 2 && U16_IS_LEAD(out[0]) && U16_IS_TRAIL(out[1])) return U16_GET_SUPPLEMENTARY(out[0], out[1]);
  return kNone;
}

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

std::unique_ptr<UConverter, ConverterCloser> open_stopping(const char* name) {
  UErrorCode err = U_ZERO_ERROR;
  UConverter* c = ucnv_open(name, &err);
  if (U_FAILURE(err)) return nullptr;
  err = U_ZERO_ERROR;
  // ICU's default callback would put a substitute in place of bad bytes; stopping makes decode_one
  // see a failure.
  ucnv_setToUCallBack(c, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  return std::unique_ptr<UConverter, ConverterCloser>(c);
}

// The converter's two-byte Shift_JIS (Windows-31J) table is index jis0208 pointer for pointer,
// and its EUC-JP three-byte table is index jis0212 but for row 83, which the Standard leaves
// empty.
Indexes build_indexes() {
  Indexes ix;
  if (auto sjis = open_stopping("ibm-943_P15A-2003")) {
    for (uint32_t p = 0; p < kJis0208Size; ++p) {
      // Left at kNone: the decoder computes these characters itself, and as they stay out of the
      // maps, the encoder reports U+E000 as unencodable.
      if (p >= kEudcFirst && p <= kEudcLast) continue;
      // Pointer 283 gives lead 1 and trail 95, so the bytes 0x82 0xA0. The offsets change at 0x1F
      // and 0x3F to jump over 0xA0 to 0xDF as lead and 0x7F as trail.
      const uint32_t lead = p / 188, trail = p % 188;
      const char b[2] = {static_cast<char>(lead + (lead < 0x1F ? 0x81 : 0xC1)),
                         static_cast<char>(trail + (trail < 0x3F ? 0x40 : 0x41))};
      ix.jis0208[p] = decode_one(sjis.get(), b, 2);
    }
  }
  if (auto euc = open_stopping("euc-jp-2007")) {
    for (uint32_t p = 0; p < kJis0212Size; ++p) {
      if (p / 94 == 82) continue;
      const char b[3] = {static_cast<char>(0x8F), static_cast<char>(p / 94 + 0xA1), static_cast<char>(p % 94 + 0xA1)};
      ix.jis0212[p] = decode_one(euc.get(), b, 3);
    }
  }
  for (uint32_t p = 0; p < kJis0208Size; ++p) {
    const char32_t c = ix.jis0208[p];
    if (c == kNone) continue;
    // emplace keeps an existing entry, and p rises, so the lowest pointer wins for a character
    // that occurs twice.
    ix.jis0208_first.emplace(c, p);
    if (p < kNecIbmFirst || p > kNecIbmLast) ix.shift_jis.emplace(c, p);
  }
  return ix;
}

const Indexes& indexes() {
  static const Indexes ix = build_indexes();
  return ix;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool ascii(uint8_t b) { return b < 0x80; }

void fail(std::string& out, bool* lossy) {
  out += kReplacement;
  if (lossy) *lossy = true;
}

// The code point both encoders look up: the minus sign (common in pasted text) is written as
// the fullwidth hyphen-minus.
char32_t before_index(char32_t cp) { return cp == 0x2212 ? 0xFF0D : cp; }

}  // namespace

std::string decode_shift_jis(std::span<const uint8_t> bytes, bool* lossy) {
  const auto& ix = indexes();
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  uint8_t lead = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const uint8_t b = bytes[i];
    if (lead != 0) {
      const uint8_t l = lead;
      lead = 0;
      const uint8_t offset = b < 0x7F ? 0x40 : 0x41;
      const uint8_t lead_offset = l < 0xA0 ? 0x81 : 0xC1;
      if ((b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC)) {
        // Bytes 0x82 0xA0 give (0x82 - 0x81) * 188 + 0xA0 - 0x41 = 283; the highest pair, 0xFC
        // 0xFC, gives 11279, the last pointer of the table.
        const uint32_t pointer = (l - lead_offset) * 188u + b - offset;
        if (pointer >= kEudcFirst && pointer <= kEudcLast) {
          // 0xF0 0x40 is pointer 8836 and becomes U+E000; 0xF9 0xFC is 10715 and becomes U+E757.
          base::append_utf8(out, 0xE000 - kEudcFirst + pointer);
          continue;
        }
        if (const char32_t c = pointer < kJis0208Size ? ix.jis0208[pointer] : kNone; c != kNone) {
          base::append_utf8(out, c);
          continue;
        }
      }
      fail(out, lossy);
      // A lone lead byte thus can't swallow a line break: 0x81 0x0A gives U+FFFD and then LF. lead
      // is already zero, so the byte is not sent back a second time.
      if (ascii(b)) --i;  // the byte starts over on its own
      continue;
    }
    if (ascii(b)) out += static_cast<char>(b);
    else if (b == 0x80) base::append_utf8(out, 0x80);
    else if (b >= 0xA1 && b <= 0xDF) base::append_utf8(out, 0xFF61 - 0xA1 + b);
    else if ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) lead = b;
    else fail(out, lossy);
  }
  if (lead != 0) fail(out, lossy);
  return out;
}

std::string decode_euc_jp(std::span<const uint8_t> bytes, bool* lossy) {
  const auto& ix = indexes();
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  uint8_t lead = 0;
  bool jis0212 = false;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const uint8_t b = bytes[i];
    if (lead == 0x8E && b >= 0xA1 && b <= 0xDF) {
      lead = 0;
      base::append_utf8(out, 0xFF61 - 0xA1 + b);
      continue;
    }
    if (lead == 0x8F && b >= 0xA1 && b <= 0xFE) {
      // The second of three bytes takes the place of the lead, and the flag remembers the 0x8F
      // before it, so that the third byte is looked up in jis0212.
      jis0212 = true;
      lead = b;
      continue;
    }
    if (lead != 0) {
      const uint8_t l = lead;
      lead = 0;
      char32_t c = kNone;
      if (l >= 0xA1 && l <= 0xFE && b >= 0xA1 && b <= 0xFE) {
        const uint32_t pointer = (l - 0xA1) * 94u + b - 0xA1;
        c = jis0212 ? ix.jis0212[pointer] : ix.jis0208[pointer];
      }
      // Cleared after success and failure alike, else the next two-byte pair would be looked up in
      // the wrong table.
      jis0212 = false;
      if (c != kNone) {
        base::append_utf8(out, c);
        continue;
      }
      fail(out, lossy);
      if (ascii(b)) --i;
      continue;
    }
    if (ascii(b)) out += static_cast<char>(b);
    else if (b == 0x8E || b == 0x8F || (b >= 0xA1 && b <= 0xFE)) lead = b;
    else fail(out, lossy);
  }
  if (lead != 0) fail(out, lossy);
  return out;
}

std::expected<std::vector<uint8_t>, char32_t> encode_shift_jis(std::string_view text) {
  const auto& ix = indexes();
  std::vector<uint8_t> out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const char32_t cp = base::next_code_point(text, i);
    // The yen sign and the overline go out as 0x5C and 0x7E, which decode as backslash and tilde,
    // so these two don't survive a round trip.
    if (cp < 0x80 || cp == 0x80) out.push_back(static_cast<uint8_t>(cp));
    else if (cp == 0xA5) out.push_back(0x5C);
    else if (cp == 0x203E) out.push_back(0x7E);
    else if (cp >= 0xFF61 && cp <= 0xFF9F) out.push_back(static_cast<uint8_t>(cp - 0xFF61 + 0xA1));
    else {
      auto it = ix.shift_jis.find(before_index(cp));
      // Reports the character of the text, not the one before_index put in its place.
      if (it == ix.shift_jis.end()) return std::unexpected(cp);
      const uint32_t lead = it->second / 188, trail = it->second % 188;
      out.push_back(static_cast<uint8_t>(lead + (lead < 0x1F ? 0x81 : 0xC1)));
      out.push_back(static_cast<uint8_t>(trail + (trail < 0x3F ? 0x40 : 0x41)));
    }
  }
  return out;
}

std::expected<std::vector<uint8_t>, char32_t> encode_euc_jp(std::string_view text) {
  const auto& ix = indexes();
  std::vector<uint8_t> out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const char32_t cp = base::next_code_point(text, i);
    if (cp < 0x80) out.push_back(static_cast<uint8_t>(cp));
    else if (cp == 0xA5) out.push_back(0x5C);
    else if (cp == 0x203E) out.push_back(0x7E);
    else if (cp >= 0xFF61 && cp <= 0xFF9F) {
      out.push_back(0x8E);
      out.push_back(static_cast<uint8_t>(cp - 0xFF61 + 0xA1));
    } else {
      // Pointers from 8836 up would need a lead byte of 94 + 0xA1 = 0xFF, beyond the two-byte
      // range, so they count as missing.
      auto it = ix.jis0208_first.find(before_index(cp));
      // Every character of the IBM rows is also in the NEC-selected rows, which EUC-JP reaches.
      if (it == ix.jis0208_first.end() || it->second >= kJis0212Size) return std::unexpected(cp);
      out.push_back(static_cast<uint8_t>(it->second / 94 + 0xA1));
      out.push_back(static_cast<uint8_t>(it->second % 94 + 0xA1));
    }
  }
  return out;
}

}  // namespace core::text

/*
 * Converts between byte offsets, display columns and wrapped rows of a line. measure_run is the
 * core walk over bytes in memory; measure_range repeats it over blocks read from a source. Lines
 * within kLayoutBlock are read whole and measured on the spot, while longer ones go through a
 * LineColumnEntry in the session's cache, which is scanned forward on demand and leaves a column
 * sample per block to restart from. Functions that take the session lock line_cache_lock around
 * that entry; the helpers that take the entry itself expect the lock to be held. Read errors are
 * passed up unchanged through IoResult.
 */
#include "large/view/viewport.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#define KIV_LARGE_SSE2 1
#endif

#include "base/utf8.h"

namespace large {
namespace {

// UTF-8 continuation bytes have the form 10xxxxxx, so the two top bits decide.
bool is_continuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// An overflowing product becomes kNoLimit, which callers also read as "no bound", so a huge row
// number cannot wrap round to a small column.
uint64_t saturating_mul(uint64_t a, uint64_t b) {
  uint64_t r = 0;
  return __builtin_mul_overflow(a, b, &r) ? kNoLimit : r;
}

// A row must hold a two-column character, so widths 0, 1 and 2 all give 2.
uint32_t effective_wrap(uint32_t w) { return w < 3 ? 2 : w; }
uint32_t effective_tab(uint32_t t) { return t == 0 ? 1 : t; }

// Reads [from, to) whole (fewer bytes when the source ends first).
IoResult<std::vector<uint8_t>> read_range(const ByteSource& source, uint64_t from, uint64_t to) {
  // A reversed range gives an empty buffer instead of an underflowed size.
  std::vector<uint8_t> buf(static_cast<size_t>(to > from ? to - from : 0));
  auto n = read_full(source, from, buf);
  if (!n) return std::unexpected(n.error());
  buf.resize(static_cast<size_t>(*n));
  return buf;
}

// One character of `bytes` (not empty) in the encoding; none for a cut UTF-8 character.
std::optional<DecodedChar> next_char(std::span<const uint8_t> bytes, bool final, DocumentEncoding encoding) {
  // Single-byte encodings give a character for any byte, so an empty result can come only from
  // UTF-8 with `final` false; row_starts passes true and dereferences without a test.
  if (encoding != DocumentEncoding::Utf8) return DecodedChar{single_byte_to_char(encoding, bytes[0]), 1, true};
  return decode_utf8_char(bytes, final);
}

// The edited document counts newlines in its tree; otherwise the count is what the index has found
// so far.
uint64_t newline_count(const DocumentSnapshot& snapshot) {
  if (snapshot.is_edited()) return tree_newlines(snapshot.state().root);
  return snapshot.index().lines;
}

}  // namespace

IoResult<RunMeasure> measure_range(const ByteSource& source, DocumentEncoding encoding, uint64_t from, uint64_t to,
                                   uint64_t start_column, uint32_t tab_width, uint64_t limit) {
  RunMeasure total;
  total.column = start_column;
  std::vector<uint8_t> buf;
  uint64_t pos = from;
  while (pos < to) {
    const uint64_t want = std::min(to - pos, kLayoutBlock);
    buf.resize(static_cast<size_t>(want));
    auto n = read_full(source, pos, buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    // Final when this block reaches `to` or the source ran short: no later block can complete a
    // cut character, so its bytes must be measured now as invalid ones.
    const bool final = pos + *n >= to || *n < want;
    RunMeasure m = measure_run(std::span<const uint8_t>(buf).first(static_cast<size_t>(*n)), total.column,
                               tab_width, final, limit, encoding);
    if (m.visible) {
      total.visible = true;
      total.last_visible = m.last_visible;
    }
    total.consumed += m.consumed;
    total.column = m.column;
    // Advances by the bytes consumed, not the bytes read. If a block of 65,536 ends two bytes into
    // a three-byte character, 65,534 are consumed and the next read begins at that character's
    // first byte.
    pos += m.consumed;
    if (m.limited) {
      total.limited = true;
      break;
    }
    // Without progress the same block would be read for ever.
    if (m.consumed == 0) break;
  }
  return total;
}

LineColumnEntry& line_column_entry(LineColumnCache& cache, Line line, uint64_t start, uint64_t length, uint32_t tab_width,
                           DocumentEncoding encoding) {
  auto it = cache.lines.find(line.value);
  // The whole map is dropped when full, so a reference obtained earlier may dangle after this
  // call; use one entry at a time under the lock.
  if (it == cache.lines.end() && cache.lines.size() >= kLineCacheLines) cache.lines.clear();
  // Start, length, tab width and encoding all affect the columns, so a difference in one of them
  // discards the samples and the scan progress.
  if (it == cache.lines.end() || it->second.line_start != start || it->second.length != length ||
      it->second.tab_width != tab_width || it->second.encoding != encoding) {
    LineColumnEntry fresh;
    fresh.line_start = start;
    fresh.length = length;
    fresh.tab_width = tab_width;
    fresh.encoding = encoding;
    cache.lines.insert_or_assign(line.value, std::move(fresh));
  }
  return cache.lines.at(line.value);  // just inserted when it was missing
}

// Extends the scan by at most one block and keeps the running column in the entry. For an ASCII
// line of 200,000 bytes, successive calls leave samples at 65,536, 131,072 and 196,608. False
// means the line is fully scanned or the source gave nothing more, and callers must then stop
// looping.
IoResult<bool> advance_line_column_entry(LineColumnEntry& e, const ByteSource& source) {
  if (e.scanned >= e.length) return false;
  const uint64_t want = std::min(e.length - e.scanned, kLayoutBlock);
  std::vector<uint8_t> buf(static_cast<size_t>(want));
  auto n = read_full(source, e.line_start + e.scanned, buf);
  if (!n) return std::unexpected(n.error());
  if (*n == 0) return false;
  // The sample records the block's start, so it is pushed before scanned and column move on. It
  // waits for a successful read, and the position test keeps a repeated call at the same place
  // from adding a duplicate.
  if (e.scanned > 0 && e.samples.back().position < e.scanned) e.samples.push_back({e.scanned, e.column});
  const bool final = e.scanned + *n >= e.length || *n < want;
  RunMeasure m = measure_run(std::span<const uint8_t>(buf).first(static_cast<size_t>(*n)), e.column, e.tab_width,
                             final, kNoLimit, e.encoding);
  if (m.visible) {
    e.has_visible = true;
    e.last_visible = m.last_visible;
  }
  e.scanned += m.consumed;
  e.column = m.column;
  return m.consumed > 0;
}

CharContext char_context(const LargeSession& session, const DocumentSnapshot& snapshot) {
  return CharContext{snapshot.source(), session.current_encoding()};
}

void clear_line_column_cache(const LargeSession& session) {
  std::lock_guard lock(session.line_cache_lock);
  session.line_cache.lines.clear();
}

std::optional<DecodedChar> decode_utf8_char(std::span<const uint8_t> b, bool final) {
  const base::Utf8Step step = base::decode_utf8(b);
  if (step.valid()) return DecodedChar{step.code_point, step.length, true};
  // A cut sequence is reported as missing only while more bytes may follow. With `final` true a
  // result is guaranteed, which the callers that dereference it directly rely on: E2 82 at the end
  // gives U+FFFD for E2, then another for 82.
  if (step.status == base::Utf8Status::Truncated && !final) return std::nullopt;
  // Layout steps over one invalid byte at a time.
  return DecodedChar{0xFFFD, 1, false};
}

namespace {

// Width of a code point at or above U+00A0 by the Unicode tables.
uint32_t unicode_width(char32_t c) {
  // Must come before the category test, since Unicode classes U+00AD as a format character and it
  // would get width 0.
  if (c == 0xAD) return 1;  // the soft hyphen is shown
  const auto cp = static_cast<UChar32>(c);
  const int8_t type = u_charType(cp);
  // Marks are tested before the East Asian width because some, such as U+3099, are also classed as
  // wide and would otherwise take two columns.
  if (type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_FORMAT_CHAR) return 0;
  // Hangul medial vowels and final consonants join the syllable before them.
  if ((c >= 0x1160 && c <= 0x11FF) || (c >= 0xD7B0 && c <= 0xD7FF)) return 0;
  const int eaw = u_getIntPropertyValue(cp, UCHAR_EAST_ASIAN_WIDTH);
  if (eaw == U_EA_WIDE || eaw == U_EA_FULLWIDTH) return 2;
  return 1;
}

// The widths of the Basic Multilingual Plane, looked up once: layout measures characters
// by the million while scrolling through long lines.
const std::array<uint8_t, 65536>& bmp_widths() {
  // Built on the first call; C++ makes the initialisation of a local static thread-safe, and the
  // table is read-only afterwards.
  static const std::array<uint8_t, 65536> table = [] {
    std::array<uint8_t, 65536> t{};
    // Control characters count as one column here, the tab included, so a tab's width must come
    // from char_width and not from this table.
    for (char32_t c = 0; c < 0xA0; ++c) t[c] = 1;
    for (char32_t c = 0xA0; c < 0x10000; ++c) t[c] = static_cast<uint8_t>(unicode_width(c));
    return t;
  }();
  return table;
}

}  // namespace

uint32_t char_width(char32_t c, uint64_t column, uint32_t tab_width) {
  if (c == '\t') {
    const uint32_t t = effective_tab(tab_width);
    // With tab width 4, a tab at column 5 takes 4 - 1 = 3 columns and ends at 8; at column 8 it
    // takes the full 4.
    return t - static_cast<uint32_t>(column % t);
  }
  if (c < 0xA0) return 1;
  // Code points beyond the table's 65,536 entries are looked up in ICU on each call.
  if (c < 0x10000) return bmp_widths()[c];
  return unicode_width(c);
}

namespace {

bool printable_ascii(uint8_t b) { return b >= 0x20 && b <= 0x7E; }

// Length of the run of printable ASCII bytes at the start of `p`.
size_t printable_run(const uint8_t* p, size_t n) {
  size_t i = 0;
#ifdef KIV_LARGE_SSE2
  // b + 0x60 as a signed byte is below (int8)0xDF exactly for 0x20..0x7E.
  const __m128i shift = _mm_set1_epi8(0x60);
  // The sum wraps modulo 256: 0x20 becomes 0x80 (-128) and 0x7E becomes 0xDE (-34), both below
  // 0xDF (-33). 0x7F lands on the bound itself, 0x1F becomes +127 and 0x80 becomes -32, so these
  // fail the test.
  const __m128i bound = _mm_set1_epi8(static_cast<char>(0xDF));
  // A full 16 bytes must remain, or the load would read past the buffer; the byte loop below
  // handles the tail.
  while (n - i >= 16) {
    const __m128i x = _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), shift);
    const auto ok = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmplt_epi8(x, bound)));
    // The mask has one bit per byte, set for printable ones. The lowest clear bit is the first
    // byte that is not, and it lies below bit 16 because the mask is not 0xFFFF.
    if (ok != 0xFFFF) return i + static_cast<size_t>(__builtin_ctz(~ok));
    i += 16;
  }
#endif
  while (i < n && printable_ascii(p[i])) ++i;
  return i;
}

}  // namespace

// Keeps byte index and column in step: runs of printable ASCII are added in one go, other
// characters one at a time. On return `consumed` is a boundary from which a later call can go on
// with `column` as its start.
RunMeasure measure_run(std::span<const uint8_t> bytes, uint64_t start_column, uint32_t tab_width, bool final,
                       uint64_t limit, DocumentEncoding encoding) {
  RunMeasure r;
  uint64_t c = start_column;
  size_t i = 0;
  const size_t n = bytes.size();
  const uint8_t* p = bytes.data();
  const auto& widths = bmp_widths();
  while (i < n) {
    if (printable_ascii(p[i])) {
      const uint64_t run = printable_run(p + i, n - i);
      // With kNoLimit this cannot be true, as no 64-bit sum exceeds the maximum.
      if (c + run > limit) {
        // A run of 10 from column 75 with limit 80 is cut to 5 bytes: the column becomes 80 and
        // the last visible one 79. If the start is already past the limit, nothing is taken.
        const uint64_t take = limit > c ? limit - c : 0;
        if (take > 0) {
          r.visible = true;
          r.last_visible = limit - 1;
        }
        i += static_cast<size_t>(take);
        // The column must not go backwards when the walk began beyond the limit.
        c = std::max(c, limit);
        r.limited = true;
        break;
      }
      i += static_cast<size_t>(run);
      c += run;
      r.visible = true;
      r.last_visible = c - 1;
      continue;
    }
    // Bytes below 0x80 stand for themselves, so only controls, the tab among them, keep this
    // value.
    char32_t cp = p[i];
    uint32_t len = 1;
    if (p[i] >= 0x80) {
      // The common well-formed two- and three-byte forms inline; the rest by the decoder.
      if (encoding == DocumentEncoding::Utf8 && p[i] >= 0xC2 && p[i] <= 0xDF && n - i >= 2 &&
          is_continuation(p[i + 1])) {
        // Lead bytes C0 and C1 are left to the decoder because they could only start overlong
        // forms. C3 A9 gives 3 << 6 | 0x29 = U+00E9.
        cp = (char32_t{p[i]} & 0x1F) << 6 | (p[i + 1] & 0x3F);
        len = 2;
      } else if (encoding == DocumentEncoding::Utf8 && p[i] >= 0xE1 && p[i] <= 0xEF && p[i] != 0xED &&
                 n - i >= 3 && is_continuation(p[i + 1]) && is_continuation(p[i + 2])) {
        // E0 can start an overlong form and ED a surrogate, so both take the decoder's full
        // checks. E2 82 AC gives U+20AC.
        cp = (char32_t{p[i]} & 0x0F) << 12 | (char32_t{p[i + 1]} & 0x3F) << 6 | (p[i + 2] & 0x3F);
        len = 3;
      } else if (encoding == DocumentEncoding::Utf8) {
        auto ch = decode_utf8_char(bytes.subspan(i), final);
        // A character cut by the end is left unconsumed and `limited` stays false, which tells
        // measure_range to read on from here.
        if (!ch) break;
        cp = ch->code_point;
        len = ch->length;
      } else {
        cp = single_byte_to_char(encoding, p[i]);
      }
    }
    const uint32_t w = cp >= 0xA0 && cp < 0x10000 ? widths[cp] : char_width(cp, c, tab_width);
    // Zero-width characters skip the limit test, so combining marks after the last character that
    // fits are consumed with it, even when the column equals the limit.
    if (w > 0) {
      // A wide character at column 79 with limit 80 would end at 81, so the walk stops before it
      // at column 79.
      if (c + w > limit) {
        r.limited = true;
        break;
      }
      r.visible = true;
      r.last_visible = c;
      c += w;
    }
    i += len;
  }
  r.consumed = i;
  r.column = c;
  return r;
}

IoResult<uint64_t> step_back_char(const CharContext& ctx, uint64_t o) {
  if (o == 0) return 0;
  // Four bytes hold the longest UTF-8 character and also a CR LF.
  const uint64_t lo = o >= 4 ? o - 4 : 0;
  uint8_t b[4];
  const size_t want = static_cast<size_t>(o - lo);
  auto got = read_full(ctx.source, lo, std::span(b, want));
  if (!got) return std::unexpected(got.error());
  if (*got < want) return o - 1;
  const size_t n = want;
  // CR LF is tested before the encoding matters, so it is one step in single-byte text too.
  if (n >= 2 && b[n - 2] == '\r' && b[n - 1] == '\n') return o - 2;
  if (ctx.encoding == DocumentEncoding::Utf8) {
    // Walks back over continuation bytes to the nearest possible lead byte, then accepts it only
    // if its character ends exactly at the offset. For E2 82 AC that happens at j = 3. For C3 A9
    // 80 the lead's character is 2 bytes long, not 3, so the stray 80 is one step by itself.
    for (size_t j = 1; j <= n; ++j) {
      if (is_continuation(b[n - j])) continue;
      auto d = decode_utf8_char(std::span<const uint8_t>(b + n - j, j), true);
      if (d && d->valid && d->length == j) return o - j;
      break;
    }
  }
  return o - 1;
}

IoResult<uint64_t> step_forward_char(const CharContext& ctx, uint64_t o) {
  uint8_t b[4];
  auto got = read_full(ctx.source, o, std::span(b, 4));
  if (!got) return std::unexpected(got.error());
  const size_t n = static_cast<size_t>(*got);
  // Nothing can be read at the end of the source, so the offset stays and a caller can detect the
  // end by comparing.
  if (n == 0) return o;
  if (n >= 2 && b[0] == '\r' && b[1] == '\n') return o + 2;
  if (ctx.encoding != DocumentEncoding::Utf8) return o + 1;
  return o + decode_utf8_char(std::span<const uint8_t>(b, n), true)->length;
}

// Unlike the step functions this does not join CR LF: at the CR it returns the CR alone, with
// length 1.
IoResult<CharAt> char_at(const CharContext& ctx, uint64_t o) {
  uint8_t b[4];
  auto got = read_full(ctx.source, o, std::span(b, 4));
  if (!got) return std::unexpected(got.error());
  const size_t n = static_cast<size_t>(*got);
  if (n == 0) return CharAt{0, 0};
  if (ctx.encoding != DocumentEncoding::Utf8) return CharAt{single_byte_to_char(ctx.encoding, b[0]), 1};
  auto d = *decode_utf8_char(std::span<const uint8_t>(b, n), true);
  return CharAt{d.code_point, d.length};
}

// Finds the end from the cheapest source available: the start of the following line in an edited
// document, the recorded end of a long line, or a bounded search for the LF.
IoResult<LineEnd> line_end_of(const DocumentSnapshot& snapshot, Line line, uint64_t s) {
  const ByteSource& source = snapshot.source();
  LineEnd r;
  if (snapshot.is_edited()) {
    auto next = edited_line_start_offset(snapshot.state(), Line(line.value + 1));
    if (!next) return std::unexpected(next.error());
    if (*next) {
      // The byte just before the next line's start is this line's LF.
      r.end = **next - 1;
      r.has_next = true;
    } else {
      r.end = source.len();
    }
  } else {
    const LineIndex& index = snapshot.index();
    // Binary search needs long_lines sorted by line number.
    auto it = std::lower_bound(index.long_lines.begin(), index.long_lines.end(), line.value,
                               [](const LongLine& l, uint64_t n) { return l.line < n; });
    if (it != index.long_lines.end() && it->line == line.value) {
      r.end = it->end;
      r.has_next = it->end < source.len();
    } else if (line.value < index.lines) {
      // Not a long line: its LF lies within long_line_bytes of its start.
      const uint64_t bound = std::min(source.len(), s + index.config.long_line_bytes + 1);
      std::vector<uint8_t> buf;
      uint64_t pos = s;
      // Holds if no LF turns up within the bound; has_next then stays false.
      r.end = bound;
      // Most lines end within a few hundred bytes: a small first read, then whole blocks.
      uint64_t want = 4096;
      while (pos < bound) {
        buf.resize(static_cast<size_t>(std::min(bound - pos, want)));
        want = kLayoutBlock;
        auto n = source.read_at(pos, buf);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) {
          r.end = pos;
          break;
        }
        if (const void* hit = std::memchr(buf.data(), '\n', static_cast<size_t>(*n))) {
          r.end = pos + static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - buf.data());
          r.has_next = true;
          break;
        }
        // read_at may return fewer bytes than asked, so the search moves on by what arrived.
        pos += *n;
      }
    } else {
      // This line's LF has not been counted. The maximum keeps the end from falling before the
      // start when the scan has not reached the line.
      r.end = std::max(index.scanned, s);
    }
  }
  r.content_end = r.end;
  // For an empty line the preceding byte belongs to the line before, or does not exist at offset
  // 0. A trailing CR is taken off even when no LF follows it.
  if (r.end > s) {
    uint8_t b = 0;
    auto n = read_full(source, r.end - 1, std::span(&b, 1));
    if (!n) return std::unexpected(n.error());
    if (*n == 1 && b == '\r') r.content_end = r.end - 1;
  }
  return r;
}

IoResult<LineSpan> line_span(const DocumentSnapshot& snapshot, Line line, uint64_t line_start) {
  auto le = line_end_of(snapshot, line, line_start);
  if (!le) return std::unexpected(le.error());
  LineSpan span;
  span.line = line;
  span.start = line_start;
  span.content_end = le->content_end;
  span.has_next = le->has_next && line.value + 1 <= newline_count(snapshot);
  span.next_start = le->has_next ? le->end + 1 : 0;
  return span;
}

IoResult<uint64_t> column_of_offset(const LargeSession& session, const DocumentSnapshot& snapshot, Line line,
                                    uint64_t s, uint64_t o, uint32_t tab_width) {
  const uint32_t t = effective_tab(tab_width);
  const CharContext ctx = char_context(session, snapshot);
  if (o <= s) return 0;
  // The distance to the offset decides, not the line's length, so positions near the start of a
  // huge line need neither its end nor the cache.
  if (o - s <= kLayoutBlock) {
    auto bytes = read_range(ctx.source, s, o);
    if (!bytes) return std::unexpected(bytes.error());
    return measure_run(*bytes, 0, t, true, kNoLimit, ctx.encoding).column;
  }
  auto le = line_end_of(snapshot, line, s);
  if (!le) return std::unexpected(le.error());
  const uint64_t length = le->content_end > s ? le->content_end - s : 0;
  std::lock_guard lock(session.line_cache_lock);
  LineColumnEntry& e = line_column_entry(session.line_cache, line, s, length, t, ctx.encoding);
  // An offset on the line's terminator is drawn back to the end of the content, giving the full
  // width.
  const uint64_t p = std::min(o - s, length);
  while (e.scanned < p) {
    auto progressed = advance_line_column_entry(e, ctx.source);
    if (!progressed) return std::unexpected(progressed.error());
    if (!*progressed) break;
  }
  // Takes the last sample at or before p; stepping back is valid because the list must hold one at
  // position 0. For p = 150,000 in ASCII the walk starts at the sample at 131,072 and measures
  // 18,928 bytes.
  auto it = std::upper_bound(e.samples.begin(), e.samples.end(), p,
                             [](uint64_t pos, const ColumnSample& c) { return pos < c.position; });
  const ColumnSample& sample = *std::prev(it);
  auto m = measure_range(ctx.source, ctx.encoding, s + sample.position, s + p, sample.column, t, kNoLimit);
  if (!m) return std::unexpected(m.error());
  return m->column;
}

// Walks to the last character boundary not past the wanted column, then decides between the two
// sides of the character found there, with the row's bounds overriding the nearest side.
IoResult<uint64_t> offset_at_column(const LargeSession& session, const DocumentSnapshot& snapshot,
                                    const LineSpan& span, uint64_t a, std::optional<RowBound> row,
                                    uint32_t tab_width) {
  const uint32_t t = effective_tab(tab_width);
  const CharContext ctx = char_context(session, snapshot);
  uint64_t row_start = 0;
  uint64_t row_end = kNoLimit;
  if (row) {
    const uint32_t w = effective_wrap(row->wrap_width);
    row_start = saturating_mul(row->row, w);
    row_end = saturating_mul(row->row + 1, w);
  }
  // The walk must stop inside the row: at width 80, row 1 covers columns 80 to 159, so a larger
  // column is cut to 159.
  const uint64_t limit = std::min(row_end == kNoLimit ? kNoLimit : row_end - 1, a);
  const uint64_t length = span.content_end > span.start ? span.content_end - span.start : 0;

  uint64_t h = 0;
  uint64_t k = 0;
  if (length <= kLayoutBlock) {
    auto bytes = read_range(ctx.source, span.start, span.content_end);
    if (!bytes) return std::unexpected(bytes.error());
    RunMeasure m = measure_run(*bytes, 0, t, true, limit, ctx.encoding);
    h = m.consumed;
    k = m.column;
  } else {
    // The lock covers only the work on the entry and is released before the character reads below.
    std::lock_guard lock(session.line_cache_lock);
    LineColumnEntry& e = line_column_entry(session.line_cache, span.line, span.start, length, t, ctx.encoding);
    auto at = locate_column(e, ctx.source, limit);
    if (!at) return std::unexpected(at.error());
    h = at->position;
    k = at->column;
  }
  if (h >= length) return span.content_end;

  auto c = char_at(ctx, span.start + h);
  if (!c) return std::unexpected(c.error());
  const uint64_t g = char_width(c->code_point, k, t);
  uint64_t e = span.start + h + c->length;
  // Takes following zero-width characters along so that the cursor does not land between a letter
  // and its marks. Thirty-two at most, which bounds the reads on a long series of them.
  for (int i = 0; i < 32; ++i) {
    auto next = char_at(ctx, e);
    if (!next) return std::unexpected(next.error());
    if (next->length == 0 || char_width(next->code_point, 0, t) != 0) break;
    e += next->length;
  }
  if (k + g >= row_end) {
    // The character began in an earlier row, so its start would show there; the offset after it is
    // used.
    if (k < row_start) return e;
    // The offset after a character that fills the row has the next row's first column. At the
    // line's end there is no such row to fall into, and the half test below applies.
    if (e < span.content_end) return span.start + h;  // the character belongs to the next row
  } else if (k < row_start) {
    return e;
  }
  // A tab covering columns 0 to 3 gives its start for column 2 (4 < 4 is false) and its end for
  // column 3 (4 < 6). A tie goes to the start.
  return g < 2 * (a - k) ? e : span.start + h;
}

// Columns run on across rows, so row k covers k × w up to (k + 1) × w. One wide tab can open
// several rows: 8 columns at width 2 give four starts, all at the tab's own position.
RowStarts row_starts(std::span<const uint8_t> line, uint32_t tab_width, uint32_t wrap_width,
                     DocumentEncoding encoding) {
  const uint32_t t = effective_tab(tab_width);
  const uint64_t w = wrap_width == 0 ? 1 : wrap_width;
  RowStarts r;
  r.starts.push_back({0, 0});
  uint64_t col = 0;
  size_t i = 0;
  while (i < line.size()) {
    auto ch = next_char(line.subspan(i), true, encoding);
    const uint32_t g = char_width(ch->code_point, col, t);
    if (g > 0) {
      const uint64_t d = col + g;
      while (w * r.starts.size() < d) r.starts.push_back({i, col});
      r.last_visible = col;
      col = d;
    }
    i += ch->length;
  }
  r.width = col;
  return r;
}

IoResult<uint64_t> row_count(const LargeSession& session, const DocumentSnapshot& snapshot, const LineSpan& span,
                             uint32_t tab_width, uint32_t wrap_width, uint64_t cap) {
  const uint32_t t = effective_tab(tab_width);
  const uint32_t w = effective_wrap(wrap_width);
  const CharContext ctx = char_context(session, snapshot);
  const uint64_t length = span.content_end > span.start ? span.content_end - span.start : 0;
  if (length <= kLayoutBlock) {
    auto bytes = read_range(ctx.source, span.start, span.content_end);
    if (!bytes) return std::unexpected(bytes.error());
    RowStarts rs = row_starts(*bytes, t, w, ctx.encoding);
    // The last visible character's start column limits the count, so rows reached only by the tail
    // of a tab or wide character are not counted. An empty line has last_visible 0 and gives one
    // row.
    return std::min({cap, static_cast<uint64_t>(rs.starts.size()), rs.last_visible / w + 1});
  }
  std::lock_guard lock(session.line_cache_lock);
  LineColumnEntry& e = line_column_entry(session.line_cache, span.line, span.start, length, t, ctx.encoding);
  auto advance_while = [&](auto&& more) -> IoResult<void> {
    while (more() && e.scanned < length) {
      auto progressed = advance_line_column_entry(e, ctx.source);
      if (!progressed) return std::unexpected(progressed.error());
      if (!*progressed) break;
    }
    return {};
  };
  if (cap > 0) {
    // The row numbered cap - 1 exists once a visible character starts at its first column or
    // later. For cap 3 at width 80 that is column 160, and the rest of the line need not be
    // scanned.
    const uint64_t target = saturating_mul(cap - 1, w);
    auto reached = [&] { return e.has_visible && e.last_visible >= target; };
    if (auto r = advance_while([&] { return !reached(); }); !r) return std::unexpected(r.error());
    if (reached()) return cap;
  }
  if (auto r = advance_while([] { return true; }); !r) return std::unexpected(r.error());
  if (!e.has_visible) return std::min<uint64_t>(cap, 1);
  return std::min(cap, e.last_visible / w + 1);
}

IoResult<ColumnSample> locate_column(LineColumnEntry& e, const ByteSource& source, uint64_t limit) {
  // Scans until the column has passed the limit, so the samples cover the place sought.
  while (e.column <= limit && e.scanned < e.length) {
    auto progressed = advance_line_column_entry(e, source);
    if (!progressed) return std::unexpected(progressed.error());
    if (!*progressed) break;
  }
  // Sample columns do not decrease along the line, which makes the search by column valid; the
  // sample at column 0 keeps the step back in range.
  auto it = std::upper_bound(e.samples.begin(), e.samples.end(), limit,
                             [](uint64_t col, const ColumnSample& c) { return col < c.column; });
  ColumnSample from = *std::prev(it);
  // A walk from the recent point ends where a walk from the sample would: every boundary
  // before the stop has a column at most the limit, and the recent one is such a boundary.
  if (e.recent && e.recent->column <= limit && e.recent->position >= from.position) from = *e.recent;
  auto m = measure_range(source, e.encoding, e.line_start + from.position, e.line_start + e.length, from.column,
                         e.tab_width, limit);
  if (!m) return std::unexpected(m.error());
  const ColumnSample reached{from.position + m->consumed, m->column};
  // Kept for the next call, so neighbouring columns or successive rows do not start again from the
  // sample.
  e.recent = reached;
  return reached;
}

IoResult<std::optional<VisualPosition>> visual_position(const LargeSession& session,
                                                        const DocumentSnapshot& snapshot, uint64_t o,
                                                        const LayoutOptions& options) {
  auto line = line_of_offset(snapshot, o);
  if (!line) return std::unexpected(line.error());
  if (!*line) return std::optional<VisualPosition>{};
  auto start = line_start_of(snapshot, **line);
  if (!start) return std::unexpected(start.error());
  if (!*start) return std::optional<VisualPosition>{};
  auto column = column_of_offset(session, snapshot, **line, **start, o, options.tab_width);
  if (!column) return std::unexpected(column.error());
  VisualPosition p{o, **line, *column, 0};
  if (options.wrap) {
    const uint32_t w = effective_wrap(options.wrap_column);
    p.row = *column / w;
    if (o > **start) {
      auto le = line_end_of(snapshot, **line, **start);
      if (!le) return std::unexpected(le.error());
      if (o >= le->content_end) {
        // A line that exactly fills its last row keeps the cursor on that row.
        auto prev = step_back_char(char_context(session, snapshot), o);
        if (!prev) return std::unexpected(prev.error());
        auto prev_column = column_of_offset(session, snapshot, **line, **start, *prev, options.tab_width);
        if (!prev_column) return std::unexpected(prev_column.error());
        p.row = *prev_column / w;
      }
    }
  }
  return std::optional<VisualPosition>(p);
}

}  // namespace large

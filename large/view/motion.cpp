/*
 * Works out where a cursor lands after one motion. For a motion along the text, apply_motion steps
 * by character, searches a decoded window by word class or looks up the line, and returns an
 * offset. For a vertical one, move_vertically finds the cursor's line, row and column, picks the
 * target row through move_rows when wrapping or the target line by arithmetic when not, and turns
 * the goal column back into an offset. Callers pass offsets at character starts. Read errors are
 * handed up unchanged, and an empty optional stands for a line that cannot be told yet.
 */
#include "large/view/motion.h"

#include <unicode/uchar.h>

#include <algorithm>

namespace large {
namespace {

bool is_continuation(uint8_t b) { return (b & 0xC0) == 0x80; }

IoResult<std::vector<uint8_t>> read_window(const ByteSource& source, uint64_t from, uint64_t to) {
  std::vector<uint8_t> buf(static_cast<size_t>(to > from ? to - from : 0));
  auto n = read_full(source, from, buf);
  if (!n) return std::unexpected(n.error());
  // Cuts the buffer to what was really read, so callers must go by its size and not by the range
  // they asked for.
  buf.resize(static_cast<size_t>(*n));
  return buf;
}

IoResult<uint32_t> width_at(const CharContext& ctx, uint64_t o, uint64_t& length) {
  auto c = char_at(ctx, o);
  if (!c) return std::unexpected(c.error());
  length = c->length;
  return char_width(c->code_point, 0, 1);
}

IoResult<std::optional<uint64_t>> line_motion(const LargeSession& session, const DocumentSnapshot& snapshot,
                                              uint64_t o, MotionKind kind) {
  auto line = line_of_offset(snapshot, o);
  if (!line) return std::unexpected(line.error());
  if (!*line) return std::optional<uint64_t>{};
  auto start = line_start_of(snapshot, **line);
  if (!start) return std::unexpected(start.error());
  if (!*start) return std::optional<uint64_t>{};
  if (kind == MotionKind::LineStart) return *start;
  auto end = line_end_of(snapshot, **line, **start);
  if (!end) return std::unexpected(end.error());
  if (kind == MotionKind::LineEnd) return std::optional<uint64_t>(end->content_end);
  // Home: the first press goes to the first non-blank character, the next to the start.
  const uint64_t s = clamp_to_text_start(session, **start);
  auto f = skip_blanks(snapshot.source(), s, end->content_end);
  if (!f) return std::unexpected(f.error());
  // For a line starting at 100 with four blanks, Home goes from 110 to 104, from 104 to 100, and
  // from 100 back to 104. On a line of blanks alone, f is the content end.
  return std::optional<uint64_t>(*f == o ? s : *f);
}

// Skips the blanks before the cursor, then goes to the start of the run of one class that precedes
// them: in "ab  cd", offset 4 leads to 0. If the window holds only blanks, the result is its first
// character, and with no characters the cursor stays.
uint64_t word_left(const std::vector<PositionedChar>& cs, uint64_t o) {
  size_t i = cs.size();
  while (i > 0 && classify_word_char(cs[i - 1].code_point) == WordClass::Blank) --i;
  if (i == 0) return cs.empty() ? o : cs[0].offset;
  const PositionedChar& c = cs[i - 1];
  const WordClass cls = classify_word_char(c.code_point);
  if (cls == WordClass::LineBreak) {
    // Blanks were skipped, so the line's indentation is a stop of its own: in "\n  x", offset 3
    // goes to 1, and the next move crosses the line break to 0.
    if (i < cs.size()) return cs[i].offset;  // just after the line break, before its blanks
    // Returns the CR's offset, since resting on the LF would split the pair.
    if (c.code_point == '\n' && i >= 2 && cs[i - 2].code_point == '\r') return cs[i - 2].offset;
    return c.offset;
  }
  size_t j = i - 1;
  while (j > 0 && classify_word_char(cs[j - 1].code_point) == cls) --j;
  return cs[j].offset;
}

// Skips blanks, then runs to the end of the next run of one class: in "foo  bar", offset 0 goes to
// 3 and then to 8. Whatever reaches the end of the window lands on ca.stop, from where a further
// move can go on.
uint64_t word_right(const CharsAfter& ca) {
  const auto& cs = ca.chars;
  size_t i = 0;
  while (i < cs.size() && classify_word_char(cs[i].code_point) == WordClass::Blank) ++i;
  if (i == cs.size()) return ca.stop;
  const WordClass cls = classify_word_char(cs[i].code_point);
  if (cls == WordClass::LineBreak) {
    // With blanks skipped, the cursor stops before the line break; only a cursor already at the
    // break crosses it. In "  \nx" the stops are 2 and then 3.
    if (i > 0) return cs[i].offset;
    i += (cs[i].code_point == '\r' && i + 1 < cs.size() && cs[i + 1].code_point == '\n') ? 2 : 1;
    return i < cs.size() ? cs[i].offset : ca.stop;
  }
  while (i < cs.size() && classify_word_char(cs[i].code_point) == cls) ++i;
  return i < cs.size() ? cs[i].offset : ca.stop;
}

IoResult<LineSpan> span_of(const DocumentSnapshot& snapshot, Line line, uint64_t start) {
  return line_span(snapshot, line, start);
}

}  // namespace

IoResult<std::vector<PositionedChar>> chars_before(const CharContext& ctx, uint64_t o) {
  const uint64_t from = o > kMotionWindow ? o - kMotionWindow : 0;
  auto buf = read_window(ctx.source, from, o);
  if (!buf) return std::unexpected(buf.error());
  std::vector<PositionedChar> out;
  const auto& b = *buf;
  if (ctx.encoding != DocumentEncoding::Utf8) {
    out.reserve(b.size());
    for (size_t i = 0; i < b.size(); ++i) out.push_back({from + i, single_byte_to_char(ctx.encoding, b[i])});
    return out;
  }
  size_t i = 0;
  // A window that opens inside a character must skip its tail, or that would decode as malformed
  // bytes and shift the run's start. If it opens on the 82 of E2 82 AC, lead is 2 and decoding
  // begins after AC. Four continuation bytes in a row cannot be one tail, so they are decoded as
  // they stand.
  if (from > 0) {
    size_t lead = 0;
    while (lead < b.size() && lead < 4 && is_continuation(b[lead])) ++lead;
    // One to three continuation bytes belong to a character that starts before the window.
    if (lead >= 1 && lead <= 3 && lead < b.size()) i = lead;
  }
  while (i < b.size()) {
    // Dereferenced without a test: this relies on the decoder giving a character of non-zero
    // length for every non-empty input when the last argument is true.
    auto d = *decode_utf8_char(std::span<const uint8_t>(b).subspan(i), true);
    out.push_back({from + i, d.code_point});
    i += d.length;
  }
  return out;
}

IoResult<CharsAfter> chars_after(const CharContext& ctx, uint64_t o) {
  const uint64_t len = ctx.source.len();
  const uint64_t to = o + std::min(len > o ? len - o : 0, kMotionWindow);
  auto buf = read_window(ctx.source, o, to);
  if (!buf) return std::unexpected(buf.error());
  CharsAfter r;
  const auto& b = *buf;
  if (ctx.encoding != DocumentEncoding::Utf8) {
    r.chars.reserve(b.size());
    for (size_t i = 0; i < b.size(); ++i) r.chars.push_back({o + i, single_byte_to_char(ctx.encoding, b[i])});
    r.stop = o + b.size();
    return r;
  }
  // Only at the document's end is an incomplete character decoded as it stands. Elsewhere the
  // decoder's empty result ends the loop, and stop is the offset of the cut character's lead byte,
  // so a later window can begin there.
  const bool final = o + b.size() >= len;
  size_t i = 0;
  while (i < b.size()) {
    auto d = decode_utf8_char(std::span<const uint8_t>(b).subspan(i), final);
    if (!d) break;
    r.chars.push_back({o + i, d->code_point});
    i += d->length;
  }
  r.stop = o + i;
  return r;
}

WordClass classify_word_char(char32_t c) {
  if (c == ' ' || c == '\t') return WordClass::Blank;
  if (c == '\n' || c == '\r') return WordClass::LineBreak;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') return WordClass::Word;
  if (c < 0x80) return WordClass::Other;
  const auto cp = static_cast<UChar32>(c);
  // U+00AA is the first alphabetic character beyond ASCII and U+00B2, superscript two, the first
  // number, so lower values need no ICU lookup. Both thus count as Word, as does U+00E9, while the
  // no-break space U+00A0 is Other.
  if (c >= 0xAA && u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return WordClass::Word;
  if (c >= 0xB2) {
    const int8_t t = u_charType(cp);
    if (t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER) return WordClass::Word;
  }
  return WordClass::Other;
}

IoResult<uint64_t> skip_blanks(const ByteSource& source, uint64_t from, uint64_t to) {
  if (from >= to) return to;
  auto buf = read_window(source, from, std::min(to, from + kMotionWindow));
  if (!buf) return std::unexpected(buf.error());
  // Comparing raw bytes is enough in UTF-8, where bytes of longer characters are all 0x80 or
  // above.
  for (size_t i = 0; i < buf->size(); ++i)
    if ((*buf)[i] != ' ' && (*buf)[i] != '\t') return from + i;
  return to;
}

uint64_t clamp_to_text_start(const LargeSession& session, uint64_t offset) {
  return std::max(offset, first_text_offset(session));
}

IoResult<std::optional<uint64_t>> apply_motion(const LargeSession& session, const DocumentSnapshot& snapshot,
                                               uint64_t o, Motion motion) {
  const CharContext ctx = char_context(session, snapshot);
  const uint64_t len = ctx.source.len();
  uint64_t r = o;
  switch (motion.kind) {
    case MotionKind::Stay:
    case MotionKind::Vertical:
      break;
    case MotionKind::Left: {
      // Stepping back once can land on a zero-width mark, so the loop continues to its base: with
      // "e" at 0 and U+0301 at 1, Left from 3 goes to 1 and then 0. The limit of 32 bounds the
      // reads on a long run of marks.
      auto p = step_back_char(ctx, o);
      if (!p) return std::unexpected(p.error());
      r = *p;
      // A cursor never comes to rest on a combining mark.
      for (int i = 0; i < 32 && r > 0; ++i) {
        uint64_t clen = 0;
        auto w = width_at(ctx, r, clen);
        if (!w) return std::unexpected(w.error());
        if (*w != 0) break;
        auto q = step_back_char(ctx, r);
        if (!q) return std::unexpected(q.error());
        r = *q;
      }
      break;
    }
    case MotionKind::Right: {
      auto p = step_forward_char(ctx, o);
      if (!p) return std::unexpected(p.error());
      r = *p;
      // The mirror of Left: from an "e" at 0 the step to U+0301 at 1 goes on to 3. At len there is
      // no character to measure, hence the second condition.
      for (int i = 0; i < 32 && r < len; ++i) {
        uint64_t clen = 0;
        auto w = width_at(ctx, r, clen);
        if (!w) return std::unexpected(w.error());
        if (*w != 0) break;
        auto q = step_forward_char(ctx, r);
        if (!q) return std::unexpected(q.error());
        r = *q;
      }
      break;
    }
    case MotionKind::WordLeft: {
      auto cs = chars_before(ctx, o);
      if (!cs) return std::unexpected(cs.error());
      r = word_left(*cs, o);
      break;
    }
    case MotionKind::WordRight: {
      auto ca = chars_after(ctx, o);
      if (!ca) return std::unexpected(ca.error());
      r = word_right(*ca);
      break;
    }
    case MotionKind::Home:
    case MotionKind::LineStart:
    case MotionKind::LineEnd: {
      auto m = line_motion(session, snapshot, o, motion.kind);
      if (!m) return std::unexpected(m.error());
      if (!*m) return std::optional<uint64_t>{};
      r = **m;
      break;
    }
    case MotionKind::DocStart:
      r = 0;
      break;
    case MotionKind::DocEnd:
      r = len;
      break;
  }
  // One clamp serves all motions, so DocStart's 0, Left and WordLeft cannot end inside or before a
  // byte-order mark.
  if (ctx.encoding == DocumentEncoding::Utf8) r = std::max(r, session.first_text_offset);
  return std::optional<uint64_t>(r);
}

// Walks line by line from the starting row, taking each line's row count off the distance until
// the rest falls inside a line.
IoResult<std::optional<RowTarget>> move_rows(const LargeSession& session, const DocumentSnapshot& snapshot,
                                             const RowLayout& layout, Line n, uint64_t r, int64_t k) {
  using Result = IoResult<std::optional<RowTarget>>;
  const uint32_t w = layout.wrap_width;
  const uint32_t t = layout.tab_width;
  auto start = line_start_of(snapshot, n);
  if (!start) return std::unexpected(start.error());
  if (!*start) return Result(std::nullopt);
  auto span = span_of(snapshot, n, **start);
  if (!span) return std::unexpected(span.error());
  // Counting r + 1 rows is enough to tell whether row r exists, which matters in very long lines.
  // kNoLimit is passed on as it is because adding one would wrap to 0.
  auto c = row_count(session, snapshot, *span, t, w, r == kNoLimit ? r : r + 1);
  if (!c) return std::unexpected(c.error());
  // Relies on a count of at least one, even for an empty line. With 3 rows and r = 7, J is 2.
  uint64_t J = std::min(*c - 1, r);
  if (k == 0) return Result(RowTarget{n, r, span->start});

  if (k < 0) {
    // INT64_MIN has no positive counterpart in int64_t, so its magnitude is written out instead of
    // negated.
    uint64_t m = k == INT64_MIN ? uint64_t{1} << 63 : static_cast<uint64_t>(-k);
    if (J >= m) return Result(RowTarget{n, J - m, span->start});
    for (;;) {
      if (n.value == 0) return Result(RowTarget{Line(0), 0, span->start});
      // J rows lead to the top of this line and one more to the last row of the line above. From
      // row 1 with m = 4, m becomes 2; if the line above has 3 rows, its J is 2 and the target is
      // row 0.
      m -= J + 1;
      n = Line(n.value - 1);
      auto s = line_start_of(snapshot, n);
      if (!s) return std::unexpected(s.error());
      if (!*s) return Result(std::nullopt);
      span = span_of(snapshot, n, **s);
      if (!span) return std::unexpected(span.error());
      // Moving up enters a line at its last row, so here the full count is needed.
      c = row_count(session, snapshot, *span, t, w, kNoLimit);
      if (!c) return std::unexpected(c.error());
      J = *c - 1;
      if (J >= m) return Result(RowTarget{n, J - m, span->start});
    }
  }

  uint64_t I = 0;
  if (__builtin_add_overflow(J, static_cast<uint64_t>(k), &I)) I = kNoLimit;
  auto capped = [](uint64_t i) { return i == kNoLimit ? i : i + 1; };
  c = row_count(session, snapshot, *span, t, w, capped(I));
  if (!c) return std::unexpected(c.error());
  if (I < *c) return Result(RowTarget{n, I, span->start});
  if (!span->has_next) return Result(RowTarget{n, *c - 1, span->start});
  for (;;) {
    I -= *c;
    const uint64_t next = span->next_start;
    n = Line(n.value + 1);
    // Every line has a row 0, so the next one need not be measured.
    if (I == 0) return Result(RowTarget{n, 0, next});
    span = span_of(snapshot, n, next);
    if (!span) return std::unexpected(span.error());
    c = row_count(session, snapshot, *span, t, w, capped(I));
    if (!c) return std::unexpected(c.error());
    if (I < *c) return Result(RowTarget{n, I, span->start});
    if (!span->has_next) return Result(RowTarget{n, *c - 1, span->start});
  }
}

IoResult<std::optional<VerticalResult>> move_vertically(const LargeSession& session, const DocumentSnapshot& snapshot,
                                                        uint64_t o, int64_t k, bool keep, uint64_t g,
                                                        const LayoutOptions& options) {
  using Result = IoResult<std::optional<VerticalResult>>;
  auto p = visual_position(session, snapshot, o, options);
  if (!p) return std::unexpected(p.error());
  if (!*p) return Result(std::nullopt);
  const uint64_t len = snapshot.len();
  uint64_t target = 0;
  uint64_t goal = 0;
  if (options.wrap) {
    const uint32_t w = options.wrap_column < 3 ? 2 : options.wrap_column;
    // The goal is kept relative to the row: with width 80, column 170 on row 2 gives 10. A row
    // further down, row_start + goal then asks for column 250.
    goal = keep ? g : (*p)->column - (*p)->row * w;
    auto to = move_rows(session, snapshot, RowLayout{w, options.tab_width}, (*p)->line, (*p)->row, k);
    if (!to) return std::unexpected(to.error());
    if (!*to) return Result(std::nullopt);
    // A non-zero move that ends on its own row had nowhere to go.
    if (k != 0 && (*to)->line == (*p)->line && (*to)->row == (*p)->row) {
      target = k < 0 ? first_text_offset(session) : len;  // at the document's edge
    } else {
      auto span = line_span(snapshot, (*to)->line, (*to)->line_start);
      if (!span) return std::unexpected(span.error());
      const uint64_t row_start = (*to)->row * w;
      auto at = offset_at_column(session, snapshot, *span, row_start + goal, RowBound{(*to)->row, w},
                                 options.tab_width);
      if (!at) return std::unexpected(at.error());
      target = *at;
    }
  } else {
    goal = keep ? g : (*p)->column;
    const uint64_t line = (*p)->line.value;
    if (k < 0 && static_cast<uint64_t>(-(k + 1)) + 1 > line) {
      target = first_text_offset(session);
    } else {
      uint64_t to_line = 0;
      if (k < 0)
        to_line = line - (static_cast<uint64_t>(-(k + 1)) + 1);
      else if (__builtin_add_overflow(line, static_cast<uint64_t>(k), &to_line))
        to_line = kNoLimit;
      const uint64_t newlines =
          snapshot.is_edited() ? tree_newlines(snapshot.state().root) : snapshot.index().lines;
      std::optional<uint64_t> start;
      if (to_line <= newlines) {
        auto s = line_start_of(snapshot, Line(to_line));
        if (!s) return std::unexpected(s.error());
        start = *s;
      }
      if (start) {
        auto span = line_span(snapshot, Line(to_line), *start);
        if (!span) return std::unexpected(span.error());
        auto at = offset_at_column(session, snapshot, *span, goal, std::nullopt, options.tab_width);
        if (!at) return std::unexpected(at.error());
        target = *at;
      } else {
        target = len;
      }
    }
  }
  // Measured afresh, since a short line can end before the goal. The goal is returned beside it,
  // so a cursor at column 40 that crosses a line of 5 columns can return to 40 on the next long
  // one.
  auto q = visual_position(session, snapshot, target, options);
  if (!q) return std::unexpected(q.error());
  if (!*q) return Result(std::nullopt);
  return Result(VerticalResult{**q, goal});
}

}  // namespace large

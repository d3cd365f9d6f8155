/*
 * Places cursors on valid character positions, moves them, and translates an offset into a line
 * and a visual column. Each public call takes one snapshot and does all its lookups against it, so
 * its results agree with each other. A batch move first normalises an offset, then hands it to the
 * vertical or the general motion. Two kinds of failure stay apart: a read error ends the call,
 * while an empty optional means that the answer is not known yet.
 */
#include "large/cursors.h"

#include "large/viewport.h"

namespace large {
namespace {

// The offset clamped to the document, moved to the start of the character it lies inside
// (a CR LF pair counting as one), and kept off a UTF-8 byte-order mark. A cursor two or
// three bytes into a UTF-8 character goes to its start as well, not only one a byte in.
IoResult<uint64_t> normalise(const LargeSession& session, const DocumentSnapshot& snapshot, uint64_t o) {
  const CharContext ctx = char_context(session, snapshot);
  const uint64_t len = snapshot.len();
  o = std::min(o, len);
  // Offsets 0 and `len` cannot lie inside a character, so they need no read. For the others at
  // least one byte precedes `o`, which makes `b[at - 1]` valid below.
  if (o > 0 && o < len) {
    const uint64_t from = o >= 3 ? o - 3 : 0;
    uint8_t b[7];
    // Up to three bytes before `o` and four from it on, enough to hold a whole UTF-8 character
    // around it. An `o` of 10 in a long document reads bytes 7 to 13 and has `at` = 3; an `o` of 1
    // starts at 0 and has `at` = 1.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(len, o + 4) - from);
    auto n = read_full(ctx.source, from, std::span(b, want));
    if (!n) return std::unexpected(n.error());
    const size_t at = static_cast<size_t>(o - from);  // o's index in b
    const size_t got = static_cast<size_t>(*n);
    if (at < got && b[at - 1] == '\r' && b[at] == '\n') {
      o -= 1;
    } else if (ctx.encoding == DocumentEncoding::Utf8 && at < got) {
      // Walks back over continuation bytes to the nearest lead byte, then asks whether its
      // character reaches past `o`. For a three-byte character at 9, an `o` of 11 finds the lead
      // at j = 2, and 3 > 2 moves it to 9; an `o` of 12 finds it at j = 3 and stays.
      for (size_t j = 1; j <= at; ++j) {
        if ((b[at - j] & 0xC0) == 0x80) continue;
        auto c = decode_utf8_char(std::span<const uint8_t>(b + at - j, got - (at - j)), true);
        if (c && c->valid && c->length > j) o -= j;
        break;
      }
    }
  }
  // Comes last because the step back can land on the byte-order mark itself: with text starting at
  // 3, an offset of 2 first goes to 0 and then to 3.
  if (ctx.encoding == DocumentEncoding::Utf8) o = std::max(o, session.first_text_offset);
  return o;
}

}  // namespace

IoResult<std::vector<std::optional<CursorResult>>> move_many_cursors(const LargeSession& session,
                                                                     std::span<const uint64_t> offsets,
                                                                     Motion motion,
                                                                     std::span<const std::optional<uint64_t>> goals,
                                                                     const ViewSettings& view) {
  DocumentSnapshot snapshot = read_document_snapshot(session);
  LayoutOptions layout;
  layout.tab_width = view.tab_width;
  layout.wrap = view.wrap_width.has_value();
  if (view.wrap_width) layout.wrap_column = *view.wrap_width;

  std::vector<std::optional<CursorResult>> out;
  out.reserve(offsets.size());
  for (size_t i = 0; i < offsets.size(); ++i) {
    // A failure here drops the results gathered so far as well; the caller gets either the full
    // list or the error.
    auto o = normalise(session, snapshot, offsets[i]);
    if (!o) return std::unexpected(o.error());
    if (motion.kind == MotionKind::Vertical) {
      // The goal travels as a flag and a value, so a goal of column 0 is distinct from having no
      // goal.
      const std::optional<uint64_t> goal = i < goals.size() ? goals[i] : std::nullopt;
      auto moved = move_vertically(session, snapshot, *o, motion.rows, goal.has_value(), goal.value_or(0), layout);
      if (!moved) return std::unexpected(moved.error());
      // An empty entry still takes its slot, which keeps `out` parallel to `offsets`.
      if (!*moved)
        out.emplace_back();
      else
        out.push_back(CursorResult{(*moved)->position.offset, (*moved)->goal});
    } else {
      // Other motions end the run of vertical moves, so the incoming goal is ignored and none is
      // returned.
      auto moved = apply_motion(session, snapshot, *o, motion);
      if (!moved) return std::unexpected(moved.error());
      if (!*moved)
        out.emplace_back();
      else
        out.push_back(CursorResult{**moved, std::nullopt});
    }
  }
  return out;
}

// Works in three steps, each needing the one before: the line, the offset where that line starts,
// and the column counted from there. The offset is used as given, without the normalising that
// cursors get.
IoResult<std::optional<Position>> position_of_offset(const LargeSession& session, uint64_t offset,
                                                     uint32_t tab_width) {
  using Result = IoResult<std::optional<Position>>;
  DocumentSnapshot snapshot = read_document_snapshot(session);
  auto line = line_of_offset(snapshot, offset);
  if (!line) return std::unexpected(line.error());
  if (!*line) return Result(std::nullopt);
  auto start = line_start_of(snapshot, **line);
  if (!start) return std::unexpected(start.error());
  if (!*start) return Result(std::nullopt);
  auto col = column_of_offset(session, snapshot, **line, **start, offset, tab_width == 0 ? 1 : tab_width);
  if (!col) return std::unexpected(col.error());
  return Result(Position{**line, *col});
}

}  // namespace large

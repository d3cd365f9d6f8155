/*
 * Answers cursor moves and position lookups, each call working against a single document snapshot.
 * The moves and the word lookup first settle the offset with normalise, since the motion code
 * steps from character starts. Vertical motions then go to move_vertically, which also yields a
 * goal column, and the others to apply_motion, which yields a bare offset. A failed read ends the
 * call with its error, while an empty optional means that a line could not be told yet. The line
 * and column lookup uses its offset as given.
 */
#include "large/view/cursors.h"

#include "large/view/viewport.h"

namespace large {
namespace {

// The offset clamped to the document, moved to the start of the character it lies inside
// (a CR LF pair counting as one), and kept off a UTF-8 byte-order mark. A cursor two or
// three bytes into a UTF-8 character goes to its start as well, not only one a byte in.
IoResult<uint64_t> normalise(const LargeSession& session, const DocumentSnapshot& snapshot, uint64_t o);

LayoutOptions layout_of(const ViewSettings& view) {
  LayoutOptions layout;
  layout.tab_width = view.tab_width;
  layout.wrap = view.wrap_width.has_value();
  if (view.wrap_width) layout.wrap_column = *view.wrap_width;
  return layout;
}

}  // namespace

IoResult<uint64_t> normalise_cursor(const LargeSession& session, const DocumentSnapshot& snapshot, uint64_t o) {
  return normalise(session, snapshot, o);
}

namespace {

IoResult<uint64_t> normalise(const LargeSession& session, const DocumentSnapshot& snapshot, uint64_t o) {
  const CharContext ctx = char_context(session, snapshot);
  const uint64_t len = snapshot.len();
  o = std::min(o, len);
  if (o > 0 && o < len) {
    // A UTF-8 character has at most four bytes, so its lead byte is at most three back, and four
    // bytes from o on are enough to decode it. For o = 10 in a long document this reads 7 to 13
    // and at is 3.
    const uint64_t from = o >= 3 ? o - 3 : 0;
    uint8_t b[7];
    const size_t want = static_cast<size_t>(std::min<uint64_t>(len, o + 4) - from);
    auto n = read_full(ctx.source, from, std::span(b, want));
    if (!n) return std::unexpected(n.error());
    const size_t at = static_cast<size_t>(o - from);  // o's index in b
    const size_t got = static_cast<size_t>(*n);
    // at is at least 1 because o > 0, so b[at - 1] exists. A short read that misses o's own byte
    // leaves o unmoved. The pair is tested before the encoding, so it counts as one character in
    // each of them.
    if (at < got && b[at - 1] == '\r' && b[at] == '\n') {
      o -= 1;
    } else if (ctx.encoding == DocumentEncoding::Utf8 && at < got) {
      // Walks back to the nearest byte that is not a continuation byte and moves only if a valid
      // character from there reaches past o. With E2 82 AC at 10 and o = 12, j = 2 finds E2, whose
      // length 3 exceeds 2, so o becomes 10; with o = 13, j = 3 is not exceeded and o stays. Stray
      // continuation bytes in malformed text therefore remain places a cursor can rest.
      for (size_t j = 1; j <= at; ++j) {
        if ((b[at - j] & 0xC0) == 0x80) continue;
        auto c = decode_utf8_char(std::span<const uint8_t>(b + at - j, got - (at - j)), true);
        if (c && c->valid && c->length > j) o -= j;
        break;
      }
    }
  }
  // Comes after the snapping and outside its condition, so that offset 0 is also moved past the
  // mark.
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
  const LayoutOptions layout = layout_of(view);

  std::vector<std::optional<CursorResult>> out;
  out.reserve(offsets.size());
  for (size_t i = 0; i < offsets.size(); ++i) {
    auto o = normalise(session, snapshot, offsets[i]);
    if (!o) return std::unexpected(o.error());
    if (motion.kind == MotionKind::Vertical) {
      const std::optional<uint64_t> goal = i < goals.size() ? goals[i] : std::nullopt;
      // The 0 stands in for a missing goal and is ignored, because the flag before it is then
      // false.
      auto moved = move_vertically(session, snapshot, *o, motion.rows, goal.has_value(), goal.value_or(0), layout);
      if (!moved) return std::unexpected(moved.error());
      // An empty entry is still added, which keeps the results parallel to the offsets.
      if (!*moved)
        out.emplace_back();
      else
        out.push_back(CursorResult{(*moved)->position.offset, (*moved)->goal});
    } else {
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

IoResult<std::optional<MovedCursor>> move_cursor(const LargeSession& session, uint64_t offset, Motion motion,
                                                 std::optional<uint64_t> goal, const ViewSettings& view) {
  using Result = IoResult<std::optional<MovedCursor>>;
  DocumentSnapshot snapshot = read_document_snapshot(session);
  const LayoutOptions layout = layout_of(view);
  auto o = normalise(session, snapshot, offset);
  if (!o) return std::unexpected(o.error());
  if (motion.kind == MotionKind::Vertical) {
    auto moved = move_vertically(session, snapshot, *o, motion.rows, goal.has_value(), goal.value_or(0), layout);
    if (!moved) return std::unexpected(moved.error());
    if (!*moved) return Result(std::nullopt);
    return Result(MovedCursor{(*moved)->position, (*moved)->goal});
  }
  auto moved = apply_motion(session, snapshot, *o, motion);
  if (!moved) return std::unexpected(moved.error());
  if (!*moved) return Result(std::nullopt);
  // apply_motion gives only an offset, so line, column and row need this second lookup, made on
  // the same snapshot.
  auto position = visual_position(session, snapshot, **moved, layout);
  if (!position) return std::unexpected(position.error());
  if (!*position) return Result(std::nullopt);
  return Result(MovedCursor{**position, std::nullopt});
}

IoResult<std::pair<uint64_t, uint64_t>> word_at(const LargeSession& session, uint64_t offset) {
  DocumentSnapshot snapshot = read_document_snapshot(session);
  auto p = normalise(session, snapshot, offset);
  if (!p) return std::unexpected(p.error());
  const CharContext ctx = char_context(session, snapshot);
  auto after = chars_after(ctx, *p);
  if (!after) return std::unexpected(after.error());
  auto before = chars_before(ctx, *p);
  if (!before) return std::unexpected(before.error());
  const auto& fwd = after->chars;
  const auto& back = *before;
  // The character after the offset decides the class; the one before counts only at a line break
  // or the document's end. In "foo bar", offset 3 gives the blank [3, 4], while at the end of a
  // line "foo" the word is still found.
  WordClass cls;
  if (!fwd.empty() && classify_word_char(fwd.front().code_point) != WordClass::LineBreak)
    cls = classify_word_char(fwd.front().code_point);
  else if (!back.empty() && classify_word_char(back.back().code_point) != WordClass::LineBreak)
    cls = classify_word_char(back.back().code_point);
  else
    return std::pair{*p, *p};
  uint64_t start = *p;
  // i is decremented before the test, so the body sees the index just classified, and at 0 the
  // loop ends before back is indexed.
  for (size_t i = back.size(); i-- > 0 && classify_word_char(back[i].code_point) == cls;) start = back[i].offset;
  // The window before can include the byte-order mark, which has class Other and would otherwise
  // join a run of punctuation at the start of the text.
  if (ctx.encoding == DocumentEncoding::Utf8) start = std::max(start, session.first_text_offset);
  // A run that fills the window ends where decoding stopped. If the class came from the character
  // before, fwd is empty or opens with a line break, so the end is *p.
  uint64_t end = after->stop;
  for (const auto& c : fwd) {
    if (classify_word_char(c.code_point) != cls) {
      end = c.offset;
      break;
    }
  }
  return std::pair{start, end};
}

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

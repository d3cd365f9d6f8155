/*
 * Builds the reply for one screen of text, wrapped or not, from a single document snapshot.
 * render_viewport fetches the session's search query and hands over to render_viewport_with, which
 * finds the first line and walks forward line by line until enough rows are made or the lines end.
 * Per row, render_window turns bytes into text and items, assemble_row packs them into runs, and
 * find_row_matches with map_row_highlights places the search hits. Lines above kLayoutBlock are
 * read as small windows located through the session's column cache, with its lock held while a
 * line is rendered.
 */
#include "large/view/viewport_render.h"

#include <algorithm>
#include <mutex>

#include "base/utf8.h"
#include "large/view/motion.h"
#include "large/view/viewport.h"

namespace large {
namespace {

// This clamp and the next must agree with those used by row_count and offset_at_column, or the
// rows drawn would differ from the rows the cursor moves through.
uint32_t effective_tab(uint32_t t) { return t == 0 ? 1 : t; }
uint32_t effective_wrap(uint32_t w) { return w < 3 ? 2 : w; }

uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
uint64_t saturating_mul(uint64_t a, uint64_t b) {
  uint64_t r = 0;
  return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}

// C0 controls, DEL and C1 controls have width 1 in char_width, so a single U+FFFD for each keeps
// text and columns aligned. A tab is expanded to spaces instead.
bool shows_as_replacement(char32_t c) { return (c < 0x20 && c != '\t') || (c >= 0x7F && c <= 0x9F); }

// [from, to) of the source; a source that ends first is an error.
IoResult<std::vector<uint8_t>> read_span(const ByteSource& source, uint64_t from, uint64_t to) {
  std::vector<uint8_t> buf(static_cast<size_t>(to > from ? to - from : 0));
  auto n = read_full(source, from, buf);
  if (!n) return std::unexpected(n.error());
  // A short read is an error here, since a row built from partial bytes would show wrong text as
  // if it were complete.
  if (*n < buf.size()) return io_fail(IoErrorKind::UnexpectedEof, "the original is shorter");
  return buf;
}

// What the row functions share during one call. It holds references, so the snapshot must outlive
// it; encoding and tab width are taken once so that the rows of a reply agree. A null query means
// no highlights.
struct ViewContext {
  const LargeSession& session;
  const DocumentSnapshot& snapshot;
  const ByteSource& source;
  DocumentEncoding encoding;
  uint32_t tab_width;
  const CompiledQuery* query;
};

struct LineInfo {
  uint64_t line = 0;
  uint64_t start = 0;
  uint64_t content_end = 0;
  [[nodiscard]] uint64_t length() const { return content_end > start ? content_end - start : 0; }
};

struct ByteMatch {
  uint64_t start = 0;
  uint64_t end = 0;
};

// Every match of the query in the buffer, in order, the way the engine iterates them; a
// single-byte buffer is matched through its UTF-8 form and mapped back.
std::vector<ByteMatch> find_row_matches(const ViewContext& ctx, std::span<const uint8_t> buf, bool text_ends) {
  std::vector<ByteMatch> out;
  if (!ctx.query) return out;
  std::string utf8;
  OffsetMap map;
  std::span<const uint8_t> hay = buf;
  const bool single_byte = ctx.encoding != DocumentEncoding::Utf8;
  if (single_byte) {
    map = transcode_to_utf8_with_map(buf, ctx.encoding, utf8);
    hay = std::span(reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size());
  }
  size_t pos = 0;
  // A position equal to the size is still tried, as an empty match can sit at the very end.
  while (pos <= hay.size()) {
    auto m = regex_search_span(*ctx.query, hay, pos, text_ends);
    // An error from the engine ends the search like a missing match: the row keeps the hits found
    // so far and is still drawn.
    if (!m || !*m) break;
    ByteMatch bm{(*m)->start, (*m)->end};
    if (single_byte) bm = {source_offset(map, bm.start), source_offset(map, bm.end)};
    out.push_back(bm);
    // After an empty match the position moves one byte further; staying put would find the same
    // match for ever.
    pos = (*m)->end > (*m)->start ? (*m)->end : (*m)->end + 1;
  }
  return out;
}

// Translates byte ranges in the buffer into character ranges of the row's text. If the row begins
// at byte 2 of ASCII text, a match on bytes 3 to 6 gives index 1 and length 3.
std::vector<RowHighlight> map_row_highlights(const std::vector<ByteMatch>& matches, const RenderedWindow& w,
                                             uint64_t buffer_offset) {
  std::vector<RowHighlight> out;
  if (w.items.empty()) return out;
  const uint64_t first_byte = w.items.front().byte, last_byte = w.items.back().byte;
  auto index_at = [&](uint64_t byte) {
    // Items are in byte order. A position inside an item rounds up to the next one, and one past
    // the last item gives the end of the text.
    auto it = std::lower_bound(w.items.begin(), w.items.end(), byte,
                               [](const RenderedItem& item, uint64_t b) { return item.byte < b; });
    return it == w.items.end() ? w.text_chars : it->text_index;
  };
  for (const ByteMatch& m : matches) {
    if (m.end <= first_byte || m.start > last_byte) continue;
    const uint32_t a = index_at(m.start), b = index_at(m.end);
    // Empty matches, and matches whose two ends round to the same index, leave nothing to mark.
    if (a == b) continue;
    // The offset is the match's real start in the document, even when that part lies left of the
    // window.
    out.push_back({a, b - a, buffer_offset + m.start});
  }
  return out;
}

ViewportRow assemble_row(const RenderedWindow& w, const LineInfo& line, uint64_t row, uint64_t first_col,
                         uint64_t buffer_offset) {
  ViewportRow r;
  r.line = line.line;
  r.row = row;
  r.start = line.start;
  r.byte_len = line.length();
  r.first_col = first_col;
  r.text = w.text;
  r.wide = w.wide;
  r.start_col = w.start_col;
  // With nothing shown, as when scrolled past a short line, the row points at the end of the
  // content.
  r.text_start = w.items.empty() ? line.content_end : buffer_offset + w.items.front().byte;
  for (size_t i = 0; i < w.items.size(); ++i) {
    const RenderedItem& it = w.items[i];
    const uint64_t next_byte = i + 1 < w.items.size() ? w.items[i + 1].byte : w.end_byte;
    const uint32_t next_index = i + 1 < w.items.size() ? w.items[i + 1].text_index : w.text_chars;
    const auto bytes = static_cast<uint32_t>(next_byte - it.byte);
    const uint32_t chars = next_index - it.text_index;
    // Runs hold count, bytes, characters and width. Neighbours that agree in the last three share
    // a run: "ab" followed by a two-byte é gives {2,1,1,1} and {1,2,1,1}. A tab cut by the window
    // keeps its full width but has fewer characters.
    if (!r.runs.empty() && r.runs.back()[1] == bytes && r.runs.back()[2] == chars && r.runs.back()[3] == it.width)
      ++r.runs.back()[0];
    else
      r.runs.push_back({1, bytes, chars, it.width});
  }
  return r;
}

struct Located {
  uint64_t position = 0;  // bytes from the line start
  uint64_t column = 0;
};

// The character that covers `column` (or the line's end when the line is narrower), found
// from the entry's samples, scanning and sampling further as needed.
IoResult<Located> locate_cache_column(LineColumnEntry& e, const ByteSource& source, uint64_t column) {
  auto at = locate_column(e, source, column);
  if (!at) return std::unexpected(at.error());
  return Located{at->position, at->column};
}

// Whether a visible character of the line starts at `column` or later (row 0 always exists).
IoResult<bool> locate_cache_row(LineColumnEntry& e, const ByteSource& source, uint64_t column) {
  if (column == 0) return true;
  auto reached = [&] { return e.has_visible && e.last_visible >= column; };
  while (!reached() && e.scanned < e.length) {
    auto progressed = advance_line_column_entry(e, source);
    if (!progressed) return std::unexpected(progressed.error());
    if (!*progressed) break;
  }
  return reached();
}

// The full width is known only once the scan has covered the line; until then a long line reports
// none.
std::optional<uint64_t> entry_width(const LineColumnEntry& e) {
  if (e.scanned >= e.length) return e.column;
  return std::nullopt;
}

// The window of a long line from the character covering `column`: at most 4 × columns + 8
// bytes, never past the line's end.
struct LongWindow {
  std::vector<uint8_t> bytes;
  uint64_t offset = 0;  // document offset of bytes[0]
  uint64_t column = 0;  // where bytes[0]'s character starts
  bool at_line_end = false;
};
IoResult<LongWindow> read_long_window(const ViewContext& ctx, LineColumnEntry& e, const LineInfo& line,
                                      uint64_t column, uint64_t cols) {
  auto at = locate_cache_column(e, ctx.source, column);
  if (!at) return std::unexpected(at.error());
  // UTF-8 needs up to 4 bytes per character, so 80 columns ask for 328 bytes however long the line
  // is. The subtraction cannot underflow, because the located position is within the line.
  const uint64_t want = std::min(saturating_add(saturating_mul(cols, 4), 8), line.length() - at->position);
  auto bytes = read_span(ctx.source, line.start + at->position, line.start + at->position + want);
  if (!bytes) return std::unexpected(bytes.error());
  return LongWindow{std::move(*bytes), line.start + at->position, at->column, at->position + want >= line.length()};
}

IoResult<ViewportRow> render_unwrapped_row(const ViewContext& ctx, const LineInfo& line, const ViewportReq& req) {
  const RenderWindow window{req.first_col, req.cols, ctx.tab_width, ctx.encoding, false};
  if (line.length() <= kLayoutBlock) {
    auto bytes = read_span(ctx.source, line.start, line.content_end);
    if (!bytes) return std::unexpected(bytes.error());
    // The window does not stop at its right edge, so end_col is the width of the whole line and
    // serves below for width and more_right.
    RenderedWindow w = render_window(*bytes, 0, 0, true, window);
    ViewportRow row = assemble_row(w, line, 0, req.first_col, line.start);
    row.highlights = map_row_highlights(find_row_matches(ctx, *bytes, true), w, line.start);
    row.width = w.end_col;
    // An empty line has nothing hidden on the left, however far the view is scrolled.
    row.more_left = req.first_col > 0 && w.end_col > 0;
    row.more_right = saturating_add(req.first_col, req.cols) < w.end_col;
    return row;
  }
  // Held until the row is done, because `e` lives in the shared cache. column_of_offset and
  // row_count take this lock themselves, so they must not be called from here on.
  std::lock_guard lock(ctx.session.line_cache_lock);
  LineColumnEntry& e = line_column_entry(ctx.session.line_cache, Line(line.line), line.start, line.length(),
                                         ctx.tab_width, ctx.encoding);
  auto win = read_long_window(ctx, e, line, req.first_col, req.cols);
  if (!win) return std::unexpected(win.error());
  RenderedWindow w = render_window(win->bytes, 0, win->column, win->at_line_end, window);
  ViewportRow row = assemble_row(w, line, 0, req.first_col, win->offset);
  // The query sees only the window's bytes, and the last argument tells it whether their end is
  // also the line's end.
  row.highlights = map_row_highlights(find_row_matches(ctx, win->bytes, win->at_line_end), w, win->offset);
  row.width = entry_width(e);
  row.more_left = req.first_col > 0;
  // Unless the window reaches the line's end and its text fits in the view, there is more to the
  // right.
  row.more_right = !(saturating_add(req.first_col, req.cols) >= w.end_col && win->at_line_end);
  return row;
}

// Rows from `first_row` of the line, at most `wanted`.
IoResult<std::vector<ViewportRow>> render_wrapped_rows(const ViewContext& ctx, const LineInfo& line,
                                                       uint64_t first_row, uint64_t wanted, uint32_t wrap) {
  std::vector<ViewportRow> out;
  auto window_of = [&](uint64_t k) {
    return RenderWindow{saturating_mul(k, wrap), wrap, ctx.tab_width, ctx.encoding, true};
  };
  if (line.length() <= kLayoutBlock) {
    auto bytes = read_span(ctx.source, line.start, line.content_end);
    if (!bytes) return std::unexpected(bytes.error());
    const RowStarts rs = row_starts(*bytes, ctx.tab_width, wrap, ctx.encoding);
    // The same count as in row_count, so rows that hold only the tail of a wide tab are not drawn.
    const uint64_t rows = std::min<uint64_t>(rs.starts.size(), rs.last_visible / wrap + 1);
    // Searched once over the whole line, so a match that crosses a row boundary is marked on both
    // rows.
    const std::vector<ByteMatch> matches = find_row_matches(ctx, *bytes, true);
    for (uint64_t k = first_row; k < rows && out.size() < wanted; ++k) {
      const RowStart& s = rs.starts[static_cast<size_t>(k)];
      // Starts at the row's recorded position and column, which spares a walk from the beginning
      // of the line for each row.
      RenderedWindow w = render_window(*bytes, static_cast<size_t>(s.position), s.column, true, window_of(k));
      ViewportRow row = assemble_row(w, line, k, saturating_mul(k, wrap), line.start);
      row.highlights = map_row_highlights(matches, w, line.start);
      row.width = rs.width;
      row.more_left = k > 0;
      row.more_right = k + 1 < rows;
      out.push_back(std::move(row));
    }
    return out;
  }
  std::lock_guard lock(ctx.session.line_cache_lock);
  LineColumnEntry& e = line_column_entry(ctx.session.line_cache, Line(line.line), line.start, line.length(),
                                         ctx.tab_width, ctx.encoding);
  // The number of rows is not known in advance for a long line, so each is checked for existence
  // before it is drawn.
  for (uint64_t k = first_row; out.size() < wanted; ++k) {
    auto exists = locate_cache_row(e, ctx.source, saturating_mul(k, wrap));
    if (!exists) return std::unexpected(exists.error());
    if (!*exists) break;
    auto win = read_long_window(ctx, e, line, saturating_mul(k, wrap), wrap);
    if (!win) return std::unexpected(win.error());
    RenderedWindow w = render_window(win->bytes, 0, win->column, win->at_line_end, window_of(k));
    ViewportRow row = assemble_row(w, line, k, saturating_mul(k, wrap), win->offset);
    row.highlights = map_row_highlights(find_row_matches(ctx, win->bytes, win->at_line_end), w, win->offset);
    auto next = locate_cache_row(e, ctx.source, saturating_mul(k + 1, wrap));
    if (!next) return std::unexpected(next.error());
    // Read after the check for the next row, since that check may finish the scan and make the
    // width known.
    row.width = entry_width(e);
    row.more_left = k > 0;
    row.more_right = *next;
    out.push_back(std::move(row));
  }
  return out;
}

IoResult<LineSpan> span_at(const DocumentSnapshot& snapshot, uint64_t line, uint64_t start) {
  return line_span(snapshot, Line(line), start);
}

}  // namespace

// Walks from byte `from`, whose character starts at `column`, and shows what overlaps the columns
// [first, first + count). Item positions are relative to `bytes`, so callers add the document
// offset of its first byte.
RenderedWindow render_window(std::span<const uint8_t> bytes, size_t from, uint64_t column, bool at_line_end,
                             const RenderWindow& window) {
  RenderedWindow r;
  const uint64_t first = window.first;
  const uint64_t end = saturating_add(window.first, window.count);
  uint64_t x = column;
  size_t i = from;
  bool previous_shown = false;
  bool any_shown = false;
  auto show = [&](char32_t c, uint32_t w, uint32_t length) {
    r.items.push_back({i, r.text_chars, w});
    // Column of the first shown character, which may lie left of the window when a tab or wide
    // character is cut by its edge.
    if (!any_shown) r.start_col = x;
    any_shown = true;
    if (c == '\t') {
      // Only the part of the tab inside the window becomes spaces: a tab over columns 0 to 3 in a
      // window from column 2 gives 4 - 2 = 2.
      const uint64_t spaces = std::min(x + w, end) - std::max(x, first);
      r.text.append(static_cast<size_t>(spaces), ' ');
      r.text_chars += static_cast<uint32_t>(spaces);
    } else if (w == 2 && (x < first || (!window.stop_at_end && x + w > end))) {
      // Half of a wide character cannot be drawn, so a space fills its visible column. Wrapped
      // rows differ at the right edge: at width 80 a wide character at column 79 is drawn whole on
      // row 0, and row 1 begins with a space for its second column.
      r.text.push_back(' ');
      r.text_chars += 1;
    } else {
      if (w == 2) r.wide.push_back(r.text_chars);
      base::append_utf8(r.text, shows_as_replacement(c) ? 0xFFFD : c);
      r.text_chars += 1;
    }
    r.end_byte = i + length;
  };
  const bool utf8 = window.encoding == DocumentEncoding::Utf8;
  while (i < bytes.size()) {
    char32_t c;
    uint32_t length;
    if (utf8 && bytes[i] >= 0x20 && bytes[i] <= 0x7E) {
      // Printable ASCII, one column each: past the window's end a run is only counted.
      if (x >= end && !window.stop_at_end) {
        size_t j = i;
        while (j < bytes.size() && bytes[j] >= 0x20 && bytes[j] <= 0x7E) ++j;
        // The skipped run still adds its columns, because the unwrapped view needs the width of
        // the whole line.
        x += j - i;
        i = j;
        // Marks that follow the skipped text must not attach to the last character shown.
        previous_shown = false;
        continue;
      }
      c = bytes[i];
      length = 1;
    } else if (utf8) {
      auto d = decode_utf8_char(bytes.subspan(i), at_line_end);
      if (!d) break;  // cut off by the end of a window that is not the line's end
      c = d->code_point;
      length = d->length;
    } else {
      c = single_byte_to_char(window.encoding, bytes[i]);
      length = 1;
    }
    const uint32_t w = length == 1 && c >= 0x20 && c <= 0x7E ? 1 : char_width(c, x, window.tab_width);
    if (w > 0) {
      // Only a visible character ends a wrapped row, so combining marks after the row's last
      // character are still added to it.
      if (window.stop_at_end && x >= end) break;
      // True when the character's columns overlap the window, even in part.
      previous_shown = x < end && x + w > first;
      if (previous_shown) show(c, w, length);
    } else if (previous_shown) {
      show(c, 0, length);  // a combining mark stays with the character before it
    }
    x += w;
    i += length;
  }
  r.end_col = x;
  if (!any_shown) r.start_col = x;
  return r;
}

IoResult<ViewportReply> render_viewport(const LargeSession& session, const ViewportReq& req) {
  std::shared_ptr<const CompiledQuery> query;
  std::shared_ptr<SearchHandle> search;
  {
    // Copies the pointer under the lock and releases it at once. The shared ownership keeps the
    // search alive if the session replaces it during rendering.
    std::lock_guard lock(session.search_lock);
    search = session.search;
  }
  if (search) {
    query = search->compiled;
    if (!query) {
      auto compiled = compile_search_query(search->query, kRegexOverlap);
      // A query that does not compile leaves the pointer null, and the text is drawn without
      // highlights instead of failing the request.
      if (compiled) query = std::make_shared<const CompiledQuery>(std::move(*compiled));
    }
  }
  return render_viewport_with(session, req, query.get());
}

IoResult<ViewportReply> render_viewport_with(const LargeSession& session, const ViewportReq& req,
                                             const CompiledQuery* query) {
  DocumentSnapshot snapshot = read_document_snapshot(session);
  // The context's source comes from the local snapshot, which therefore has to be declared first
  // and live to the end of the call.
  const ViewContext ctx{session, snapshot, snapshot.source(), session.current_encoding(),
                        effective_tab(req.tab_width), query};
  ViewportReply reply;
  // Moves the reply out, so it must be the last step, after lines and top are set.
  auto finish = [&]() -> IoResult<ViewportReply> {
    reply.status = index_status_of(session, snapshot);
    return std::move(reply);
  };

  if (!req.wrap) {
    const uint64_t before = std::min<uint64_t>(req.before, req.first_line);
    const uint64_t max_rows = uint64_t{req.rows} + before;
    uint64_t line = req.first_line - before;
    auto start = line_start_of(snapshot, Line(line));
    if (!start) return std::unexpected(start.error());
    // With no start known for the line, the reply carries the index status and no lines.
    if (!*start) return finish();
    uint64_t at = **start;
    while (reply.lines.size() < max_rows) {
      auto span = span_at(snapshot, line, at);
      if (!span) return std::unexpected(span.error());
      auto row = render_unwrapped_row(ctx, LineInfo{line, at, span->content_end}, req);
      if (!row) return std::unexpected(row.error());
      reply.lines.push_back(std::move(*row));
      if (!span->has_next) break;
      ++line;
      // The next start comes from the span just found, so later lines need no lookup by number.
      at = span->next_start;
    }
    reply.top = std::min<uint64_t>(before, reply.lines.size());
    return finish();
  }

  const uint32_t wrap = effective_wrap(*req.wrap);
  const RowLayout layout{wrap, ctx.tab_width};
  auto target = move_rows(session, snapshot, layout, Line(req.first_line), req.first_row, req.skip_rows);
  if (!target) return std::unexpected(target.error());
  if (!*target) return finish();
  {
    // A row beyond the line's last stands for its last.
    auto span = span_at(snapshot, (*target)->line.value, (*target)->line_start);
    if (!span) return std::unexpected(span.error());
    // The cap of row + 1 is enough to tell whether the row exists. For row 9 of a three-row line
    // the cap is 10, the count 3 and the row becomes 2. The count is at least 1, so subtracting 1
    // does not underflow.
    auto count = row_count(session, snapshot, *span, ctx.tab_width, wrap, saturating_add((*target)->row, 1));
    if (!count) return std::unexpected(count.error());
    (*target)->row = std::min((*target)->row, *count - 1);
  }
  RowTarget from = **target;
  if (req.before > 0) {
    auto up = move_rows(session, snapshot, layout, from.line, from.row, -static_cast<int64_t>(req.before));
    if (!up) return std::unexpected(up.error());
    // If there is no position above, drawing starts at the target itself.
    if (*up) from = **up;
  }
  // Summed in 64 bits so that large requests do not wrap.
  const uint64_t max_rows = uint64_t{req.rows} + req.before;
  uint64_t line = from.line.value;
  uint64_t at = from.line_start;
  uint64_t first_row = from.row;
  while (reply.lines.size() < max_rows) {
    auto span = span_at(snapshot, line, at);
    if (!span) return std::unexpected(span.error());
    auto rows = render_wrapped_rows(ctx, LineInfo{line, at, span->content_end}, first_row,
                                    max_rows - reply.lines.size(), wrap);
    if (!rows) return std::unexpected(rows.error());
    for (auto& r : *rows) reply.lines.push_back(std::move(r));
    if (!span->has_next) break;
    ++line;
    at = span->next_start;
    // Only the first line can begin partway through its rows.
    first_row = 0;
  }
  reply.top = 0;
  // Looks the target up by line and row instead of assuming it sits `before` rows down, so top is
  // right even when fewer rows come before it.
  for (size_t i = 0; i < reply.lines.size(); ++i) {
    if (reply.lines[i].line == (*target)->line.value && reply.lines[i].row == (*target)->row) {
      reply.top = i;
      break;
    }
  }
  reply.top = std::min<uint64_t>(reply.top, reply.lines.size());
  return finish();
}

}  // namespace large

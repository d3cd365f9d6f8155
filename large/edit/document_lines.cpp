/*
 * Both functions work on one snapshot taken at entry, so edited and unedited documents go through
 * the same calls. The line-ending probe reads raw bytes in chunks and stops at the first newline;
 * the range walk finds the line holding the start and then steps from line end to line end. A
 * failed read is answered as an error, an unanswerable line lookup as an empty optional.
 */
#include "large/edit/document_lines.h"

#include <cstring>

#include "large/view/viewport.h"

namespace large {

IoResult<bool> detect_document_line_ending(const LargeSession& s) {
  auto snap = read_document_snapshot(s);
  const ByteSource& src = snap.source();
  const uint64_t limit = std::min(src.len(), kLineEndingProbe);
  std::vector<uint8_t> buf(65'536);
  for (uint64_t pos = 0; pos < limit;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), limit - pos));
    auto n = src.read_at(pos, std::span(buf.data(), want));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    if (const void* hit = std::memchr(buf.data(), '\n', static_cast<size_t>(*n))) {
      const size_t i = static_cast<size_t>(static_cast<const uint8_t*>(hit) - buf.data());
      if (i > 0) return buf[i - 1] == '\r';
      if (pos == 0) return false;
      uint8_t before = 0;
      // The newline opens this chunk, so the byte before it came with the previous read and has
      // been overwritten in the buffer.
      auto b = read_full(src, pos - 1, std::span(&before, 1));
      if (!b) return std::unexpected(b.error());
      return *b == 1 && before == '\r';
    }
    pos += *n;
  }
  return false;
}

IoResult<std::optional<std::vector<std::pair<uint64_t, uint64_t>>>> lines_in_range(const LargeSession& s,
                                                                                  uint64_t start, uint64_t end) {
  using Pairs = std::vector<std::pair<uint64_t, uint64_t>>;
  auto snap = read_document_snapshot(s);
  start = std::max(start, first_text_offset(s));
  auto line = line_of_offset(snap, start);
  if (!line) return std::unexpected(line.error());
  if (!*line) return std::optional<Pairs>{};
  auto ls = line_start_of(snap, **line);
  if (!ls) return std::unexpected(ls.error());
  if (!*ls) return std::optional<Pairs>{};
  Pairs out;
  Line n = **line;
  uint64_t line_start = **ls;
  for (;;) {
    auto le = line_end_of(snap, n, line_start);
    if (!le) return std::unexpected(le.error());
    const uint64_t first = std::max(line_start, start);
    // For "abc\ndefgh\nxyz" and [5, 12) this gives (5, 9) and (10, 12). The outer max yields an
    // empty pair, not an inverted one, when the start lies inside a line break.
    out.emplace_back(first, std::max(std::min(le->content_end, end), first));
    if (!le->has_next || le->end + 1 >= end || out.size() >= kMaxRangeLines) break;
    line_start = le->end + 1;
    n = Line(n.value + 1);
  }
  return std::optional<Pairs>(std::move(out));
}

}  // namespace large

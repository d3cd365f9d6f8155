/*
 * Walks a byte range window by window and reports a compiled query's matches as absolute source
 * offsets. One routine reads a window with its margins, converts it to UTF-8 where needed and
 * hands each match to a callback that decides whether to go on. The searches differ in that
 * callback and in the direction of the windows. They overwrite the buffers in the caller's
 * RangeFind, so one RangeFind must not serve two searches at once.
 */
#include "large/search/range_find.h"

#include <algorithm>
#include <limits>

namespace large {
namespace {

// Near the top of the range a plain sum would wrap to a small number and put a window's end before
// its start.
uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

uint32_t capped_length(uint64_t n) {
  return static_cast<uint32_t>(std::min<uint64_t>(n, std::numeric_limits<uint32_t>::max()));
}

// Visits, in order, the matches that start inside the window [p, e) at or after `from`,
// reading it with the look-behind before and the overlap after. `visit` answers false to
// stop. Answers false when the find was cancelled before the read.
template <typename Visit>
IoResult<bool> scan_window(RangeFind& f, uint64_t p, uint64_t e, Visit&& visit, uint64_t from = 0) {
  if (f.cancel && f.cancel->load(std::memory_order_relaxed)) return false;
  const uint64_t len = f.source.len();
  const uint64_t rs = p >= kFindLookBehind ? p - kFindLookBehind : 0;
  const uint64_t re = std::min(len, saturating_add(e, f.query.overlap));
  // The window lies wholly past the source's end: nothing to match, which is not the same answer
  // as cancelled.
  if (rs >= re) return true;
  f.scratch.resize(static_cast<size_t>(re - rs));
  // A read may return fewer bytes than asked for, so it repeats until the buffer is full; zero
  // bytes before that is an error, as the rest could still hold the previous window's bytes.
  for (uint64_t done = 0; done < f.scratch.size();) {
    auto n = f.source.read_at(rs + done, std::span(f.scratch).subspan(static_cast<size_t>(done)));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return io_fail(IoErrorKind::UnexpectedEof, "the original is shorter");
    done += *n;
  }
  const bool text_ends = re == len;
  std::span<const uint8_t> hay(f.scratch);
  uint64_t start = std::max(p, from) - rs, limit = e - rs;
  OffsetMap map;
  const bool single_byte = f.encoding != DocumentEncoding::Utf8;
  if (single_byte) {
    // One source byte can become several in UTF-8, so the bounds are moved into the converted text
    // here and each match is mapped back before it is reported.
    map = transcode_to_utf8_with_map(hay, f.encoding, f.converted);
    hay = std::span(reinterpret_cast<const uint8_t*>(f.converted.data()), f.converted.size());
    start = utf8_offset(map, start);
    limit = utf8_offset(map, limit);
  }
  auto matcher = f.query.lease();
  size_t pos = static_cast<size_t>(start);
  while (pos <= hay.size()) {
    auto m = matcher->find(hay, pos, text_ends);
    if (!m) return io_fail(IoErrorKind::Other, m.error());
    if (!*m || (*m)->start >= limit) break;
    uint64_t ms = (*m)->start, me = (*m)->end;
    if (single_byte) {
      ms = source_offset(map, ms);
      me = source_offset(map, me);
    }
    if (!visit(FindMatch{rs + ms, capped_length(me - ms)})) break;
    // An empty match moves on by one byte, or the same match would be found forever.
    pos = (*m)->end > (*m)->start ? (*m)->end : (*m)->end + 1;
  }
  return true;
}

}  // namespace

IoResult<std::optional<FindMatch>> find_first_in_range(RangeFind& f, uint64_t from, uint64_t to) {
  const uint64_t window = std::max<uint64_t>(f.window, 1);
  for (uint64_t p = from; p < to;) {
    const uint64_t e = std::min(saturating_add(p, window), to);
    std::optional<FindMatch> found;
    auto r = scan_window(f, p, e, [&](const FindMatch& m) {
      found = m;
      return false;
    });
    if (!r) return std::unexpected(r.error());
    if (!*r) return std::optional<FindMatch>{};
    if (found) return found;
    p = e;
  }
  return std::optional<FindMatch>{};
}

IoResult<std::optional<FindMatch>> find_last_in_range(RangeFind& f, uint64_t from, uint64_t to) {
  const uint64_t window = std::max<uint64_t>(f.window, 1);
  for (uint64_t h = to; h > from;) {
    // Windows step back but each is scanned forwards, its last match winning: with a window of
    // 100, [50, 320) is taken as [220, 320), [120, 220), [50, 120).
    const uint64_t d = std::max(from, h > window ? h - window : 0);
    std::optional<FindMatch> last;
    auto r = scan_window(f, d, h, [&](const FindMatch& m) {
      last = m;
      return true;
    });
    if (!r) return std::unexpected(r.error());
    if (!*r) return std::optional<FindMatch>{};
    if (last) return last;
    h = d;
  }
  return std::optional<FindMatch>{};
}

IoResult<std::vector<FindMatch>> find_all_in_range(RangeFind& f, uint64_t from, uint64_t to, uint64_t limit) {
  std::vector<FindMatch> found;
  const uint64_t window = std::max<uint64_t>(f.window, 1);
  // A match may run past its window: the next window's matches start after its end.
  uint64_t resume = from;
  for (uint64_t p = from; p < to && found.size() < limit;) {
    const uint64_t e = std::min(saturating_add(p, window), to);
    auto r = scan_window(
        f, p, e,
        [&](const FindMatch& m) {
          found.push_back(m);
          // A match at 4,194,300 of length 10 sets this to 4,194,310, so the window from 4,194,304
          // skips its first 6 bytes.
          resume = std::max(resume, saturating_add(m.offset, std::max<uint64_t>(m.length, 1)));
          return found.size() < limit;
        },
        resume);
    if (!r) return std::unexpected(r.error());
    if (!*r) break;
    p = e;
  }
  return found;
}

}  // namespace large

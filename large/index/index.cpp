#include "large/index/index.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>

#include <fmt/format.h>

#include "base/newlines.h"

namespace large {
namespace {

[[noreturn]] void programming_error(const char* text) {
  std::fprintf(stderr, "%s\n", text);
  std::abort();
}


}  // namespace

LineIndex::LineIndex(IndexConfig cfg, uint64_t size) : config(cfg), total(size), complete(size == 0) {
  if (!(config.lines_per_checkpoint > 0 && config.bytes_per_checkpoint > 0))
    programming_error("assertion failed: config.lines_per_checkpoint > 0 && config.bytes_per_checkpoint > 0");
  if (!(config.scan_block_bytes > 0 && config.lookup_block_bytes > 0))
    programming_error("assertion failed: config.scan_block_bytes > 0 && config.lookup_block_bytes > 0");
  checkpoints.push_back({0, 0});
}

namespace {

constexpr size_t kExactChunk = 64;

// Every newline of `bytes` (at file offset `at`, at most a chunk long) into `st`.
void scan_exact(std::span<const uint8_t> bytes, uint64_t at, base::LineScanState& st, const base::LineScanLimits& lim,
                std::vector<Checkpoint>& checkpoints, std::vector<LongLine>& long_lines) {
  uint32_t found[kExactChunk];
  const size_t count = base::find_newlines(bytes, found);
  for (size_t i = 0; i < count; ++i) {
    const uint64_t d = at + found[i];
    const uint64_t len = d - st.last_line_start;
    st.longest = std::max(st.longest, len);
    if (len > lim.long_line_bytes) long_lines.push_back({st.lines, st.last_line_start, d});
    ++st.lines;
    st.last_line_start = d + 1;
    if (st.lines >= st.due_line || st.last_line_start >= st.due_offset) {
      checkpoints.push_back({st.lines, st.last_line_start});
      st.due_line = st.lines + lim.lines_per_checkpoint;
      st.due_offset = st.last_line_start + lim.bytes_per_checkpoint;
    }
  }
}

// Every line of `bytes` (at file offset `at`) into `st`: the vector kernel where there is
// one, newline by newline for what it leaves.
void scan_lines(std::span<const uint8_t> bytes, uint64_t at, base::LineScanState& st, const base::LineScanLimits& lim,
                std::vector<Checkpoint>& checkpoints, std::vector<LongLine>& long_lines) {
  base::LineMark cps[base::kLineScanRoom];
  base::LongLineMark lls[base::kLineScanRoom];
  size_t pos = 0;
  while (bytes.size() - pos >= 64) {
    base::LineScanMarks marks{cps, base::kLineScanRoom, 0, lls, base::kLineScanRoom, 0};
    const size_t n = base::scan_lines_fast(bytes.subspan(pos), at + pos, st, lim, marks);
    for (size_t i = 0; i < marks.long_lines_used; ++i) long_lines.push_back({lls[i].line, lls[i].start, lls[i].end});
    for (size_t i = 0; i < marks.checkpoints_used; ++i) checkpoints.push_back({cps[i].line, cps[i].offset});
    if (n == 0) break;  // no vector kernel here
    pos += n;
  }
  for (; pos < bytes.size(); pos += kExactChunk)
    scan_exact(bytes.subspan(pos, std::min<size_t>(kExactChunk, bytes.size() - pos)), at + pos, st, lim, checkpoints,
               long_lines);
}

}  // namespace

void LineIndex::scan_block_lines(std::span<const uint8_t> block) {
  if (checkpoints.empty()) programming_error("checkpoint of line 0 always exists");
  const base::LineScanLimits lim{config.long_line_bytes, config.lines_per_checkpoint, config.bytes_per_checkpoint};
  base::LineScanState st{lines, last_line_start, longest, checkpoints.back().line + config.lines_per_checkpoint,
                         checkpoints.back().offset + config.bytes_per_checkpoint};
  scan_lines(block, scanned, st, lim, checkpoints, long_lines);
  lines = st.lines;
  last_line_start = st.last_line_start;
  longest = st.longest;
  scanned += block.size();
}

namespace {
constexpr uint64_t kNeverDue = uint64_t{1} << 62;
// Parts whose first 4 KiB hold lines shorter than 16 bytes on average take the marks in a
// second pass.
constexpr size_t kDenseSample = 4096;
constexpr uint64_t kDenseLineBytes = 16;
}  // namespace

void PieceLines::reset(uint64_t piece_offset) {
  offset = piece_offset;
  size = newlines = first = last_line_start = longest = mark_due_line_ = mark_due_offset_ = 0;
  long_lines.clear();
  samples.clear();
}

void PieceLines::add(std::span<const uint8_t> bytes, const IndexConfig& config) {
  if (bytes.empty()) return;
  const uint64_t at = offset + size;
  size += bytes.size();
  size_t from = 0;
  if (newlines == 0) {
    // The line the first newline ends began before the piece: the index measures it.
    const auto* hit = static_cast<const uint8_t*>(std::memchr(bytes.data(), '\n', bytes.size()));
    if (!hit) return;
    from = static_cast<size_t>(hit - bytes.data()) + 1;
    first = at + from - 1;
    newlines = 1;
    last_line_start = first + 1;
    mark_due_line_ = newlines + base::kMarkEveryLines;
    mark_due_offset_ = last_line_start + base::kMarkEveryBytes;
  }
  const auto rest = bytes.subspan(from);
  // Where lines are short, a mark falls due every few chunks and the kernel would take those
  // chunks newline by newline: the marks then come from a second pass over bytes that are
  // still in this processor's cache. Elsewhere the marks are the kernel's checkpoints at the
  // marks' spacing, one pass (the second pass cost as much as the first).
  const auto sample = rest.first(std::min<size_t>(rest.size(), kDenseSample));
  const bool dense = base::count_newlines(sample) * kDenseLineBytes > sample.size();
  const base::LineScanLimits lim{config.long_line_bytes, dense ? kNeverDue : base::kMarkEveryLines,
                                 dense ? kNeverDue : base::kMarkEveryBytes};
  base::LineScanState st{newlines, last_line_start, longest, dense ? kNeverDue : mark_due_line_,
                         dense ? kNeverDue : mark_due_offset_};
  marks_.clear();
  scan_lines(rest, at + from, st, lim, marks_, long_lines);
  if (dense) {
    if (scratch_.size() < rest.size() / 64 + 1) scratch_.resize(rest.size() / 64 + 1);
    const uint64_t last_mark = samples.empty() ? first + 1 : samples.back().offset;
    base::NewlineMarkState marks{newlines, last_mark};
    const size_t used = base::mark_newlines(rest, at + from, marks, scratch_.data());
    samples.insert(samples.end(), scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(used));
    // The next part may take its marks from the kernel: due from the last one.
    const uint64_t mark_line = samples.empty() ? 1 : samples.back().line;
    mark_due_line_ = mark_line + base::kMarkEveryLines;
    mark_due_offset_ = marks.last_mark + base::kMarkEveryBytes;
  } else {
    for (const auto& m : marks_) samples.push_back({m.line, m.offset});
    mark_due_line_ = st.due_line;
    mark_due_offset_ = st.due_offset;
  }
  newlines = st.lines;
  last_line_start = st.last_line_start;
  longest = st.longest;
}

void LineIndex::add_piece_lines(const PieceLines& piece, std::span<const uint8_t> block) {
  if (checkpoints.empty()) programming_error("checkpoint of line 0 always exists");
  if (piece.offset != scanned || piece.size != block.size()) programming_error("piece lines of other bytes");
  const uint64_t base_line = lines;
  const uint64_t count = piece.newlines;
  if (count > 0) {
    // Where newline j of the piece is: from the last marked line start at or before it,
    // counted on in the block. The newlines asked for only grow, so the search for a mark
    // starts where the last one ended.
    auto from = piece.samples.begin();
    auto newline_at = [&](uint64_t j) {
      uint64_t line = 1, start = piece.first + 1;
      from = std::partition_point(from, piece.samples.end(), [j](const base::LineMark& c) { return c.line <= j + 1; });
      if (from != piece.samples.begin()) line = std::prev(from)->line, start = std::prev(from)->offset;
      if (line == j + 1) return start - 1;
      const auto hit =
          base::find_nth_newline_near(block.subspan(static_cast<size_t>(start - piece.offset)), j + 1 - line);
      return start + hit.index;
    };
    // The first newline at or past offset x (one exists): its number in the piece and offset.
    auto first_newline_from = [&](uint64_t x) -> std::pair<uint64_t, uint64_t> {
      if (piece.first >= x) return {0, piece.first};
      uint64_t line = 1, start = piece.first + 1;
      auto s = std::partition_point(piece.samples.begin(), piece.samples.end(),
                                    [x](const base::LineMark& c) { return c.offset <= x; });
      if (s != piece.samples.begin()) line = std::prev(s)->line, start = std::prev(s)->offset;
      const auto skipped = base::count_newlines(
          block.subspan(static_cast<size_t>(start - piece.offset), static_cast<size_t>(x - start)));
      const auto hit = base::find_nth_newline(block.subspan(static_cast<size_t>(x - piece.offset)), 1);
      return {line + skipped, x + hit.index};
    };
    // The line the first newline ends, then the lines inside the piece.
    const uint64_t first_len = piece.first - last_line_start;
    longest = std::max({longest, first_len, piece.longest});
    if (first_len > config.long_line_bytes) long_lines.push_back({base_line, last_line_start, piece.first});
    for (const auto& l : piece.long_lines) long_lines.push_back({base_line + l.line, l.start, l.end});
    // Checkpoints as a pass newline by newline would place them: after the first newline
    // whose line count reaches the due line, or whose next line starts at the due offset.
    const uint64_t last_newline = piece.last_line_start - 1;
    // The bytes after the marks that the walks start from were read on another processor:
    // asked for all at once (where checkpoints every so many lines would fall), they arrive
    // side by side instead of one miss after the other.
    {
      auto mark = piece.samples.begin();
      const uint64_t due = checkpoints.back().line + config.lines_per_checkpoint;
      for (uint64_t j = due > base_line + 1 ? due - base_line - 1 : 0; j < count; j += config.lines_per_checkpoint) {
        mark = std::partition_point(mark, piece.samples.end(), [j](const base::LineMark& c) { return c.line <= j + 1; });
        const uint64_t start = mark != piece.samples.begin() ? std::prev(mark)->offset : piece.first + 1;
        for (uint64_t at = start - piece.offset; at < block.size() && at < start - piece.offset + 256; at += 64)
          __builtin_prefetch(block.data() + at);
      }
    }
    for (;;) {
      const Checkpoint& prev = checkpoints.back();
      const uint64_t due_line = prev.line + config.lines_per_checkpoint;
      const uint64_t due_offset = prev.offset + config.bytes_per_checkpoint;
      const uint64_t by_line = due_line > base_line + 1 ? due_line - base_line - 1 : 0;
      uint64_t j = 0, d = 0;
      if (by_line < count && (d = newline_at(by_line)) + 1 < due_offset) {
        j = by_line;
      } else if (last_newline + 1 >= due_offset) {
        std::tie(j, d) = first_newline_from(due_offset - 1);
      } else {
        break;
      }
      checkpoints.push_back({base_line + j + 1, d + 1});
    }
    lines = base_line + count;
    last_line_start = piece.last_line_start;
  }
  scanned += block.size();
}

void LineIndex::finish() {
  if (complete) return;
  const uint64_t len = scanned - last_line_start;
  longest = std::max(longest, len);
  if (len > config.long_line_bytes) long_lines.push_back({lines, last_line_start, scanned});
  complete = true;
  release_spare_capacity();
}

void LineIndex::release_spare_capacity() {
  checkpoints.shrink_to_fit();
  long_lines.shrink_to_fit();
}

std::shared_ptr<const LineIndex> LineIndex::rebuilt() const {
  if (!cache_origin) return nullptr;
  std::lock_guard lock(cache_origin->mutex);
  return cache_origin->rebuilt;
}

IoResult<std::shared_ptr<const LineIndex>> LineIndex::verify_newlines(const ByteSource& source,
                                                                      std::initializer_list<uint64_t> at) const {
  if (!cache_origin) return nullptr;
  bool stale = false;
  for (const uint64_t offset : at) {
    if (offset == kNoNewline) continue;
    uint8_t byte = 0;
    auto n = source.read_at(offset, std::span(&byte, 1));
    if (!n) return std::unexpected(n.error());
    if (*n != 1 || byte != '\n') {
      stale = true;
      break;
    }
  }
  if (!stale) return nullptr;
  // The file changed where the samples do not look: the cache lied about it.
  std::lock_guard lock(cache_origin->mutex);
  if (!cache_origin->rebuilt) {
    std::error_code ec;
    std::filesystem::remove(cache_origin->file, ec);
    auto fresh = scan_whole_source(source, config);
    if (!fresh) return std::unexpected(fresh.error());
    cache_origin->rebuilt = std::make_shared<const LineIndex>(std::move(*fresh));
  }
  return cache_origin->rebuilt;
}

void adopt_rebuilt_index(SharedLineIndex& index) {
  std::shared_ptr<const LineIndex> fresh;
  {
    auto guard = index.read();
    fresh = guard->rebuilt();
  }
  if (!fresh) return;
  auto guard = index.try_write();
  if (!guard) return;
  if ((*guard)->rebuilt() == fresh) **guard = *fresh;
}

IoResult<LineIndex> scan_whole_source(const ByteSource& source, const IndexConfig& config) {
  const uint64_t total = source.len();
  LineIndex index(config, total);
  std::vector<uint8_t> buf(static_cast<size_t>(std::min<uint64_t>(config.scan_block_bytes, std::max<uint64_t>(total, 1))));
  for (uint64_t pos = 0; pos < total;) {
    const auto want = static_cast<size_t>(std::min<uint64_t>(buf.size(), total - pos));
    auto n = source.read_at(pos, std::span(buf).first(want));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return io_fail(IoErrorKind::UnexpectedEof, "the original is shorter");
    index.scan_block_lines(std::span<const uint8_t>(buf).first(static_cast<size_t>(*n)));
    pos += *n;
  }
  index.finish();
  return index;
}

IoResult<std::optional<Line>> LineIndex::line_of_offset(const ByteSource& source, uint64_t o) const {
  if (auto fresh = rebuilt()) return fresh->line_of_offset(source, o);
  if (o > scanned || (o == scanned && !complete)) return std::optional<Line>{};
  // Each way to the answer first checks the line breaks it stands on (a cached index only).
  if (o >= last_line_start) {
    auto fresh = verify_newlines(source, {break_before(last_line_start)});
    if (!fresh) return std::unexpected(fresh.error());
    if (*fresh) return (*fresh)->line_of_offset(source, o);
    return std::optional<Line>(Line(lines));
  }
  auto ll = std::partition_point(long_lines.begin(), long_lines.end(),
                                 [o](const LongLine& l) { return l.start <= o; });
  if (ll != long_lines.begin() && o <= std::prev(ll)->end) {
    const LongLine& l = *std::prev(ll);
    auto fresh = verify_newlines(source, {break_before(l.start), l.end < scanned ? l.end : kNoNewline});
    if (!fresh) return std::unexpected(fresh.error());
    if (*fresh) return (*fresh)->line_of_offset(source, o);
    return std::optional<Line>(Line(l.line));
  }
  auto cp = std::prev(std::partition_point(checkpoints.begin(), checkpoints.end(),
                                           [o](const Checkpoint& c) { return c.offset <= o; }));
  auto fresh = verify_newlines(source, {break_before(cp->offset)});
  if (!fresh) return std::unexpected(fresh.error());
  if (*fresh) return (*fresh)->line_of_offset(source, o);
  uint64_t line = cp->line;
  uint64_t pos = cp->offset;
  std::vector<uint8_t> buf(static_cast<size_t>(std::min(config.lookup_block_bytes, o - pos)));
  while (pos < o) {
    auto want = static_cast<size_t>(std::min<uint64_t>(config.lookup_block_bytes, o - pos));
    auto n = source.read_at(pos, std::span(buf).first(want));
    if (!n) return std::unexpected(n.error());
    // The index says these bytes exist; a shorter file would give a wrong line.
    if (*n == 0) return io_fail(IoErrorKind::UnexpectedEof, "the original is shorter");
    line += base::count_newlines(std::span(buf).first(static_cast<size_t>(*n)));
    pos += *n;
  }
  return std::optional<Line>(Line(line));
}

IoResult<std::optional<uint64_t>> LineIndex::line_start_offset(const ByteSource& source, Line target) const {
  if (auto fresh = rebuilt()) return fresh->line_start_offset(source, target);
  const uint64_t n = target.value;
  if (n > lines) {
    // "No such line" stands on the last line break too.
    auto fresh = verify_newlines(source, {break_before(last_line_start)});
    if (!fresh) return std::unexpected(fresh.error());
    if (*fresh) return (*fresh)->line_start_offset(source, target);
    return std::optional<uint64_t>{};
  }
  auto cp = std::prev(std::partition_point(checkpoints.begin(), checkpoints.end(),
                                           [n](const Checkpoint& c) { return c.line <= n; }));
  auto fresh = verify_newlines(source, {break_before(cp->offset)});
  if (!fresh) return std::unexpected(fresh.error());
  if (*fresh) return (*fresh)->line_start_offset(source, target);
  if (cp->line == n) return std::optional<uint64_t>(cp->offset);
  uint64_t remaining = n - cp->line;
  uint64_t pos = cp->offset;
  std::vector<uint8_t> buf(static_cast<size_t>(config.lookup_block_bytes));
  for (;;) {
    auto r = source.read_at(pos, buf);
    if (!r) return std::unexpected(r.error());
    if (*r == 0) return std::optional<uint64_t>{};
    auto got = std::span<const uint8_t>(buf).first(static_cast<size_t>(*r));
    base::NthNewline hit = base::find_nth_newline(got, remaining);
    if (hit.found) return std::optional<uint64_t>(pos + hit.index + 1);
    remaining -= hit.count;
    pos += *r;
  }
}

IoResult<void> LineIndex::merge(const IndexPiece& p) {
  if (checkpoints.empty()) programming_error("line 0 always exists");
  Checkpoint prev = checkpoints.back();
  for (const auto& c : p.checkpoints) {
    if (!(c.line > prev.line && c.offset > prev.offset))
      return io_fail(IoErrorKind::InvalidData, "the index pieces do not follow each other");
    prev = c;
  }
  if (p.scanned < scanned || p.lines < lines)
    return io_fail(IoErrorKind::InvalidData, "the index pieces do not follow each other");
  checkpoints.insert(checkpoints.end(), p.checkpoints.begin(), p.checkpoints.end());
  long_lines.insert(long_lines.end(), p.long_lines.begin(), p.long_lines.end());
  lines = p.lines;
  scanned = p.scanned;
  total = p.total;
  last_line_start = p.last_line_start;
  longest = p.longest;
  if (p.complete && !complete) {
    complete = true;
    release_spare_capacity();
  }
  return {};
}

uint64_t LineIndex::memory_bytes() const { return 16 * checkpoints.capacity() + 24 * long_lines.capacity(); }

std::optional<std::string> LineIndex::check_invariants() const {
  if (checkpoints.empty() || checkpoints.front() != Checkpoint{0, 0}) return "the first checkpoint is not (0, 0)";
  for (size_t i = 1; i < checkpoints.size(); ++i)
    if (!(checkpoints[i].line > checkpoints[i - 1].line && checkpoints[i].offset > checkpoints[i - 1].offset))
      return fmt::format("checkpoint {} does not follow its predecessor", i);
  for (size_t i = 1; i < long_lines.size(); ++i)
    if (long_lines[i].start <= long_lines[i - 1].start) return fmt::format("long line {} is out of order", i);
  if (lines < checkpoints.back().line) return "fewer lines than the last checkpoint";
  if (scanned < checkpoints.back().offset) return "the last checkpoint lies beyond the scanned bytes";
  if (last_line_start > scanned) return "the last line starts beyond the scanned bytes";
  if (complete && scanned != total) return "a complete index does not cover the file";
  return std::nullopt;
}

}  // namespace large

// The line index: lookups against naive counting on generated files, the lines wc counts,
// blocks and pieces that give the same index, checkpoints, sparse files and memory. The scan's
// reading (stops, errors, read-ahead, remote builds) is in index_scan_test.cpp.
#include "large/index/index.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <random>
#include <string>

#include "large/index/index_scan.h"
#include "test_support.h"

namespace large {
namespace {

using testing::MemorySource;
using testing::MiB;
using testing::repeat_lines;
using testing::TempDir;

// Newline offsets of a text, for answers by counting.
struct NaiveLines {
  // Offsets in ascending order; the binary search in line_of depends on that.
  std::vector<uint64_t> newlines;
  uint64_t size = 0;
  uint64_t line_of(uint64_t o) const {
    return static_cast<uint64_t>(std::lower_bound(newlines.begin(), newlines.end(), o) - newlines.begin());
  }
  // Line k starts one byte past newline k - 1. A line number equal to the newline count is still
  // valid: it is the last line, which is empty when the text ends in a newline. Past that there is
  // no start.
  std::optional<uint64_t> start_of(uint64_t line) const {
    if (line == 0) return 0;
    if (line > newlines.size()) return std::nullopt;
    return newlines[line - 1] + 1;
  }
  // Lengths leave out the newline but keep a '\r' before it. The last return adds the text after
  // the final newline, which counts 0 when the text ends there, because prev then equals size.
  uint64_t longest() const {
    uint64_t best = 0, prev = 0;
    for (uint64_t n : newlines) {
      best = std::max(best, n - prev);
      prev = n + 1;
    }
    return std::max(best, size - prev);
  }
  // A line is long only when it exceeds the limit; one of exactly limit bytes is not listed.
  std::vector<LongLine> long_lines(uint64_t limit) const {
    std::vector<LongLine> out;
    uint64_t prev = 0;
    // The loop runs one step past the newlines so that the unterminated tail is treated as a line
    // ending at size.
    for (size_t i = 0; i <= newlines.size(); ++i) {
      uint64_t end = i < newlines.size() ? newlines[i] : size;
      if (end - prev > limit) out.push_back({i, prev, end});
      prev = end + 1;
    }
    return out;
  }
};

NaiveLines naive_lines(std::string_view text) {
  NaiveLines n;
  n.size = text.size();
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') n.newlines.push_back(i);
  return n;
}

// Every line start and the line of the offsets around every newline, plus random ones.
void expect_lookups_match(const LineIndex& index, const ByteSource& source, const NaiveLines& naive) {
  // The structure is checked first, and a broken one ends the function before any lookup uses it.
  ASSERT_EQ(index.check_invariants(), std::nullopt);
  EXPECT_EQ(index.lines, naive.newlines.size());
  EXPECT_EQ(index.longest, naive.longest());
  EXPECT_EQ(index.long_lines, naive.long_lines(index.config.long_line_bytes));
  // Goes one line past the last, where start_of has no value and the index must give none either.
  for (uint64_t line = 0; line <= naive.newlines.size() + 1; ++line) {
    // The result has two layers: the outer one says whether the lookup could be done, the inner
    // one whether such a line exists.
    auto got = index.line_start_offset(source, Line(line));
    ASSERT_TRUE(got);
    ASSERT_EQ(*got, naive.start_of(line)) << "line " << line;
  }
  // The offset equal to the size is the end-of-file position and has a line; size + 1 lies outside
  // and must give no line.
  std::vector<uint64_t> offsets{0, naive.size, naive.size + 1};
  // For a newline at n this adds n - 1, n and n + 1, the places where an answer off by one shows.
  // A newline at 0 has no byte before it, so 0 is used instead.
  for (uint64_t n : naive.newlines)
    for (uint64_t d : {uint64_t{0}, uint64_t{1}}) offsets.push_back(n + d), offsets.push_back(n > 0 ? n - 1 : 0);
  // The fixed seed gives the same offsets on each run, so a failure can be repeated.
  std::mt19937_64 rng(3);
  // The size test also keeps the remainder from dividing by zero on an empty text.
  for (int i = 0; i < 200 && naive.size > 0; ++i) offsets.push_back(rng() % naive.size);
  for (uint64_t o : offsets) {
    auto got = index.line_of_offset(source, o);
    ASSERT_TRUE(got);
    if (o > naive.size) {
      EXPECT_FALSE(*got) << o;
      continue;
    }
    ASSERT_TRUE(*got) << o;
    EXPECT_EQ((*got)->value, naive.line_of(o)) << "offset " << o;
  }
}

struct FileCase {
  const char* name;
  std::string text;
};

// The order of the entries matters: SmallBlocksGiveTheSameIndexAsOneBlock takes the mixed endings
// by position, as entry 5.
std::vector<FileCase> generated_files() {
  std::mt19937 rng(11);
  std::string mixed;
  // Lines of 0 to 199 bytes, one in three ending in "\r\n". The '\r' adds one byte to that line's
  // length, since only '\n' ends a line.
  for (int i = 0; i < 30'000; ++i) {
    mixed.append(rng() % 200, 'm');
    mixed.append(i % 3 == 0 ? "\r\n" : "\n");
  }
  // Lengths of 1 MiB plus one byte, exactly 1 MiB and over 2 MiB lie on both sides of a 1 MiB
  // limit, with short lines between them and 2000 after, so the scan has to go back to ordinary
  // counting after a long line.
  std::string long_lines = "short\n" + std::string(MiB + 1, 'L') + "\n" + std::string(MiB, 'e') + "\nx\n" +
                           std::string(2 * MiB + 77, 'q') + "\n" + repeat_lines(2000, "ab\n");
  return {
      {"empty", ""},
      {"crlf", repeat_lines(5000, "line with crlf\r\n")},
      {"lone cr", repeat_lines(3000, "one\rtwo\r\rthree\n") + "tail\r"},
      {"no final newline", repeat_lines(2500, "text\n") + "last line"},
      {"only newlines", std::string(5000, '\n')},
      {"mixed endings", mixed},
      {"lines over 1 MiB", long_lines},
      {"last line over 1 MiB without newline", "a\nb\n" + std::string(MiB + 5, 'z')},
  };
}

TEST(LineIndexScan, LookupsMatchNaiveCountingOnGeneratedFiles) {
  TempDir dir;
  for (const auto& c : generated_files()) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("f.txt");
    testing::write_file(path, c.text);
    auto source = FileSource::open(path);
    ASSERT_TRUE(source);
    ScanTask task = testing::scan_task(path, *source, (*source)->len());
    run_index_scan(task);
    EXPECT_EQ(task.error->get(), std::nullopt);
    auto guard = task.index->read();
    EXPECT_TRUE(guard->complete);
    // Lines alone could agree by chance; the scanned count shows that the pass reached the last
    // byte.
    EXPECT_EQ(guard->scanned, c.text.size());
    expect_lookups_match(*guard, **source, naive_lines(c.text));
  }
}

// The scan counts the lines `wc -l` counts, on each kind of line the kernels treat apart
// (short lines, lines across chunk edges, long lines, a file that starts with empty lines),
// in one read and, for the 40 MiB file, read ahead on helper threads.
TEST(LineIndexScan, CountsTheLinesThatWcCounts) {
  TempDir dir;
  std::mt19937 rng(17);
  // Lengths are drawn from min_len to max_len, both included. The text ends in a newline and may
  // pass the requested size by part of a line. The generator is captured by reference, so calls
  // continue one random sequence instead of repeating it.
  auto lines = [&rng](size_t bytes, uint32_t min_len, uint32_t max_len) {
    std::string text;
    while (text.size() < bytes) {
      text.append(min_len + rng() % (max_len - min_len + 1), 'w');
      text.push_back('\n');
    }
    return text;
  };
  const FileCase cases[] = {
      {"lines of 0 to 14 bytes", lines(3 * MiB, 0, 14)},
      {"lines of 40 to 300 bytes", lines(3 * MiB, 40, 300)},
      {"empty lines first", std::string(100, '\n') + lines(MiB, 0, 3)},
      {"long lines, no final newline", lines(2 * MiB, 0, 9000) + std::string(MiB, 'z')},
      {"40 MiB of mixed lines", lines(20 * MiB, 0, 14) + lines(20 * MiB, 0, 400)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("wc.txt");
    testing::write_file(path, c.text);
    auto source = FileSource::open(path);
    ASSERT_TRUE(source);
    ScanTask task = testing::scan_task(path, *source, (*source)->len());
    run_index_scan(task);
    ASSERT_EQ(task.error->get(), std::nullopt);
    // Feeding the file through standard input makes wc print the number without a file name, which
    // is the form std::stoull reads below.
    FILE* p = ::popen(("wc -l < '" + path + "'").c_str(), "r");
    ASSERT_NE(p, nullptr);
    char out[64] = {};
    // The outcome is kept and asserted only after pclose, so the pipe is closed and the child
    // waited for even when nothing was read.
    const bool read = std::fgets(out, sizeof out, p) != nullptr;
    ASSERT_EQ(::pclose(p), 0);
    ASSERT_TRUE(read);
    auto guard = task.index->read();
    EXPECT_TRUE(guard->complete);
    EXPECT_EQ(guard->lines, std::stoull(out));
    // wc -l says nothing of line lengths, so the longest line comes from the naive count. In the
    // case without a final newline the 1 MiB tail adds no line but does count here.
    EXPECT_EQ(guard->longest, naive_lines(c.text).longest());
  }
}

TEST(LineIndexScan, SmallBlocksGiveTheSameIndexAsOneBlock) {
  auto text = generated_files()[5].text;
  MemorySource source(text);
  LineIndex whole = testing::index_of(source);
  LineIndex pieces({}, text.size());
  // With 4097-byte blocks the edges fall at 4097, 8194 and so on, at changing places inside lines,
  // so a line's start and length must carry over from block to block. The last block is cut to
  // what remains.
  for (size_t pos = 0; pos < text.size(); pos += 4097)
    pieces.scan_block_lines(testing::as_bytes(text).subspan(pos, std::min<size_t>(4097, text.size() - pos)));
  pieces.finish();
  EXPECT_EQ(pieces.checkpoints, whole.checkpoints);
  EXPECT_EQ(pieces.lines, whole.lines);
  EXPECT_EQ(pieces.longest, whole.longest);
}

// Pieces whose lines a helper found on its own (in parts of any size) give the index a pass
// line by line gives, whatever the lines, the settings and where the pieces begin and end.
TEST(LineIndexScan, PieceLinesGiveTheIndexOfAPassLineByLine) {
  std::mt19937 rng(23);
  auto lines = [&rng](size_t bytes, uint32_t min_len, uint32_t max_len) {
    std::string text;
    while (text.size() < bytes) {
      text.append(min_len + rng() % (max_len - min_len + 1), 'p');
      text.push_back('\n');
    }
    return text;
  };
  // These limits are low enough that checkpoints by line count, checkpoints by bytes and long
  // lines all come up often. Seven lines of 14 bytes reach the line limit first, while lines of
  // 160 bytes reach 300 bytes after two.
  IndexConfig small;
  small.lines_per_checkpoint = 7;
  small.bytes_per_checkpoint = 300;
  small.long_line_bytes = 100;
  // Here the line limit keeps its default, and a long line needs only 65 bytes, so many lines of
  // the 16 to 160 byte text are long.
  IndexConfig wide;
  wide.bytes_per_checkpoint = 5000;
  wide.long_line_bytes = 64;
  const FileCase texts[] = {
      {"lines of 0 to 14 bytes", lines(700'000, 0, 14)},
      {"lines of 16 to 160 bytes", lines(700'000, 16, 160)},
      {"lines of up to 9000 bytes", lines(900'000, 0, 9000)},
      {"only newlines", std::string(300'000, '\n')},
      {"one line without newline", std::string(200'000, 'z')},
      {"long lines among short", lines(100'000, 0, 20) + std::string(MiB + 3, 'L') + "\n" + lines(100'000, 0, 20) +
                                     std::string(2 * MiB, 'M') + lines(50'000, 0, 5)},
  };
  struct Settings {
    const char* name;
    IndexConfig config;
  };
  const Settings settings[] = {{"default", IndexConfig{}}, {"small", small}, {"wide", wide}};
  for (const auto& t : texts)
  for (const auto& c : settings) {
    SCOPED_TRACE(std::string(t.name) + ", " + c.name);
    const auto bytes = testing::as_bytes(t.text);
    // The reference: the same bytes and settings, taken in a single pass line by line.
    LineIndex want(c.config, bytes.size());
    want.scan_block_lines(bytes);
    want.finish();
    // A head scanned line by line, then pieces of random sizes, each summed up in random parts.
    LineIndex got(c.config, bytes.size());
    // The head may be empty and usually ends inside a line, so the first piece has to continue a
    // line that the index has already begun. Each text is at least 200,000 bytes, so the head
    // always fits.
    size_t pos = rng() % 5000;
    got.scan_block_lines(bytes.first(pos));
    PieceLines piece;
    while (pos < bytes.size()) {
      // Picks between small pieces of up to 3000 bytes, which may hold no newline at all, and
      // pieces of up to 400,000, which span many lines and checkpoints. The cut to the remaining
      // bytes ends the loop exactly at the end.
      const size_t size = std::min<size_t>(bytes.size() - pos, 1 + rng() % (rng() % 2 ? 3000 : 400'000));
      // One PieceLines object serves all the pieces, so it must be emptied and told its new
      // absolute start before parts are added.
      piece.reset(pos);
      for (size_t part = 0; part < size;) {
        // A piece over 100,000 bytes takes several parts, so a line can also cross an edge inside
        // a piece.
        const size_t n = std::min<size_t>(size - part, 1 + rng() % 100'000);
        piece.add(bytes.subspan(pos + part, n), c.config);
        part += n;
      }
      // The summary and the bytes passed here must cover the same range, starting where the index
      // stopped; pos moves on only afterwards.
      got.add_piece_lines(piece, bytes.subspan(pos, size));
      pos += size;
    }
    got.finish();
    EXPECT_EQ(got.check_invariants(), std::nullopt);
    EXPECT_EQ(got.checkpoints, want.checkpoints);
    EXPECT_EQ(got.long_lines, want.long_lines);
    EXPECT_EQ(got.lines, want.lines);
    EXPECT_EQ(got.last_line_start, want.last_line_start);
    EXPECT_EQ(got.longest, want.longest);
    EXPECT_EQ(got.scanned, want.scanned);
  }
}

TEST(LineIndexScan, CheckpointsFallEvery1024LinesOrFirstLineStartPastOneMiB) {
  LineIndex short_lines({}, 0);
  std::string text = repeat_lines(3000, "x\n");
  short_lines.scan_block_lines(testing::as_bytes(text));
  ASSERT_GE(short_lines.checkpoints.size(), 3u);
  EXPECT_EQ(short_lines.checkpoints[1], (Checkpoint{1024, 2048}));
  EXPECT_EQ(short_lines.checkpoints[2], (Checkpoint{2048, 4096}));

  // Lines of 2000 bytes: the first line start at or past 1 MiB after (0, 0).
  std::string wide = repeat_lines(1000, std::string(1999, 'w') + "\n");
  LineIndex wide_index({}, wide.size());
  wide_index.scan_block_lines(testing::as_bytes(wide));
  ASSERT_GE(wide_index.checkpoints.size(), 2u);
  EXPECT_EQ(wide_index.checkpoints[1], (Checkpoint{525, 1'050'000}));
}

TEST(LineIndexScan, OffsetAtTheScannedEdgeIsUnknownUntilComplete) {
  std::string text = "ab\ncd\nef";
  MemorySource source(text);
  LineIndex index({}, text.size());
  index.scan_block_lines(testing::as_bytes(text).first(4));
  EXPECT_EQ(*index.line_of_offset(source, 4), std::nullopt);
  EXPECT_EQ(*index.line_of_offset(source, 5), std::nullopt);
  EXPECT_EQ(**index.line_of_offset(source, 3), Line(1));
  EXPECT_EQ(*index.line_start_offset(source, Line(2)), std::nullopt);
  index.scan_block_lines(testing::as_bytes(text).subspan(4));
  // All 8 bytes are scanned, but until finish() the index cannot tell that 8 is the end of the
  // file, so the edge rule still holds.
  EXPECT_EQ(*index.line_of_offset(source, 8), std::nullopt);
  index.finish();
  EXPECT_EQ(**index.line_of_offset(source, 8), Line(2));
  EXPECT_EQ(*index.line_start_offset(source, Line(2)), 6u);
}

TEST(LineIndexScan, EmptyFileIsCompleteWithoutAnyRead) {
  auto source = std::make_shared<MemorySource>("");
  ScanTask task = testing::scan_task("e", source, 0);
  run_index_scan(task);
  auto g = task.index->read();
  EXPECT_TRUE(g->complete);
  EXPECT_EQ(g->checkpoints, std::vector<Checkpoint>{Checkpoint{}});
  EXPECT_EQ(g->lines, 0u);
  EXPECT_EQ(g->longest, 0u);
  EXPECT_EQ(source->reads, 0u);
}

TEST(LineIndexScan, OffsetsInsideALongLineNeedNoRead) {
  std::string text = "a\n" + std::string(3 * MiB, 'x') + "\nb\n";
  MemorySource source(text);
  LineIndex index = testing::index_of(source);
  ASSERT_EQ(index.long_lines.size(), 1u);
  // Cleared after the index is built, so that only reads made by the lookup are counted.
  source.reads = 0;
  EXPECT_EQ(**index.line_of_offset(source, 2 * MiB), Line(1));
  EXPECT_EQ(source.reads, 0u);
}

// A cached index of a file rewritten with its size kept (every line break one byte later, one
// more at the start): no way to an answer trusts it, the fast ones included (the last line, a
// long line, a line past the end), and each gives the rewritten file's answer. Over the file
// as it was, the same lookups keep the cached index.
TEST(LineIndexCache, NoLookupAnswersFromACacheOfAChangedFile) {
  const IndexConfig config{2, 16, 20, 64, 8};
  const std::string before = "aaaa\nbbbb\n" + std::string(40, 'L') + "\ncc\ndd\nee\nff\ngg\nlast line here";
  // Dropping the last byte makes room for the added newline, so both texts are 80 bytes long. The
  // line breaks move from 4, 9, 50 and so on to 5, 10, 51, and one at 0 joins them.
  const std::string after = "\n" + before.substr(0, before.size() - 1);
  const NaiveLines now = naive_lines(after);
  const uint64_t long_at = before.find('L') + 10, last_at = before.size() - 3;
  struct Case {
    const char* what;
    std::optional<uint64_t> offset;  // line_of_offset, else line_start_offset of `line`
    uint64_t line = 0;
  };
  const Case cases[] = {
      {"an offset in the last line", last_at},
      {"an offset inside a long line", long_at},
      {"the line past the last", std::nullopt, naive_lines(before).newlines.size() + 1},
      {"an offset counted from a checkpoint", before.find("dd")},
      {"the start of a checkpoint's line", std::nullopt, 2},
      {"a line counted on from a checkpoint", std::nullopt, 5},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The unchanged file is run as well; otherwise an index that distrusted its cache every time
    // would pass.
    for (const bool changed : {true, false}) {
      MemorySource old_file(before), new_file(after);
      const MemorySource& file = changed ? new_file : old_file;
      const NaiveLines truth = changed ? now : naive_lines(before);
      LineIndex cached = testing::index_of(old_file, config);
      // Marks the freshly built index as one that came from a cache file. The test itself writes
      // no file at that path.
      cached.cache_origin = std::make_shared<IndexCacheOrigin>();
      cached.cache_origin->file = dir.path() / "cache.idx";
      if (c.offset) {
        auto got = cached.line_of_offset(file, *c.offset);
        ASSERT_TRUE(got && *got);
        EXPECT_EQ((*got)->value, truth.line_of(*c.offset));
      } else {
        auto got = cached.line_start_offset(file, Line(c.line));
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, truth.start_of(c.line));
      }
      EXPECT_EQ(cached.rebuilt() != nullptr, changed);
    }
  }
}

TEST(LineIndexMerge, PiecesThatDoNotFollowAreRefusedAndChangeNothing) {
  LineIndex index({}, 1000);
  IndexPiece ok;
  ok.checkpoints = {{1024, 5000}};
  ok.lines = 1100;
  ok.scanned = 6000;
  ASSERT_TRUE(index.merge(ok));
  // In turn: a checkpoint whose line does not pass the last one at 1024, a checkpoint whose offset
  // falls back behind 5000, a scanned edge one byte behind 6000, and a line count one below 1100.
  const IndexPiece bad[] = {
      [] { IndexPiece p; p.checkpoints = {{1024, 7000}}; p.lines = 2000; p.scanned = 8000; return p; }(),
      [] { IndexPiece p; p.checkpoints = {{2048, 4000}}; p.lines = 2100; p.scanned = 8000; return p; }(),
      [] { IndexPiece p; p.lines = 1100; p.scanned = 5999; return p; }(),
      [] { IndexPiece p; p.lines = 1099; p.scanned = 7000; return p; }(),
  };
  for (const auto& p : bad) {
    auto r = index.merge(p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, IoErrorKind::InvalidData);
    EXPECT_EQ(r.error().text, "the index pieces do not follow each other");
    // Two checkpoints are the initial one and the one from the accepted piece; a refused piece
    // must not leave its own behind.
    EXPECT_EQ(index.checkpoints.size(), 2u);
    EXPECT_EQ(index.lines, 1100u);
  }
}

// Offsets above 4 GiB must never pass through 32 bits.
TEST(LineIndexScan, SparseFileOverFourGiB) {
  TempDir dir;
  const std::string path = dir.file("sparse.bin");
  const uint64_t four = uint64_t{1} << 32;
  const uint64_t size = four + 3 * MiB;
  const std::vector<uint64_t> newlines{10, 1000, four - 1, four, four + 5, four + MiB + 3, size - 1};
  {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600));
    ASSERT_TRUE(fd);
    // Growing the file this way leaves holes that read as zero bytes, so only the newlines written
    // below are real data and the test needs little disk space.
    ASSERT_EQ(::ftruncate(fd.get(), static_cast<off_t>(size)), 0);
    for (uint64_t n : newlines) ASSERT_EQ(::pwrite(fd.get(), "\n", 1, static_cast<off_t>(n)), 1);
  }
  auto source = FileSource::open(path);
  ASSERT_TRUE(source);
  ScanTask task = testing::scan_task(path, *source, size);
  run_index_scan(task);
  ASSERT_EQ(task.error->get(), std::nullopt);
  auto g = task.index->read();
  ASSERT_TRUE(g->complete);
  NaiveLines naive{newlines, size};
  EXPECT_EQ(g->lines, newlines.size());
  EXPECT_EQ(g->longest, naive.longest());
  EXPECT_EQ(g->long_lines, naive.long_lines(MiB));
  for (uint64_t line = 0; line <= newlines.size() + 1; ++line)
    EXPECT_EQ(*g->line_start_offset(**source, Line(line)), naive.start_of(line)) << line;
  for (uint64_t o : {uint64_t{0}, uint64_t{11}, four - 2, four - 1, four, four + 1, four + 6, four + 2 * MiB, size - 1,
                     size}) {
    auto got = g->line_of_offset(**source, o);
    ASSERT_TRUE(got && *got) << o;
    EXPECT_EQ((*got)->value, naive.line_of(o)) << o;
  }
}

TEST(LineIndexMemory, CountsCheckpointAndLongLineCapacity) {
  std::string text = repeat_lines(5000, "0123456789\n");
  MemorySource source(text);
  LineIndex index = testing::index_of(source);
  // A checkpoint holds two 64-bit numbers and a long line three, hence 16 and 24. Capacity is
  // counted rather than size, since reserved room takes memory too.
  EXPECT_EQ(index.memory_bytes(), 16 * index.checkpoints.capacity() + 24 * index.long_lines.capacity());
  EXPECT_EQ(index.checkpoints.capacity(), index.checkpoints.size());  // spare capacity released
}

}  // namespace
}  // namespace large

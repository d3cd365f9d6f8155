/*
 * Checks the newline kernels against the last entry of newline_kernels(), which serves as the
 * reference. Counting and finding are compared over slices of one random buffer, and the search
 * for the nth newline on short texts counted by hand. For line scanning, scan_with alternates a
 * kernel's scan with a plain byte loop and gathers the outcome in a ScanFigures. Running it with
 * the reference and then with each supported kernel must give equal figures under several limits.
 */
#include "large/newlines.h"

#include <gtest/gtest.h>

#include <random>

namespace large {
namespace {

// Every kernel the processor supports gives the scalar answer at every alignment and length.
TEST(NewlineKernels, AgreeWithEachOtherAtAnyAlignmentAndLength) {
  std::mt19937 rng(7);
  std::vector<uint8_t> data(70'000);
  for (auto& b : data) b = (rng() % 5 == 0) ? '\n' : static_cast<uint8_t>(rng());
  // A stretch of newlines only checks that byte counters do not overflow.
  std::fill(data.begin() + 20'000, data.begin() + 30'000, '\n');
  const NewlineKernel& scalar = newline_kernels().back();
  // One slot per byte is enough even for a slice made of newlines only.
  std::vector<uint32_t> want(data.size()), got(data.size());
  for (const auto& k : newline_kernels()) {
    // Running an unsupported kernel could execute instructions this processor lacks.
    if (!k.supported()) continue;
    for (size_t start : {0, 1, 7, 31, 33, 63}) {
      for (size_t len : {0, 1, 15, 16, 31, 64, 65, 127, 128, 129, 4096, 40'000, 69'000}) {
        auto s = std::span<const uint8_t>(data).subspan(start, len);
        ASSERT_EQ(k.count(s), scalar.count(s)) << k.name << " " << start << "+" << len;
        size_t nw = scalar.find(s, want.data());
        size_t ng = k.find(s, got.data());
        ASSERT_EQ(ng, nw) << k.name << " " << start << "+" << len;
        // Only the first `nw` entries belong to this slice; those behind them are left from
        // earlier rounds.
        ASSERT_TRUE(std::equal(want.begin(), want.begin() + nw, got.begin())) << k.name;
      }
    }
  }
}

TEST(NewlineKernels, NthNewline) {
  std::string s = "a\nbb\n\nccc\n";
  auto b = std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  EXPECT_EQ(find_nth_newline(b, 1).index, 1u);
  // The newlines are at 1, 4, 5 and 9, so the third is at 5 and asking for a fifth reports the
  // four that were seen.
  EXPECT_EQ(find_nth_newline(b, 3).index, 5u);
  auto miss = find_nth_newline(b, 5);
  EXPECT_FALSE(miss.found);
  EXPECT_EQ(miss.count, 4u);
  // Across the internal chunk boundary.
  std::string big(10'000, 'x');
  big[4095] = '\n';
  big[4096] = '\n';
  auto bb = std::span(reinterpret_cast<const uint8_t*>(big.data()), big.size());
  EXPECT_EQ(find_nth_newline(bb, 2).index, 4096u);
}

}  // namespace
}  // namespace large

namespace large {
namespace {

struct ScanFigures {
  LineScanState state;
  // The entry for the start of the data is always there, so back() is valid from the first round.
  std::vector<std::pair<uint64_t, uint64_t>> checkpoints{{0, 0}};
  std::vector<std::pair<uint64_t, uint64_t>> long_lines;  // (line, start)
  bool operator==(const ScanFigures& o) const {
    return state.lines == o.state.lines && state.last_line_start == o.state.last_line_start &&
           state.longest == o.state.longest && checkpoints == o.checkpoints && long_lines == o.long_lines;
  }
};

// The line index's use of a kernel: fast runs, and the chunk after each run byte by byte.
ScanFigures scan_with(const NewlineKernel& k, std::span<const uint8_t> data, uint64_t per_lines, uint64_t per_bytes,
                      uint64_t long_line) {
  ScanFigures f;
  size_t pos = 0;
  while (pos < data.size()) {
    // Limits count from the last checkpoint: with 7 lines and 300 bytes, a checkpoint at (14, 620)
    // gives 21 and 920.
    LineScanLimits lim{f.checkpoints.back().first + per_lines, f.checkpoints.back().second + per_bytes, long_line};
    pos += k.scan(data.subspan(pos), pos, f.state, lim);
    // This loop moves on by at least one byte when data is left, so the outer loop ends even if
    // the kernel consumed nothing.
    for (size_t end = std::min(pos + 64, data.size()); pos < end; ++pos) {
      if (data[pos] != '\n') continue;
      uint64_t len = pos - f.state.last_line_start;
      f.state.longest = std::max(f.state.longest, len);
      // The length leaves out the newline and must exceed the limit: at 50, a line of 50 bytes
      // isn't recorded and one of 51 is.
      if (len > long_line) f.long_lines.push_back({f.state.lines, f.state.last_line_start});
      ++f.state.lines;
      f.state.last_line_start = pos + 1;
      if (f.state.lines >= f.checkpoints.back().first + per_lines ||
          f.state.last_line_start >= f.checkpoints.back().second + per_bytes)
        f.checkpoints.push_back({f.state.lines, f.state.last_line_start});
    }
  }
  return f;
}

TEST(NewlineKernels, FastLineScanAgreesWithTheByteByByteScan) {
  std::mt19937 rng(5);
  std::vector<uint8_t> data;
  // Short lines first (the longest stays small for a while), then a mix with long ones.
  for (int i = 0; i < 3000; ++i) {
    data.insert(data.end(), rng() % 12, 'a');
    data.push_back('\n');
  }
  for (int i = 0; i < 4000; ++i) {
    size_t len = rng() % 10 == 0 ? rng() % 9000 : rng() % 150;
    data.insert(data.end(), len, 'b');
    data.push_back('\n');
  }
  // The data ends in a line without a newline, which the byte loop neither counts nor measures.
  data.insert(data.end(), 20'000, 'c');
  const NewlineKernel& scalar = newline_kernels().back();
  struct Limits {
    uint64_t lines, bytes, long_line;
  };
  // The data stays far below 1 << 30 bytes, so in the last set checkpoints come from the line
  // count alone.
  for (Limits l : {Limits{1024, 1 << 20, 1 << 20}, Limits{7, 300, 50}, Limits{100, 5000, 4000}, Limits{3, 1 << 30, 30}}) {
    ScanFigures want = scan_with(scalar, data, l.lines, l.bytes, l.long_line);
    for (const auto& k : newline_kernels()) {
      if (!k.supported()) continue;
      EXPECT_TRUE(scan_with(k, data, l.lines, l.bytes, l.long_line) == want)
          << k.name << " limits " << l.lines << "/" << l.bytes << "/" << l.long_line;
    }
  }
}

}  // namespace
}  // namespace large

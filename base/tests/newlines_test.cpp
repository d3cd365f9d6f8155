#include "base/newlines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <random>
#include <string>

namespace base {
namespace {

// Every kernel the processor supports gives the scalar answer at every alignment and length.
TEST(NewlineKernels, AgreeWithEachOtherAtAnyAlignmentAndLength) {
  std::mt19937 rng(7);
  std::vector<uint8_t> data(70'000);
  for (auto& b : data) b = (rng() % 5 == 0) ? '\n' : static_cast<uint8_t>(rng());
  // A stretch of newlines only checks that byte counters do not overflow.
  std::fill(data.begin() + 20'000, data.begin() + 30'000, '\n');
  const NewlineKernel& scalar = newline_kernels().back();
  std::vector<uint32_t> want(data.size()), got(data.size());
  for (const auto& k : newline_kernels()) {
    if (!k.supported()) continue;
    for (size_t start : {0, 1, 7, 31, 33, 63}) {
      for (size_t len : {0, 1, 15, 16, 31, 64, 65, 127, 128, 129, 4096, 40'000, 69'000}) {
        auto s = std::span<const uint8_t>(data).subspan(start, len);
        ASSERT_EQ(k.count(s), scalar.count(s)) << k.name << " " << start << "+" << len;
        size_t nw = scalar.find(s, want.data());
        size_t ng = k.find(s, got.data());
        ASSERT_EQ(ng, nw) << k.name << " " << start << "+" << len;
        ASSERT_TRUE(std::equal(want.begin(), want.begin() + nw, got.begin())) << k.name;
        for (size_t n = 1; n <= nw + 1; n += 1 + n / 3) {
          const NthNewline hit = k.nth(s, n);
          ASSERT_EQ(hit.found, n <= nw) << k.name << " " << start << "+" << len << " n " << n;
          if (hit.found) ASSERT_EQ(hit.index, want[n - 1]) << k.name << " " << start << "+" << len << " n " << n;
          else ASSERT_EQ(hit.count, nw) << k.name;
        }
      }
    }
  }
}

// Marks as the rule says them: the newline that makes the count a multiple of 64, else the
// last of a chunk ending 4096 bytes or more past the last mark; every kernel alike, carried
// on across calls that end anywhere.
TEST(NewlineKernels, MarksFollowTheRuleInEveryKernel) {
  std::mt19937 rng(21);
  for (const unsigned every : {1u, 9u, 100u, 3000u}) {
    std::vector<uint8_t> data(50'000);
    for (auto& b : data) b = rng() % every == 0 ? '\n' : 'y';
    const uint64_t base = 1000;
    std::vector<LineMark> want;
    uint64_t lines = 5, last = base;
    for (size_t at = 0; at < data.size(); at += 64) {
      const size_t end = std::min(data.size(), at + 64);
      std::optional<LineMark> by_count;
      uint64_t last_nl = 0, c = 0;
      for (size_t i = at; i < end; ++i) {
        if (data[i] != '\n') continue;
        ++c;
        last_nl = i;
        if ((lines + c) % 64 == 0 && !by_count) by_count = LineMark{lines + c, base + i + 1};
      }
      if (by_count) {
        want.push_back(*by_count);
        last = by_count->offset;
      } else if (c > 0 && base + end - last >= 4096) {
        want.push_back({lines + c, base + last_nl + 1});
        last = base + last_nl + 1;
      }
      lines += c;
    }
    for (const auto& k : newline_kernels()) {
      if (!k.supported()) continue;
      SCOPED_TRACE(std::string(k.name) + ", a newline in " + std::to_string(every));
      std::vector<LineMark> got(data.size() / 64 + 8);
      NewlineMarkState st{5, base};
      size_t used = 0;
      // Calls of whole chunks; the last one takes the end shorter than a chunk.
      for (size_t at = 0; at < data.size();) {
        const size_t n = std::min(data.size() - at, size_t{64} * (1 + rng() % 40));
        used += k.mark(std::span<const uint8_t>(data).subspan(at, n), base + at, st, got.data() + used);
        at += n;
      }
      ASSERT_EQ(used, want.size());
      for (size_t i = 0; i < used; ++i) {
        ASSERT_EQ(got[i].line, want[i].line) << i;
        ASSERT_EQ(got[i].offset, want[i].offset) << i;
      }
      EXPECT_EQ(st.lines, lines);
    }
  }
}

TEST(NewlineKernels, NthNewline) {
  std::string s = "a\nbb\n\nccc\n";
  auto b = std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  EXPECT_EQ(find_nth_newline(b, 1).index, 1u);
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

// Every n-th newline found where counting finds it, in dense and sparse text at any start.
TEST(NewlineKernels, NthNewlineAgreesWithCountingEverywhere) {
  std::mt19937 rng(13);
  for (const unsigned every : {1u, 2u, 7u, 60u, 5000u}) {
    std::vector<uint8_t> data(20'000);
    for (auto& b : data) b = rng() % every == 0 ? '\n' : 'x';
    for (size_t start : {0, 3, 64, 4095}) {
      auto s = std::span<const uint8_t>(data).subspan(start);
      std::vector<size_t> at;
      for (size_t i = 0; i < s.size(); ++i)
        if (s[i] == '\n') at.push_back(i);
      for (size_t n = 1; n <= at.size(); n += 1 + n / 8) {
        const NthNewline hit = find_nth_newline(s, n);
        ASSERT_TRUE(hit.found) << every << " " << start << " " << n;
        ASSERT_EQ(hit.index, at[n - 1]) << every << " " << start << " " << n;
      }
      const NthNewline miss = find_nth_newline(s, at.size() + 1);
      EXPECT_FALSE(miss.found);
      EXPECT_EQ(miss.count, at.size());
    }
  }
}

}  // namespace
}  // namespace base

namespace base {
namespace {

struct ScanFigures {
  LineScanState state;
  std::vector<std::pair<uint64_t, uint64_t>> checkpoints{{0, 0}};
  std::vector<std::array<uint64_t, 3>> long_lines;  // (line, start, end)
  bool operator==(const ScanFigures& o) const {
    return state.lines == o.state.lines && state.last_line_start == o.state.last_line_start &&
           state.longest == o.state.longest && checkpoints == o.checkpoints && long_lines == o.long_lines;
  }
};

struct Limits {
  uint64_t lines, bytes, long_line;
};

// The line index's use of a kernel: its runs, then whatever it left byte by byte (all of it
// for the scalar kernel, which consumes nothing). The kernel's mark lists have `room`.
ScanFigures scan_with(const NewlineKernel& k, std::span<const uint8_t> data, Limits l, size_t room) {
  ScanFigures f;
  f.state.due_line = l.lines;
  f.state.due_offset = l.bytes;
  const LineScanLimits lim{l.long_line, l.lines, l.bytes};
  std::vector<LineMark> cps(room);
  std::vector<LongLineMark> lls(room);
  size_t pos = 0;
  while (pos < data.size()) {
    LineScanMarks marks{cps.data(), room, 0, lls.data(), room, 0};
    const size_t n = k.scan(data.subspan(pos), pos, f.state, lim, marks);
    EXPECT_EQ(n % 64, 0u) << k.name;
    for (size_t i = 0; i < marks.checkpoints_used; ++i) f.checkpoints.push_back({cps[i].line, cps[i].offset});
    for (size_t i = 0; i < marks.long_lines_used; ++i)
      f.long_lines.push_back({lls[i].line, lls[i].start, lls[i].end});
    pos += n;
    // Byte by byte up to the next chunk, or to the end when the kernel took nothing.
    for (size_t end = n == 0 ? data.size() : std::min(pos + 64, data.size()); pos < end; ++pos) {
      if (data[pos] != '\n') continue;
      uint64_t len = pos - f.state.last_line_start;
      f.state.longest = std::max(f.state.longest, len);
      if (len > l.long_line) f.long_lines.push_back({f.state.lines, f.state.last_line_start, pos});
      ++f.state.lines;
      f.state.last_line_start = pos + 1;
      if (f.state.lines >= f.state.due_line || f.state.last_line_start >= f.state.due_offset) {
        f.checkpoints.push_back({f.state.lines, f.state.last_line_start});
        f.state.due_line = f.state.lines + l.lines;
        f.state.due_offset = f.state.last_line_start + l.bytes;
      }
    }
  }
  return f;
}

std::vector<uint8_t> lines_of(std::mt19937& rng, size_t count, size_t min_len, size_t max_len) {
  std::vector<uint8_t> data;
  for (size_t i = 0; i < count; ++i) {
    data.insert(data.end(), min_len + rng() % (max_len - min_len + 1), 'a');
    data.push_back('\n');
  }
  return data;
}

// Each kernel finds the same lines, checkpoints, long lines and longest line as the byte by
// byte scan, on inputs that keep it in each of its modes: lines that stay short (where a
// longer line inside a chunk must be seen), lines that are all long (where only the first
// newline of a span counts), and a mix that moves from one to the other.
TEST(NewlineKernels, FastLineScanAgreesWithTheByteByByteScan) {
  std::mt19937 rng(5);
  std::vector<uint8_t> mixed = lines_of(rng, 3000, 0, 11);
  for (int i = 0; i < 4000; ++i) {
    size_t len = rng() % 10 == 0 ? rng() % 9000 : rng() % 150;
    mixed.insert(mixed.end(), len, 'b');
    mixed.push_back('\n');
  }
  mixed.insert(mixed.end(), 20'000, 'c');
  // Short lines that grow one byte at a time now and then, so the longest changes inside chunks.
  std::vector<uint8_t> growing;
  for (size_t len = 0; len < 70; ++len) {
    auto part = lines_of(rng, 50, 0, len);
    growing.insert(growing.end(), part.begin(), part.end());
  }
  // Empty lines first, so the longest is still 0 when a short line ends inside a chunk.
  std::vector<uint8_t> empty_first(10, '\n');
  for (const char* part : {"ab\n", "\n\n\n", "abc\n"}) empty_first.insert(empty_first.end(), part, part + std::strlen(part));
  empty_first.resize(empty_first.size() + 600, '\n');
  // Bytes that are newlines by chance, thin to dense: lines of every length across chunk edges.
  auto random_bytes = [&rng](size_t n, unsigned per_hundred) {
    std::vector<uint8_t> out(n);
    for (auto& b : out) b = rng() % 100 < per_hundred ? '\n' : 'r';
    return out;
  };
  // Lines of 10 bytes and one of 18 across the chunk edge `edge` bytes into a span, 9 bytes
  // on each side: the one line longer than the rest, and no run in one mask longer than 10.
  auto one_across = [](size_t edge) {
    std::vector<uint8_t> out(8192);
    for (size_t i = 0; i < out.size(); ++i) out[i] = i % 11 == 10 ? '\n' : 'a';
    const size_t start = 2560 + edge - 9;
    out[start - 1] = '\n';
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(start), out.begin() + static_cast<std::ptrdiff_t>(start + 18), 'x');
    out[start + 18] = '\n';
    return out;
  };
  const struct Input {
    const char* name;
    std::vector<uint8_t> data;
  } inputs[] = {
      {"empty lines first", empty_first},
      {"one longer line across the first edge of a span", one_across(64)},
      {"one longer line across the second edge of a span", one_across(128)},
      {"one longer line across the third edge of a span", one_across(192)},
      {"one longer line across two spans", one_across(256)},
      {"lines of 100 to 260 bytes", lines_of(rng, 3000, 100, 260)},
      {"newlines 1 in 50", random_bytes(200'000, 2)},
      {"newlines 1 in 8", random_bytes(100'000, 12)},
      {"newlines 1 in 2", random_bytes(50'000, 50)},
      {"short lines only", lines_of(rng, 60'000, 0, 14)},
      {"long lines only", lines_of(rng, 3000, 200, 400)},
      {"lines of 60 to 70 bytes", lines_of(rng, 4000, 60, 70)},
      {"growing", growing},
      {"mixed", mixed},
      {"no newline", std::vector<uint8_t>(5000, 'x')},
  };
  const NewlineKernel& scalar = newline_kernels().back();
  for (const auto& in : inputs) {
    for (Limits l : {Limits{1024, 1 << 20, 1 << 20}, Limits{7, 300, 100}, Limits{100, 5000, 4000},
                     Limits{3, 1 << 30, 30}, Limits{1, 1 << 30, 64}}) {
      const ScanFigures want = scan_with(scalar, in.data, l, kLineScanRoom);
      for (const auto& k : newline_kernels()) {
        if (!k.supported()) continue;
        for (size_t room : {kLineScanRoom, size_t{300}}) {
          EXPECT_TRUE(scan_with(k, in.data, l, room) == want)
              << k.name << ", " << in.name << ", limits " << l.lines << "/" << l.bytes << "/" << l.long_line
              << ", room " << room;
        }
      }
    }
  }
}

}  // namespace
}  // namespace base

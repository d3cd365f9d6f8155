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
      }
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

}  // namespace
}  // namespace large

// Shared by the benchmarks: a block of source-like lines (mostly 16 to 160 bytes, a few up to
// 1 KiB); the time since a moment in milliseconds comes from the harness.
#pragma once

#include <cstdint>
#include <random>
#include <string>

#include "bench/harness.h"

namespace bench {

// About `size` bytes of lines drawn from `rng`, each ending in "\n".
inline std::string source_like_lines(std::mt19937_64& rng, uint64_t size) {
  std::string block;
  block.reserve(size + 4096);
  while (block.size() < size) {
    const uint64_t r = rng() % 100;
    const uint64_t len = r < 20 ? rng() % 16 : r < 70 ? 16 + rng() % 64 : r < 97 ? 80 + rng() % 80 : 160 + rng() % 900;
    for (uint64_t i = 0; i < len; ++i) block.push_back(static_cast<char>(rng() % 7 == 0 ? ' ' : '!' + rng() % 90));
    block.push_back('\n');
  }
  return block;
}

}  // namespace bench

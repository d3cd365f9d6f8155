/*
 * Settles the thread count from the passes, the lanes and the machine's cores.
 */
#include "core/argon2_bounds.h"

#include <algorithm>
#include <thread>

namespace core {

uint32_t argon2_threads(uint32_t passes, uint32_t lanes) {
  constexpr uint64_t kMaxThreadStarts = 1024;
  constexpr uint64_t kSlices = 4;
  // With 4 lanes, 64 passes make exactly 1024 starts and stay threaded; 65 make 1040 and do not.
  if (lanes <= 1 || uint64_t(passes) * kSlices * lanes > kMaxThreadStarts) return 1;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return std::min<uint32_t>(lanes, cores);
}

}  // namespace core

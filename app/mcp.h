// The MCP server's state: its lock and the signal its window tool waits on.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace app::mcp {

// Wakes everyone who waits for a window to be resized; a later waiter is not woken.
class ResizeSignal {
 public:
  void wake_all() {
    std::lock_guard lock(mutex_);
    ++generation_;
    cv_.notify_all();
  }
  // True when woken before `timeout`.
  template <typename Duration>
  bool wait_for(Duration timeout) {
    std::unique_lock lock(mutex_);
    std::uint64_t seen = generation_;
    return cv_.wait_for(lock, timeout, [&] { return generation_ != seen; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::uint64_t generation_ = 0;
};

struct Mcp {
  std::mutex mutex;
  ResizeSignal window_resized;
};

}  // namespace app::mcp

// The wait of one forwarded call: it sleeps until another thread wakes it (an answer, a
// session deleted), the client's connection ends, or its deadline. Knows nothing of MCP.
#pragma once

#include <atomic>
#include <chrono>

#include "base/unique_fd.h"

namespace app::mcp {

class CallWake {
 public:
  enum class Woke { Woken, ClientEnded, Deadline };

  CallWake();
  CallWake(const CallWake&) = delete;
  CallWake& operator=(const CallWake&) = delete;

  // From any thread; a wake before the wait is not lost.
  void wake();
  // Sleeps until woken, `client_fd` (when 0 or more) sees its peer end or fail, or `deadline`.
  Woke wait(int client_fd, std::chrono::steady_clock::time_point deadline);

 private:
  std::atomic<bool> woken_{false};
  base::UniqueFd event_;  // eventfd; without one (no descriptor to be had) the wait looks a few times a second
};

}  // namespace app::mcp

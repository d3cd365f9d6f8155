// A terminal's child as its wait thread sees it: reaping and signalling share one lock, so
// no signal ever reaches a process id after the child was reaped (the id may belong to
// another program by then). The kill that follows a hang-up is timed here, on the waiting
// thread, never in the caller.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

#include "base/unique_fd.h"

namespace core::terminal {

// kill(2) or a test's stand-in for it.
using SignalFn = std::function<int(pid_t pid, int sig)>;

class ChildProcess {
 public:
  explicit ChildProcess(pid_t pid, SignalFn signal = {});
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Sends `sig` to the child's process group unless the child was reaped; answers whether
  // it was sent.
  bool signal_group(int sig);
  // Hangs the group up now and kills it when the child has not ended `grace` later.
  void hang_up_then_kill(std::chrono::milliseconds grace);

  // Blocks until the child ends and reaps it: its exit code, or none when a signal ended
  // it or waiting failed. Called by one thread, once.
  std::optional<int> wait();
  bool reaped() const;

 private:
  const pid_t pid_;
  SignalFn signal_;
  base::UniqueFd pidfd_;
  base::UniqueFd wake_;  // eventfd: a kill deadline was set
  mutable std::mutex mutex_;
  bool reaped_ = false;
  std::optional<std::chrono::steady_clock::time_point> kill_at_;
};

}  // namespace core::terminal

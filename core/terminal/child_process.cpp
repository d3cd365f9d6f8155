/*
 * Signals a child's process group and reaps the child in wait(), which sleeps in poll on a process
 * descriptor and an eventfd. The mutex covers the reaped flag, the deadline and every signal, so
 * none is sent to a pid already reaped and perhaps reused. hang_up_then_kill() sends SIGHUP and
 * sets the deadline, but SIGKILL comes from wait(), which must therefore be running.
 */
#include "core/terminal/child_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace core::terminal {

ChildProcess::ChildProcess(pid_t pid, SignalFn signal)
    : pid_(pid),
      signal_(signal ? std::move(signal) : SignalFn([](pid_t p, int s) { return ::kill(p, s); })),
      pidfd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

bool ChildProcess::signal_group(int sig) {
  std::lock_guard lock(mutex_);
  if (reaped_ || pid_ <= 0) return false;
  signal_(-pid_, sig);
  return true;
}

void ChildProcess::hang_up_then_kill(std::chrono::milliseconds grace) {
  std::lock_guard lock(mutex_);
  if (reaped_ || pid_ <= 0) return;
  signal_(-pid_, SIGHUP);
  auto at = std::chrono::steady_clock::now() + grace;
  // A later call can bring the deadline forward, never push it back.
  if (!kill_at_ || at < *kill_at_) kill_at_ = at;
  // wait() may be sleeping without a timeout and must wake to see the new deadline.
  std::uint64_t one = 1;
  ssize_t ignored = ::write(wake_.get(), &one, sizeof one);
  (void)ignored;
}

bool ChildProcess::reaped() const {
  std::lock_guard lock(mutex_);
  return reaped_;
}

std::optional<int> ChildProcess::wait() {
  using namespace std::chrono;
  for (;;) {
    int timeout = -1;
    {
      std::lock_guard lock(mutex_);
      if (kill_at_) {
        auto left = duration_cast<milliseconds>(*kill_at_ - steady_clock::now()).count();
        timeout = static_cast<int>(std::max<long long>(left, 0));
      }
    }
    // Without a process descriptor (an old kernel) the child is polled.
    if (!pidfd_.valid()) timeout = timeout < 0 ? 10 : std::min(timeout, 10);
    pollfd fds[2] = {{wake_.get(), POLLIN, 0}, {pidfd_.get(), POLLIN, 0}};
    int n = ::poll(fds, pidfd_.valid() ? 2 : 1, timeout);
    if (n < 0 && errno != EINTR) return std::nullopt;
    if (fds[0].revents & POLLIN) {
      // Resets the counter; otherwise poll would return at once every time.
      std::uint64_t count;
      ssize_t ignored = ::read(wake_.get(), &count, sizeof count);
      (void)ignored;
    }
    {
      std::lock_guard lock(mutex_);
      if (!pidfd_.valid() || (fds[1].revents & POLLIN)) {
        siginfo_t info {};
        int r;
        do {
          r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG);
        } while (r < 0 && errno == EINTR);
        if (r < 0) {
          reaped_ = true;
          return std::nullopt;
        }
        // With WNOHANG, si_pid stays 0 while the child is still running.
        if (info.si_pid == pid_) {
          reaped_ = true;
          // A child ended by a signal has no exit code and gives nullopt.
          if (info.si_code == CLD_EXITED) return info.si_status;
          return std::nullopt;
        }
      }
      if (kill_at_ && steady_clock::now() >= *kill_at_) {
        kill_at_.reset();
        signal_(-pid_, SIGKILL);
      }
    }
  }
}

}  // namespace core::terminal

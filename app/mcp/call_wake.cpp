/*
 * Parks a thread in poll until another thread wakes it, the client's connection ends or the
 * deadline passes. The atomic flag is what records a wake; the eventfd only cuts the sleep short,
 * so the flag is set before the descriptor is written.
 */
#include "app/mcp/call_wake.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace app::mcp {

namespace {

constexpr auto kFallbackLook = std::chrono::milliseconds(100);

}  // namespace

CallWake::CallWake() : event_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void CallWake::wake() {
  woken_.store(true);
  if (event_) {
    const std::uint64_t one = 1;
    (void)!::write(event_.get(), &one, sizeof one);
  }
}

CallWake::Woke CallWake::wait(int client_fd, std::chrono::steady_clock::time_point deadline) {
  using Clock = std::chrono::steady_clock;
  for (;;) {
    // Taken before the deadline is checked, so an answer that is already there wins over an
    // expired deadline.
    if (woken_.exchange(false)) return Woke::Woken;
    const auto now = Clock::now();
    if (now >= deadline) return Woke::Deadline;
    // Rounded up: 0.4 ms cut to 0 would make poll return at once and spin until the deadline.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    if (!event_) left = std::min<std::chrono::milliseconds>(left, kFallbackLook);
    pollfd fds[2];
    nfds_t n = 0;
    if (event_) fds[n++] = {event_.get(), POLLIN, 0};
    const nfds_t client = n;
    if (client_fd >= 0) fds[n++] = {client_fd, POLLRDHUP, 0};
    const int r = ::poll(fds, n, static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 1 << 30)));
    if (r < 0 && errno != EINTR) {
      // Nothing to watch with (out of memory): look again in a while rather than spin.
      (void)::poll(nullptr, 0, static_cast<int>(std::min(left, kFallbackLook).count()));
      continue;
    }
    if (r <= 0) continue;
    // Emptied, or each later poll would return at once; the next turn reads the flag.
    if (event_ && (fds[0].revents & POLLIN) != 0) {
      std::uint64_t count;
      (void)!::read(event_.get(), &count, sizeof count);
    }
    if (client_fd >= 0 && (fds[client].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0)
      return Woke::ClientEnded;
  }
}

}  // namespace app::mcp

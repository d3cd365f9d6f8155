#include "core/terminal/output_pump.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace core::terminal {

namespace {

class SteadyClock final : public PumpClock {
 public:
  Time now() override { return std::chrono::steady_clock::now(); }
  void wait_for(std::condition_variable& signal, std::unique_lock<std::mutex>& lock,
                std::chrono::nanoseconds d) override {
    signal.wait_for(lock, d);
  }
};

}  // namespace

PumpClock& steady_pump_clock() {
  // Never destroyed: a terminal's threads may still sleep on it while the process exits.
  static SteadyClock* clock = new SteadyClock;
  return *clock;
}

void LocalFlow::ack(std::uint64_t bytes) {
  std::lock_guard lock(flow_lock);
  in_flight -= std::min(in_flight, bytes);
  if (in_flight <= kMaxInFlight) flow_signal.notify_all();
}

void LocalFlow::close() {
  {
    std::lock_guard lock(flow_lock);
    closed.store(true);
  }
  flow_signal.notify_all();
}

void LocalFlow::gate() {
  std::unique_lock lock(flow_lock);
  flow_signal.wait(lock, [&] { return in_flight <= kMaxInFlight || closed.load(); });
}

bool LocalFlow::paused() {
  std::lock_guard lock(flow_lock);
  return in_flight > kMaxInFlight && !closed.load();
}

// Bytes count as in flight from the moment they are taken for the view, not when the
// flusher sends them: counted at send, a reader that runs ahead of a descheduled flusher
// would pile up output far past the limit before the gate saw any of it.
//
// The flusher is woken only when what it waits for came: the first bytes of a batch, or a
// full batch. A wake for every read (a pseudo-terminal gives 4 KiB at a time) would cost a
// switch to the flusher and back per read, while it only looks and waits on.
bool LocalFlow::append(std::span<const std::uint8_t> bytes) {
  bool wake = false;
  {
    std::lock_guard lock(output_lock);
    if (finished) return false;
    const std::size_t at = pending.size();
    pending.resize(at + bytes.size());
    std::memcpy(pending.data() + at, bytes.data(), bytes.size());
    appended += bytes.size();
    wake = at == 0 || (at < kFlushSize && at + bytes.size() >= kFlushSize);
  }
  {
    std::lock_guard lock(flow_lock);
    in_flight += bytes.size();
  }
  if (wake) output_signal.notify_all();
  return true;
}

void LocalFlow::end_output() {
  {
    std::lock_guard lock(output_lock);
    end_of_output = true;
  }
  output_signal.notify_all();
}

void LocalFlow::record_exit(std::optional<int> code, PumpClock::Time when) {
  {
    std::lock_guard lock(output_lock);
    exit = code;
    exit_time = when;
    appended_at_exit = appended;
  }
  output_signal.notify_all();
}

void read_loop(LocalFlow& flow, int master, int stop) {
  std::vector<std::uint8_t> buffer(kReadChunk);
  for (;;) {
    flow.gate();
    pollfd fds[2] = {{master, POLLIN, 0}, {stop, POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (fds[1].revents & POLLIN)) break;
    ssize_t got = ::read(master, buffer.data(), buffer.size());
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    // The end, or EIO once no process holds the terminal's other side.
    if (got <= 0) break;
    // Output after the end message reaches nobody and is dropped.
    flow.append(std::span(buffer.data(), static_cast<std::size_t>(got)));
  }
  flow.end_output();
}

void flush_loop(LocalFlow& flow, const PumpSink& sink, PumpClock& clock) {
  std::unique_lock lock(flow.output_lock);
  for (;;) {
    bool finish = false;
    // A job still holding the terminal after the child's end may write without pause (the
    // gate is open by then): past the grace, what it wrote after the end is dropped.
    if (flow.exit && !flow.pending.empty() && flow.taken >= flow.appended_at_exit &&
        clock.now() - flow.exit_time >= kExitGrace)
      break;
    while (flow.pending.empty()) {
      std::chrono::nanoseconds wait = kFlushPoll;
      if (flow.exit) {
        const auto since = clock.now() - flow.exit_time;
        if (flow.end_of_output || since >= kExitGrace) {
          finish = true;
          break;
        }
        wait = std::min<std::chrono::nanoseconds>(wait, kExitGrace - since);
      }
      clock.wait_for(flow.output_signal, lock, wait);
    }
    if (finish) break;
    // A small batch waits up to the delay for more, and goes as soon as a full batch is
    // there: fast output is never held to one batch per delay.
    const auto until = clock.now() + kFlushDelay;
    while (flow.pending.size() < kFlushSize && !flow.end_of_output) {
      const auto now = clock.now();
      if (now >= until) break;
      clock.wait_for(flow.output_signal, lock, until - now);
    }
    std::vector<std::uint8_t> batch = std::move(flow.pending);
    flow.pending = {};
    flow.taken += batch.size();
    lock.unlock();
    sink.output(std::move(batch));
    lock.lock();
  }
  flow.finished = true;
  flow.pending.clear();
  const std::optional<int> code = *flow.exit;
  lock.unlock();
  sink.exit(code);
}

}  // namespace core::terminal

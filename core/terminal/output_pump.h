// The output side of a local terminal: the flow state its threads share, the reader that
// takes the child's output (pausing while too much is unacknowledged), and the flusher that
// sends it in batches and then the end message. Time comes from a clock that tests replace.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "core/terminal/terminal_handle.h"

namespace core::terminal {

inline constexpr std::size_t kReadChunk = 65536;
// A fast stream goes to the view in batches this large: each message costs the page a hand-off
// of its own, and 64 KiB batches cost the visible tab about a tenth of its speed.
inline constexpr std::size_t kFlushSize = 262144;
inline constexpr std::chrono::milliseconds kFlushDelay{8};
inline constexpr std::chrono::milliseconds kFlushPoll{100};
inline constexpr std::chrono::milliseconds kExitGrace{500};

class PumpClock {
 public:
  using Time = std::chrono::steady_clock::time_point;
  virtual ~PumpClock() = default;
  virtual Time now() = 0;
  // Waits on `signal` for at most `d`; `lock` is released meanwhile.
  virtual void wait_for(std::condition_variable& signal, std::unique_lock<std::mutex>& lock,
                        std::chrono::nanoseconds d) = 0;
};
PumpClock& steady_pump_clock();

// Where a terminal's messages go: raw output batches, then one end message with the exit
// code (none when the child was ended by a signal or could not be waited for).
struct PumpSink {
  std::function<void(std::vector<std::uint8_t>)> output;
  std::function<void(std::optional<int>)> exit;
};

struct LocalFlow {
  // Output lock and what it protects.
  std::mutex output_lock;
  std::vector<std::uint8_t> pending;
  std::optional<std::optional<int>> exit;  // set once the child's end is known
  PumpClock::Time exit_time{};
  bool end_of_output = false;
  bool finished = false;  // the end message went out: later output reaches nobody
  // Bytes appended in all, taken by the flusher, and appended before the child's end: once the
  // grace is over, a job that keeps flooding the terminal must not hold the end message back,
  // but nothing the child wrote before its end is dropped.
  std::uint64_t appended = 0;
  std::uint64_t taken = 0;
  std::uint64_t appended_at_exit = 0;
  std::condition_variable output_signal;

  // Flow lock and what it protects.
  std::mutex flow_lock;
  std::uint64_t in_flight = 0;
  std::condition_variable flow_signal;
  std::atomic<bool> closed{false};

  // Subtracts at most what is in flight and wakes the reader when at or below the limit.
  void ack(std::uint64_t bytes);
  // The reader never pauses again.
  void close();
  // Reader: waits while more than the limit is in flight and the flow is not closed.
  void gate();
  // Reader that cannot block (a connection's loop): whether it should pause now.
  bool paused();
  // Reader: bytes read (counted in flight at once), or the end of output. Answers false once
  // nobody takes output.
  bool append(std::span<const std::uint8_t> bytes);
  void end_output();
  // Wait thread: the child ended at `when`.
  void record_exit(std::optional<int> code, PumpClock::Time when);
};

// Thread main of "terminal-read": reads `master` (non-blocking) in chunks of kReadChunk until
// its end, a read error, or `stop` (an eventfd) becoming readable.
void read_loop(LocalFlow& flow, int master, int stop);

// Thread main of "terminal-flush": batches and sends output, then the end message.
void flush_loop(LocalFlow& flow, const PumpSink& sink, PumpClock& clock);

}  // namespace core::terminal

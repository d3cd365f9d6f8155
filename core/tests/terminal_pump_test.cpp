// The output pump of local terminals with an injected clock: when batches go out, how long
// the flusher waits after the child's end, and the flow gate that pauses the reader.
#include "core/terminal/output_pump.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

namespace core::terminal {
namespace {

using namespace std::chrono_literals;

// A clock that only moves when the flusher waits; hooks act as the reader and the
// wait thread would meanwhile.
class FakeClock final : public PumpClock {
 public:
  Time now() override { return t; }
  // The first `wakes` waits end after `wake` (as a reader's signal would end them).
  void wait_for(std::condition_variable&, std::unique_lock<std::mutex>& lock, std::chrono::nanoseconds d) override {
    log.push_back("wait " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()));
    lock.unlock();
    if (on_wait) on_wait();
    lock.lock();
    t += wakes > 0 && wakes-- && wake < d ? std::chrono::nanoseconds(wake) : d;
  }
  Time t{};
  int wakes = 0;
  std::chrono::milliseconds wake{0};
  std::vector<std::string> log;
  std::function<void()> on_wait;
};

std::string send(std::size_t bytes) { return "send " + std::to_string(bytes); }

TEST(OutputPump, BatchesGoOutAtOnceWhenLargeOrEndedAndAfterTheDelayOtherwise) {
  struct Case {
    std::string name;
    std::size_t pending;
    bool end_of_output;
    bool exited;  // at time 0
    std::vector<std::string> log;
    std::chrono::milliseconds end_at;
    std::size_t arrives = 0;  // bytes the reader appends at each of the first `wakes` waits
    int wakes = 0;
  } cases[] = {
      {"a full batch goes at once", kFlushSize, false, true,
       {send(kFlushSize), "wait 100", "wait 100", "wait 100", "wait 100", "wait 100", "exit 0"}, 500ms},
      {"a smaller batch waits out the delay and takes what came meanwhile", kFlushSize - 536, false, true,
       {"wait 8", "wait 6", "wait 4", "wait 2", send(kFlushSize - 496), "wait 100", "wait 100", "wait 100", "wait 100",
        "wait 92", "exit 0"},
       500ms, 10, 4},
      {"a batch that fills within the delay goes at once", kFlushSize - 536, false, true,
       {"wait 8", send(kFlushSize + 64), "wait 100", "wait 100", "wait 100", "wait 100", "wait 98", "exit 0"}, 500ms, 600,
       1},
      {"after the end of output nothing waits", 10, true, true, {"send 10", "exit 0"}, 0ms},
      {"a silent terminal ends after the grace", 0, false, true,
       {"wait 100", "wait 100", "wait 100", "wait 100", "wait 100", "exit 0"}, 500ms},
      {"before the end it polls", 0, false, false, {"wait 100", "exit 0"}, 100ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LocalFlow flow;
    FakeClock clock;
    // Read output counts as in flight from the moment it is appended.
    if (c.pending) flow.append(std::vector<std::uint8_t>(c.pending, 'x'));
    flow.end_of_output = c.end_of_output;
    if (c.exited) flow.record_exit(0, clock.t);
    clock.wake = 2ms;
    clock.wakes = c.wakes;
    clock.on_wait = [&] {
      if (clock.wakes > 0) flow.append(std::vector<std::uint8_t>(c.arrives, 'y'));
      if (!flow.exit) {
        flow.record_exit(0, clock.t);
        flow.end_output();
      }
    };
    std::uint64_t sent = 0;
    std::chrono::nanoseconds ended_at{};
    PumpSink sink{[&](std::vector<std::uint8_t> b) {
                    clock.log.push_back("send " + std::to_string(b.size()));
                    sent += b.size();
                  },
                  [&](std::optional<int> code) {
                    clock.log.push_back("exit " + (code ? std::to_string(*code) : std::string("null")));
                    ended_at = clock.t.time_since_epoch();
                  }};
    flush_loop(flow, sink, clock);
    EXPECT_EQ(clock.log, c.log);
    EXPECT_EQ(ended_at, c.end_at);
    EXPECT_EQ(flow.in_flight, sent) << "every byte sent counts as in flight";
    // Output after the end message reaches nobody.
    EXPECT_FALSE(flow.append(std::vector<std::uint8_t>(3, 'z')));
    EXPECT_TRUE(flow.pending.empty());
  }
}

TEST(OutputPump, AcknowledgementsNeverGoBelowZeroAndReleaseTheGateAtTheLimit) {
  LocalFlow flow;
  flow.in_flight = kMaxInFlight + 10;
  flow.ack(4);
  EXPECT_EQ(flow.in_flight, kMaxInFlight + 6);
  auto gate = std::async(std::launch::async, [&] { flow.gate(); });
  EXPECT_EQ(gate.wait_for(100ms), std::future_status::timeout) << "more than the limit in flight pauses";
  flow.ack(6);  // exactly the limit is allowed
  EXPECT_EQ(gate.wait_for(5s), std::future_status::ready);
  flow.ack(kMaxInFlight * 3);
  EXPECT_EQ(flow.in_flight, 0u);

  flow.in_flight = kMaxInFlight * 2;
  auto closed = std::async(std::launch::async, [&] { flow.gate(); });
  EXPECT_EQ(closed.wait_for(100ms), std::future_status::timeout);
  flow.close();
  EXPECT_EQ(closed.wait_for(5s), std::future_status::ready) << "a closed flow never pauses";
  flow.gate();
}

}  // namespace
}  // namespace core::terminal

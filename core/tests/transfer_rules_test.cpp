// The rules every copy engine shares, on a clock of the test's own: conflict names, partial
// names, the rate limiter (no limit, the average held, pauses credited, a clock that goes back,
// a cancel that ends the wait) and the 100 ms progress throttle.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "core/ssh/transfer/transfer.h"

namespace core::ssh::transfer {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Time moves only when the code under test sleeps or the test says so.
struct FakeClock {
  // Starting at 1000 s leaves room for a test to set the clock back and still hold a positive
  // time.
  Clock::time_point t = Clock::time_point(1000s);
  std::vector<std::chrono::nanoseconds> sleeps;
  // Both lambdas capture this object, so a FakeClock must outlive the TransferClock it hands out
  // and stay at the same address.
  TransferClock clock() {
    return {[this] { return t; },
            [this](std::chrono::nanoseconds d, const std::atomic<bool>& cancel) {
              // The wait is recorded even when cancel is set, so sleeps lists what was asked for,
              // not the time that passed.
              sleeps.push_back(d);
              if (!cancel.load()) t += d;
            }};
  }
};

TEST(TransferRules, ConflictNames) {
  struct Case {
    const char* name;
    std::uint64_t n;
    const char* expected;
  };
  // The number goes before the last dot, so "backup.2024.zip" keeps "backup.2024" whole. A dot at
  // the very start opens no extension, and a dot at the very end counts as an empty one, which
  // puts the number before it.
  for (const Case& c : {Case{"report.pdf", 2, "report (2).pdf"}, Case{"backup.2024.zip", 3, "backup.2024 (3).zip"},
                        Case{".bashrc", 2, ".bashrc (2)"}, Case{"Makefile", 2, "Makefile (2)"},
                        Case{"notes.", 2, "notes (2)."}, Case{"report.txt", 3, "report (3).txt"}})
    EXPECT_EQ(conflict_name(c.name, c.n), c.expected) << c.name;
}

TEST(TransferRules, PartialNamesLieBesideTheDestination) {
  EXPECT_EQ(partial_path("/srv/notes.txt"), "/srv/.notes.txt.kiv-code-tmp");
  EXPECT_EQ(partial_path("/notes.txt"), "/.notes.txt.kiv-code-tmp");
  EXPECT_EQ(partial_path("/tmp/d/a b"), "/tmp/d/.a b.kiv-code-tmp");
}

TEST(TransferRules, EffectiveOptionsShiftTheLimit) {
  const auto o = effective_options(100, true, false);
  // 100 shifted left by 10 is 102,400: the option counts KiB per second, the limiter bytes per
  // second.
  EXPECT_EQ(o.limit, 102'400u);
  EXPECT_TRUE(o.keep_dates);
  EXPECT_FALSE(o.resume);
  EXPECT_EQ(effective_options(0, false, true).limit, 0u);
}

TEST(TransferRules, NoLimitNeverSleepsNorCounts) {
  FakeClock fake;
  const auto clock = fake.clock();
  TransferThrottle t = make_throttle(0, clock);
  for (int i = 0; i < 100; ++i) throttle_transfer(t, 262'144, clock, nullptr);
  EXPECT_TRUE(fake.sleeps.empty());
  // A total of 0 after 100 calls shows that a zero limit returns before the bytes are added.
  EXPECT_EQ(t.total, 0u);
}

TEST(TransferRules, LimitHoldsTheAverageOfTheRun) {
  FakeClock fake;
  const auto clock = fake.clock();
  const auto start = fake.t;
  TransferThrottle t = make_throttle(effective_options(100, false, false).limit, clock);
  for (int i = 0; i < 4; ++i) throttle_transfer(t, 262'144, clock, nullptr);
  EXPECT_EQ(t.total, 1'048'576u);
  // 1,048,576 bytes at 102,400 bytes a second take 10.24 s. The bound above leaves 1 ms for
  // rounding in the single sleeps.
  EXPECT_GE(fake.t - start, 10240ms);
  EXPECT_LT(fake.t - start, 10241ms);
}

TEST(TransferRules, PauseIsCreditedThenTheLimitHoldsAgain) {
  FakeClock fake;
  const auto clock = fake.clock();
  TransferThrottle t = make_throttle(1024, clock);
  fake.t += 10s;  // a slow server, nothing written
  for (int i = 0; i < 10; ++i) throttle_transfer(t, 1024, clock, nullptr);
  EXPECT_TRUE(fake.sleeps.empty()) << "ten seconds of credit for ten KiB";
  // The eleventh KiB is due at 11 s and only 10 s have passed, so the debt is exactly one second.
  throttle_transfer(t, 1024, clock, nullptr);
  ASSERT_EQ(fake.sleeps.size(), 1u);
  EXPECT_EQ(fake.sleeps[0], 1s);
}

TEST(TransferRules, ClockBeforeTheStartCountsAsNoTimePassed) {
  FakeClock fake;
  const auto clock = fake.clock();
  TransferThrottle t = make_throttle(1024, clock);
  // The clock now stands 5 s before the start. Taken as it is, that would stretch the wait to 7 s;
  // counted as zero, it leaves 2048 / 1024 = 2 s.
  fake.t -= 5s;
  throttle_transfer(t, 2048, clock, nullptr);
  ASSERT_EQ(fake.sleeps.size(), 1u);
  EXPECT_EQ(fake.sleeps[0], 2s);
}

TEST(TransferRules, CancelEndsTheRealWaitEarly) {
  std::atomic<bool> cancel{true};
  const auto& clock = real_clock();
  TransferThrottle t = make_throttle(1, clock);
  const auto before = Clock::now();
  throttle_transfer(t, 3600, clock, &cancel);  // an hour's worth at one byte a second
  // The bound is loose on purpose of a slow machine, yet far below the 3600 s that an uncancelled
  // wait would need.
  EXPECT_LT(Clock::now() - before, 60s);
}

TEST(TransferRules, ProgressThrottle) {
  ProgressThrottle t;
  const Clock::time_point t0(50s);
  TransferProgress p{3, 0, 1000, 0, ""};
  EXPECT_TRUE(progress_due(t, p, t0)) << "the first message";
  p.bytes_done = 10;
  EXPECT_FALSE(progress_due(t, p, t0 + 50ms));
  EXPECT_FALSE(progress_due(t, p, t0 + 99ms));
  // The refused calls at 50 and 99 ms do not restart the interval, or this one would be refused as
  // well.
  EXPECT_TRUE(progress_due(t, p, t0 + 100ms)) << "100 ms after the last one sent";
  p.bytes_done = 20;
  EXPECT_FALSE(progress_due(t, p, t0 + 150ms));
  p.files_done = 1;
  // Only 51 ms have passed since the last message, so the changed files_done alone lets this one
  // through.
  EXPECT_TRUE(progress_due(t, p, t0 + 151ms)) << "a file completed";
  p.bytes_done = 1000;
  EXPECT_TRUE(progress_due(t, p, t0 + 152ms)) << "the last bytes";
  p.bytes_done = 30;
  // The last message went out at 152 ms, so the difference here is -142 ms and must not pass for a
  // long wait. bytes_done is back below 1000 to keep the rule for the last bytes out of it.
  EXPECT_FALSE(progress_due(t, p, t0 + 10ms)) << "the clock went back";
  EXPECT_TRUE(progress_due(t, p, t0 + 252ms));
}

}  // namespace
}  // namespace core::ssh::transfer

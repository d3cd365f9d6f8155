// The worker pools: a fixed pool runs what it is given on its own threads; the blocking pool
// grows while every thread waits on something, up to its bound, and shrinks back when idle.
#include "app/lib/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace app {
namespace {

using namespace std::chrono_literals;

// Tasks that hold until released, counting how many run at once.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  int running = 0;
  void hold() {
    std::unique_lock lock(mutex);
    ++running;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
    --running;
  }
  bool wait_running(int n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, 5s, [&] { return running >= n; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    cv.notify_all();
  }
};

TEST(WorkerPool, GrowsWhileEveryThreadWaitsUpToItsBound) {
  WorkerPool pool(1, 6, 200ms);
  Gate gate;
  for (int i = 0; i < 10; ++i) pool.post([&] { gate.hold(); });
  ASSERT_TRUE(gate.wait_running(6));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(pool.threads(), 6u);
  {
    std::lock_guard lock(gate.mutex);
    EXPECT_EQ(gate.running, 6);  // the other four wait for a thread
  }
  gate.release();
  pool.post([] {});
  // Idle threads above the minimum end.
  for (int i = 0; i < 100 && pool.threads() > 1; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(pool.threads(), 1u);
  std::atomic<int> ran{0};
  for (int i = 0; i < 20; ++i) pool.post([&] { ++ran; });
  pool.join();
  EXPECT_EQ(ran.load(), 20);
}

TEST(WorkerPool, AFixedPoolNeverGrowsAndJoinRunsWhatIsQueued) {
  WorkerPool pool(2);
  Gate gate;
  std::atomic<int> ran{0};
  for (int i = 0; i < 2; ++i) pool.post([&] { gate.hold(); });
  ASSERT_TRUE(gate.wait_running(2));
  for (int i = 0; i < 5; ++i) pool.post([&] { ++ran; });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(pool.threads(), 2u);
  EXPECT_EQ(ran.load(), 0);
  gate.release();
  pool.post([] { throw 1; });  // ends only that task
  pool.join();
  EXPECT_EQ(ran.load(), 5);
}

TEST(WorkerPool, TheBlockingBoundIsWellAboveTheCores) {
  EXPECT_GE(blocking_pool_bound(), 64u);
  EXPECT_GE(blocking_pool_bound(), 4 * std::thread::hardware_concurrency());
}

}  // namespace
}  // namespace app

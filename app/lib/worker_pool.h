// The worker threads that asynchronous commands and blocking work run on: a fixed pool for the
// short commands, and a pool that grows while every thread is busy (up to its bound) and
// shrinks back when threads sit idle, for file work that may wait on a slow disk.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <type_traits>

namespace app {

class WorkerPool {
 public:
  // `threads` 0 picks one per core, at least 4; the pool never grows.
  explicit WorkerPool(unsigned threads = 0);
  // Starts `min_threads` and adds one whenever a task finds every thread busy, up to
  // `max_threads`; a thread above the minimum that waits `idle` for work ends.
  WorkerPool(unsigned min_threads, unsigned max_threads, std::chrono::milliseconds idle);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs `task` on a worker; tasks may take a move-only state. Whatever a task throws ends
  // only that task.
  void post(std::function<void()> task);
  template <typename F>
  void post(F&& task) requires(!std::is_copy_constructible_v<std::decay_t<F>>) {
    auto shared = std::make_shared<std::decay_t<F>>(std::forward<F>(task));
    post(std::function<void()>([shared] { (*shared)(); }));
  }
  // Waits for every posted task and stops the threads.
  void join();
  // Threads alive now (for tests).
  unsigned threads() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The bound of the blocking pool: well above the core count, so that a few operations that
// wait on a hung mount or a slow disk never hold back a save.
unsigned blocking_pool_bound();

}  // namespace app

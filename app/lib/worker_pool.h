// The worker threads that asynchronous commands and blocking work run on.
#pragma once

#include <functional>
#include <memory>
#include <type_traits>

namespace app {

class WorkerPool {
 public:
  // `threads` 0 picks one per core, at least 4.
  explicit WorkerPool(unsigned threads = 0);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs `task` on a worker; tasks may take a move-only state.
  void post(std::function<void()> task);
  template <typename F>
  void post(F&& task) requires(!std::is_copy_constructible_v<std::decay_t<F>>) {
    auto shared = std::make_shared<std::decay_t<F>>(std::forward<F>(task));
    post(std::function<void()>([shared] { (*shared)(); }));
  }
  // Waits for every posted task and stops the threads.
  void join();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace app

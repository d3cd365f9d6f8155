#include "app/lib/worker_pool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <thread>

namespace app {

struct WorkerPool::Impl {
  Impl(unsigned min, unsigned max, std::chrono::milliseconds idle_end)
      : min_threads(min), max_threads(std::max(min, max)), idle(idle_end) {}

  struct Worker {
    std::thread thread;
    bool done = false;
  };

  const unsigned min_threads;
  const unsigned max_threads;
  const std::chrono::milliseconds idle;

  mutable std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> tasks;
  std::list<Worker> workers;
  unsigned alive = 0;
  unsigned waiting = 0;  // alive threads with no task
  bool stopping = false;

  // Called with the mutex held.
  void start_worker() {
    workers.emplace_back();
    auto it = std::prev(workers.end());
    ++alive;
    it->thread = std::thread([this, it] { run(it); });
  }

  // Threads that shrank the pool are joined on a later post; a thread marks itself done
  // as the last thing it does under the mutex, so the join only waits for its return.
  void reap() {
    for (auto it = workers.begin(); it != workers.end();) {
      if (it->done) {
        if (it->thread.joinable()) it->thread.join();
        it = workers.erase(it);
      } else {
        ++it;
      }
    }
  }

  void run(std::list<Worker>::iterator self) {
    std::unique_lock lock(mutex);
    for (;;) {
      ++waiting;
      const bool woke = wake.wait_for(lock, idle, [&] { return stopping || !tasks.empty(); });
      --waiting;
      if (!woke && alive > min_threads) break;  // idle long enough: the pool shrinks
      if (tasks.empty()) {
        if (stopping) break;
        continue;
      }
      auto task = std::move(tasks.front());
      tasks.pop_front();
      lock.unlock();
      // A throw would end the process from a worker; a reply the task held answers as it goes.
      try {
        task();
      } catch (...) {
      }
      task = nullptr;
      lock.lock();
    }
    --alive;
    self->done = true;
  }
};

WorkerPool::WorkerPool(unsigned threads) {
  const unsigned n = threads ? threads : std::max(4u, std::thread::hardware_concurrency());
  impl_ = std::make_unique<Impl>(n, n, std::chrono::hours(24));
  std::lock_guard lock(impl_->mutex);
  for (unsigned i = 0; i < n; ++i) impl_->start_worker();
}

WorkerPool::WorkerPool(unsigned min_threads, unsigned max_threads, std::chrono::milliseconds idle)
    : impl_(std::make_unique<Impl>(std::max(1u, min_threads), std::max(1u, max_threads), idle)) {
  std::lock_guard lock(impl_->mutex);
  for (unsigned i = 0; i < impl_->min_threads; ++i) impl_->start_worker();
}

WorkerPool::~WorkerPool() { join(); }

void WorkerPool::post(std::function<void()> task) {
  std::lock_guard lock(impl_->mutex);
  impl_->reap();
  impl_->tasks.push_back(std::move(task));
  // Every thread is busy with a task that may wait long: one more, within the bound.
  if (impl_->waiting < impl_->tasks.size() && impl_->alive < impl_->max_threads && !impl_->stopping)
    impl_->start_worker();
  impl_->wake.notify_one();
}

void WorkerPool::join() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    // Keeps a thread for the tasks still queued.
    if (impl_->alive == 0 && !impl_->tasks.empty()) impl_->start_worker();
    impl_->wake.notify_all();
  }
  // The nodes stay in the list until every thread has ended: a thread marks its own node.
  for (;;) {
    std::thread thread;
    {
      std::lock_guard lock(impl_->mutex);
      for (auto& w : impl_->workers) {
        if (w.thread.joinable()) {
          thread = std::move(w.thread);
          break;
        }
      }
    }
    if (!thread.joinable()) break;
    thread.join();
  }
  std::lock_guard lock(impl_->mutex);
  impl_->workers.clear();
}

unsigned WorkerPool::threads() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->alive;
}

unsigned blocking_pool_bound() { return std::max(64u, 8 * std::max(1u, std::thread::hardware_concurrency())); }

}  // namespace app

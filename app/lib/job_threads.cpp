/*
 * Runs each job on a thread of its own, whose flag is set once the job has returned, so start
 * joins without waiting on a running job.
 */
#include "app/lib/job_threads.h"

namespace app {

void JobThreads::start(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  for (auto it = threads_.begin(); it != threads_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = threads_.erase(it);
    } else {
      ++it;
    }
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  threads_.push_back({std::thread([job = std::move(job), done] {
                        job();
                        done->store(true);
                      }),
                      done});
}

void JobThreads::join_all() {
  // The list is swapped out under the lock and joined outside it, so start is not blocked
  // meanwhile.
  std::list<Thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  for (auto& t : threads)
    if (t.thread.joinable()) t.thread.join();
}

}  // namespace app

#include "app/compare/compare.h"

namespace app::compare {

Compare::~Compare() {
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, flag] : jobs_) flag->store(true);
  }
  std::list<Thread> threads;
  {
    std::lock_guard lock(threads_mutex_);
    threads.swap(threads_);
  }
  for (auto& t : threads)
    if (t.thread.joinable()) t.thread.join();
}

Compare::Job Compare::register_job() {
  Job job{next_id_.fetch_add(1) + 1, std::make_shared<std::atomic<bool>>(false)};
  std::lock_guard lock(mutex_);
  jobs_[job.id] = job.cancel;
  return job;
}

void Compare::cancel(std::uint64_t id) {
  std::shared_ptr<std::atomic<bool>> flag;
  {
    std::lock_guard lock(mutex_);
    auto it = jobs_.find(id);
    if (it == jobs_.end()) return;
    flag = std::move(it->second);
    jobs_.erase(it);
  }
  flag->store(true);
}

void Compare::start(std::uint64_t id, std::function<void()> work) {
  std::lock_guard lock(threads_mutex_);
  for (auto it = threads_.begin(); it != threads_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = threads_.erase(it);
    } else {
      ++it;
    }
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  threads_.push_back({std::thread([this, id, work = std::move(work), done] {
                        work();
                        {
                          std::lock_guard lock(mutex_);
                          jobs_.erase(id);
                        }
                        done->store(true);
                      }),
                      done});
}

std::size_t Compare::running() {
  std::lock_guard lock(mutex_);
  return jobs_.size();
}

}  // namespace app::compare

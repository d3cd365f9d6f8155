/*
 * Keeps the table of running jobs and their cancel flags under one mutex. Cancelling only sets a
 * flag the job shares; the work itself has to look at it and return.
 */
#include "app/compare/compare.h"

namespace app::compare {

Compare::~Compare() {
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, flag] : jobs_) flag->store(true);
  }
  // Joined with the mutex released, because each ending job locks it to leave the table.
  threads_.join_all();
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
  threads_.start([this, id, work = std::move(work)] {
    work();
    std::lock_guard lock(mutex_);
    // Does nothing when cancel() has already removed the entry.
    jobs_.erase(id);
  });
}

std::size_t Compare::running() {
  std::lock_guard lock(mutex_);
  return jobs_.size();
}

}  // namespace app::compare

// The compare state `compare::Compare`: the job ids, the table of running jobs with their
// cancel flags, and the threads the jobs run on. A job leaves the table when it ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "app/lib/job_threads.h"

namespace app::compare {

class Compare {
 public:
  Compare() = default;
  // Cancels the jobs still running and waits for them.
  ~Compare();
  Compare(const Compare&) = delete;
  Compare& operator=(const Compare&) = delete;

  struct Job {
    std::uint64_t id = 0;
    std::shared_ptr<std::atomic<bool>> cancel;
  };
  // A new id (the first is 1, none is used twice) with a fresh flag, in the table.
  Job register_job();
  // Takes the job out of the table and sets its flag; an unknown id changes nothing.
  void cancel(std::uint64_t id);
  // Runs `work` on a thread of its own; when it returns the job leaves the table.
  void start(std::uint64_t id, std::function<void()> work);
  // Jobs in the table.
  std::size_t running();

 private:
  std::atomic<std::uint64_t> next_id_{0};
  std::mutex mutex_;
  std::map<std::uint64_t, std::shared_ptr<std::atomic<bool>>> jobs_;
  JobThreads threads_;
};

}  // namespace app::compare

// Threads of their own for jobs that run until they end (a find, a compare): the ended ones
// are joined when the next one starts, the others when the owner waits for them all.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace app {

class JobThreads {
 public:
  JobThreads() = default;
  ~JobThreads() { join_all(); }
  JobThreads(const JobThreads&) = delete;
  JobThreads& operator=(const JobThreads&) = delete;

  void start(std::function<void()> job);
  // Waits for every job started so far; the owner stops them first.
  void join_all();

 private:
  struct Thread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mutex_;
  std::list<Thread> threads_;
};

}  // namespace app

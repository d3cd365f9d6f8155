// The installs in progress: each one's cancel flag and the npm child it runs, so that a Cancel
// or the editor's end stops npm with everything it started (its whole process group), and so
// that the last step of an install (moving it into place) is never cut in half by either.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/command_error.h"
#include "core/process/spawn.h"

namespace core::packages {

// "packages.cancelled": what an install answers once it was cancelled or the editor ends.
CommandError cancelled_error();

class InstallRun {
 public:
  bool cancelled() const { return cancelled_.load(); }
  // The flag that fetches poll.
  const std::atomic<bool>* cancel_flag() const { return &cancelled_; }
  // Sets the flag and ends the group of the child that runs now, if any. Waits while the
  // install is moving into place, so that it is either in place or not started.
  void cancel();
  // The child that a cancel ends, from start until it was reaped; false (and the child ended)
  // when the run was cancelled already.
  bool attach(process::Child* child);
  void detach();
  // Runs `step` unless the run was cancelled; a cancel waits for it to finish.
  bool unless_cancelled(const std::function<void()>& step);

 private:
  std::mutex mutex_;
  std::atomic<bool> cancelled_{false};
  process::Child* child_ = nullptr;
};

class InstallRuns {
 public:
  // The run of a new install of `id`; one that is cancelled from the start once the editor ends.
  std::shared_ptr<InstallRun> begin(const std::string& id);
  // Forgets the run of `id` when it is this one.
  void finish(const std::string& id, const std::shared_ptr<InstallRun>& run);
  // Cancels the install of `id`; false when none runs.
  bool cancel(const std::string& id);
  // The editor ends: every run is cancelled, and every later one is too.
  void end_all();

 private:
  std::mutex mutex_;
  bool ended_ = false;
  std::map<std::string, std::shared_ptr<InstallRun>> runs_;
};

// Finishes the run when it leaves scope.
class RunScope {
 public:
  RunScope(InstallRuns& runs, std::string id) : runs_(runs), id_(std::move(id)), run_(runs.begin(id_)) {}
  ~RunScope() { runs_.finish(id_, run_); }
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;
  InstallRun& run() { return *run_; }

 private:
  InstallRuns& runs_;
  std::string id_;
  std::shared_ptr<InstallRun> run_;
};

}  // namespace core::packages

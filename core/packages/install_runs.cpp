/*
 * Settles the race between an install that moves on and a cancel that may come at any moment. The
 * mutex of a run guards its flag and child pointer together, so a child is ended either by the
 * cancel or, if it attaches later, by attach itself. Cancels through the registry copy the shared
 * pointers out and release the map's lock first, because cancelling a run can wait for a long
 * step.
 */
#include "core/packages/install_runs.h"

namespace core::packages {

CommandError cancelled_error() { return CommandError("packages.cancelled", "the install was cancelled"); }

void InstallRun::cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  if (child_) child_->kill_and_reap();
}

bool InstallRun::attach(process::Child* child) {
  std::lock_guard lock(mutex_);
  if (cancelled_) {
    child->kill_and_reap();
    return false;
  }
  child_ = child;
  return true;
}

void InstallRun::detach() {
  std::lock_guard lock(mutex_);
  child_ = nullptr;
}

bool InstallRun::unless_cancelled(const std::function<void()>& step) {
  std::lock_guard lock(mutex_);
  if (cancelled_) return false;
  step();
  return true;
}

std::shared_ptr<InstallRun> InstallRuns::begin(const std::string& id) {
  auto run = std::make_shared<InstallRun>();
  std::lock_guard lock(mutex_);
  if (ended_) run->cancel();
  runs_[id] = run;
  return run;
}

void InstallRuns::finish(const std::string& id, const std::shared_ptr<InstallRun>& run) {
  std::lock_guard lock(mutex_);
  // A second begin for the same id replaces the entry, so the older run must not erase it.
  if (auto it = runs_.find(id); it != runs_.end() && it->second == run) runs_.erase(it);
}

bool InstallRuns::cancel(const std::string& id) {
  std::shared_ptr<InstallRun> run;
  {
    std::lock_guard lock(mutex_);
    auto it = runs_.find(id);
    if (it == runs_.end()) return false;
    run = it->second;
  }
  run->cancel();
  return true;
}

void InstallRuns::end_all() {
  std::map<std::string, std::shared_ptr<InstallRun>> runs;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    runs = runs_;
  }
  for (auto& [id, run] : runs) run->cancel();
}

}  // namespace core::packages

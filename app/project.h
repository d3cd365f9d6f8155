// Project watchers, one per window.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace app::project {

// A window's watcher; dropping it stops the watching.
class Watcher {
 public:
  virtual ~Watcher() = default;
};

class Watching {
 public:
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<Watcher>> by_window;

  // Takes the window's watcher out under the lock and drops it after.
  void remove_window(const std::string& label);
};

}  // namespace app::project

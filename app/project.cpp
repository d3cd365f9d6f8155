#include "app/project.h"

namespace app::project {

void Watching::remove_window(const std::string& label) {
  std::unique_ptr<Watcher> dropped;
  {
    std::lock_guard lock(mutex);
    auto it = by_window.find(label);
    if (it == by_window.end()) return;
    dropped = std::move(it->second);
    by_window.erase(it);
  }
}

}  // namespace app::project

// The project tree's commands and the per-window project watchers: `tree_list` lists one
// folder, `tree_watch` keeps one debounced watcher per window on its local roots, which sends
// that window "tree-changed" with the folders that hold changed paths.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "app/lib/dispatcher.h"
#include "core/project/filters.h"
#include "core/watch/watcher.h"

namespace app {

// The filter record as the interface sends it; all four keys are required.
template <>
struct ArgReader<core::project::ProjectFilters> {
  static std::expected<core::project::ProjectFilters, std::string> read(const nlohmann::json& v);
};

namespace project {

// A window's watcher; dropping it stops the watching.
class Watcher {
 public:
  virtual ~Watcher() = default;
};

// The watcher `tree_watch` makes, with the roots of the window's last call (as sent).
class WindowWatch : public Watcher {
 public:
  std::unique_ptr<core::watch::DebouncedWatcher> watcher;
  std::vector<std::string> roots;
};

class Watching {
 public:
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<Watcher>> by_window;
  // Where "tree-changed" goes (window label, folders); when unset, the application's event to
  // that window. Tests set it.
  std::function<void(const std::string& label, const nlohmann::ordered_json& folders)> emit;

  // Takes the window's watcher out under the lock and drops it after.
  void remove_window(const std::string& label);
};

// Two roots are the same when their paths are equal component by component ("/a/b" and
// "/a/b/" are one root).
bool same_root(const std::string& a, const std::string& b);

// The payload of "tree-changed" for a batch, or none when it names no folder.
std::optional<nlohmann::ordered_json> tree_changed_payload(const std::vector<core::watch::WatchEvent>& events);

std::vector<Command> commands(Watching& watching);

}  // namespace project
}  // namespace app

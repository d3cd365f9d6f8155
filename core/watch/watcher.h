// A recursive file-system watcher over inotify with a debouncer: every folder below each
// watched root is watched (folders created later too); creations, deletions, moves, content
// changes, attribute changes and closes after writing are queued, and a debounce thread hands
// over, at every tick, the events that are at least `timeout` old as one batch in time order
// (of several events of one kind for one path only the last). Opens and reads are not
// reported, so looking at a tree never reports it as changed. Knows nothing of windows.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace core::watch {

struct WatchEvent {
  enum class Kind { Create, Modify, Attrib, CloseWrite, Remove, Rename, Rescan };
  Kind kind;
  // Create, Modify, Attrib, CloseWrite, Remove: the path; Rename: old and new path; Rescan
  // (events were lost): the watched roots themselves.
  std::vector<std::string> paths;
  bool operator==(const WatchEvent&) const = default;
};

struct DebounceSettings {
  std::chrono::milliseconds timeout{250};
  std::chrono::microseconds tick{62500};
};

// Called on the debounce thread with each batch, or with the watcher's errors.
using BatchHandler = std::function<void(const std::vector<WatchEvent>& events, const std::vector<std::string>& errors)>;

class DebouncedWatcher {
 public:
  // Starts the event thread and the debounce thread. Fails with the system's text when the
  // kernel's watcher cannot be created.
  static std::expected<std::unique_ptr<DebouncedWatcher>, std::string> create(DebounceSettings settings,
                                                                              BatchHandler handler);
  // Shuts the kernel's watcher down and stops the event thread; the debounce thread sees its
  // stop flag at its next tick and ends without being waited for. No batch follows.
  ~DebouncedWatcher();
  DebouncedWatcher(const DebouncedWatcher&) = delete;
  DebouncedWatcher& operator=(const DebouncedWatcher&) = delete;

  // Watches the root and every folder below it (links are not followed). A relative path is
  // taken from the current folder. Fails when the root cannot be watched; folders below it
  // that cannot be watched are skipped.
  std::expected<void, std::string> watch(const std::string& root);
  // Stops watching a root (folders shared with another root stay watched).
  std::expected<void, std::string> unwatch(const std::string& root);

  struct State;

 private:
  DebouncedWatcher() = default;
  std::shared_ptr<State> state_;
};

// The folders that hold the paths of a batch, distinct, in order of first appearance; a
// Rescan names its roots themselves. A path without a parent contributes nothing.
std::vector<std::string> changed_folders(const std::vector<WatchEvent>& events);

}  // namespace core::watch

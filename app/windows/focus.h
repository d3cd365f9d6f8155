// The window that had the focus last.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace app::windows {

class Focus {
 public:
  void record(std::string label) {
    std::lock_guard lock(mutex_);
    label_ = std::move(label);
  }
  std::optional<std::string> last() const {
    std::lock_guard lock(mutex_);
    return label_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> label_;
};

// The window that had the focus last while it is still open, else "main".
inline std::string focused_window_label(const Focus& focus, const std::function<bool(const std::string&)>& exists) {
  auto last = focus.last();
  return last && exists(*last) ? *last : std::string("main");
}

}  // namespace app::windows

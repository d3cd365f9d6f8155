// The window that had the focus last.
#pragma once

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

}  // namespace app::windows

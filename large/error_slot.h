// A shared optional text behind a mutex: the last background error of a document (index
// scan or journal flush). Knows nothing of where the error came from.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace large {

class ErrorSlot {
 public:
  void set(std::string text) {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
  }
  void clear() {
    std::lock_guard lock(mutex_);
    text_.reset();
  }
  [[nodiscard]] std::optional<std::string> get() const {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> text_;
};

}  // namespace large

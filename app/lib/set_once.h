// A value stored at most once: the first store wins, later ones have no effect.
#pragma once

#include <mutex>
#include <optional>

namespace app {

template <typename T>
class SetOnce {
 public:
  // True when this store took effect.
  bool set(T value) {
    std::lock_guard lock(mutex_);
    if (value_) return false;
    value_ = std::move(value);
    return true;
  }
  std::optional<T> get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<T> value_;
};

}  // namespace app

// A value behind a reader-writer lock, shared between threads. Readers hold a read guard
// for as long as they look at the value; a guard can be moved into a longer-lived holder
// (an unedited document snapshot keeps one until it is released).
#pragma once

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

namespace large {

template <typename T>
class RwGuarded {
 public:
  class ReadGuard {
   public:
    explicit ReadGuard(const RwGuarded& g) : lock_(g.mutex_), value_(&g.value_) {}
    const T& operator*() const { return *value_; }
    const T* operator->() const { return value_; }

   private:
    std::shared_lock<std::shared_mutex> lock_;
    const T* value_;  // points into the RwGuarded, which outlives the guard
  };

  class WriteGuard {
   public:
    explicit WriteGuard(RwGuarded& g) : lock_(g.mutex_), value_(&g.value_) {}
    WriteGuard(std::unique_lock<std::shared_mutex> lock, T* value) : lock_(std::move(lock)), value_(value) {}
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    std::unique_lock<std::shared_mutex> lock_;
    T* value_;
  };

  RwGuarded() = default;
  explicit RwGuarded(T value) : value_(std::move(value)) {}

  [[nodiscard]] ReadGuard read() const { return ReadGuard(*this); }
  [[nodiscard]] WriteGuard write() { return WriteGuard(*this); }
  // The write guard when nobody holds the lock, none otherwise; never waits.
  [[nodiscard]] std::optional<WriteGuard> try_write() {
    std::unique_lock<std::shared_mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    return WriteGuard(std::move(lock), &value_);
  }

 private:
  mutable std::shared_mutex mutex_;
  T value_;
};

}  // namespace large

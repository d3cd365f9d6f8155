// A page for app tests: runs the outbox's flushes on a thread of its own and keeps what each
// channel received (JSON messages, byte messages and the end), as a real page would. What
// the outbox calls holds the page's state by a shared owner, so producers that outlive the
// page (a terminal's threads, say) find nothing freed.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "framework/ipc.h"
#include "framework/outbox.h"

namespace app::testing {

class TestPage {
 public:
  using json = nlohmann::ordered_json;
  using OnBytes = std::function<void(std::uint32_t channel, const std::string& data)>;
  struct Message {
    bool bytes = false;
    json value;        // a JSON message
    std::string data;  // a byte message
  };

  // `on_bytes` runs on the page's thread for every byte message, after it is recorded.
  explicit TestPage(OnBytes on_bytes = {}) : s_(std::make_shared<State>()) {
    s_->on_bytes = std::move(on_bytes);
    outbox = std::make_shared<framework::Outbox>(
        [s = s_](std::function<void()> fn) {
          std::lock_guard lock(s->m);
          s->work.push_back(std::move(fn));
          s->cv.notify_all();
        },
        [s = s_](framework::Batch batch, std::function<void()> done) { take(*s, batch, std::move(done)); });
    thread_ = std::thread([s = s_] { run(*s); });
  }
  ~TestPage() {
    outbox->close();
    {
      std::lock_guard lock(s_->m);
      s_->stop = true;
    }
    s_->cv.notify_all();
    thread_.join();
  }

  // A call from this page.
  void bind(framework::Call& call) const {
    call.outbox = outbox;
    call.page = outbox->page();
  }

  // Waits until `done` holds for the messages so far, at most `timeout`.
  bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(s_->m);
    return s_->cv.wait_for(lock, timeout, done);
  }
  bool wait_end(std::uint32_t channel, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return wait_for([&] { return s_->ended.count(channel) > 0; }, timeout);
  }

  bool ended(std::uint32_t channel) {
    std::lock_guard lock(s_->m);
    return s_->ended.count(channel) > 0;
  }
  // The messages of a channel so far; the unlocked form inside a `wait_for` condition.
  const std::vector<Message>& messages_unlocked(std::uint32_t channel) { return s_->messages[channel]; }
  // Every byte a channel received so far, joined; the unlocked form inside a `wait_for` condition.
  const std::string& joined_unlocked(std::uint32_t channel) { return s_->joined[channel]; }
  std::string bytes(std::uint32_t channel) {
    std::lock_guard lock(s_->m);
    return s_->joined[channel];
  }
  // The messages so far, the unlocked form inside a `wait_for` condition.
  const std::vector<Message>& copy_unlocked(std::uint32_t channel) { return s_->messages[channel]; }
  std::vector<Message> copy(std::uint32_t channel) {
    std::lock_guard lock(s_->m);
    return s_->messages[channel];
  }
  // The channel of every message so far, in arrival order (ends not counted).
  std::vector<std::uint32_t> order() {
    std::lock_guard lock(s_->m);
    return s_->order;
  }

  std::shared_ptr<framework::Outbox> outbox;

 private:
  struct State {
    OnBytes on_bytes;
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::function<void()>> work;
    std::map<std::uint32_t, std::vector<Message>> messages;
    std::map<std::uint32_t, std::string> joined;
    std::map<std::uint32_t, bool> ended;
    std::vector<std::uint32_t> order;
    bool stop = false;
  };

  static void take(State& s, const framework::Batch& batch, std::function<void()> done) {
    const std::vector<std::uint8_t> bytes = base::base64_decode(batch.bytes_base64);
    std::vector<std::pair<std::uint32_t, std::string>> byte_messages;
    {
      std::lock_guard lock(s.m);
      json all = json::parse(batch.messages);
      for (auto& item : all) {
        const int kind = item[0];
        if (kind == 4) continue;
        const std::uint32_t channel = item[1];
        if (kind == 1) {
          s.order.push_back(channel);
          // Moved, not copied: a message may nest deeper than a copy could recurse.
          s.messages[channel].push_back({false, std::move(item[3]), {}});
        }
        if (kind == 2) {
          const std::size_t offset = item[3], length = item[4];
          std::string data(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                           bytes.begin() + static_cast<std::ptrdiff_t>(offset + length));
          s.order.push_back(channel);
          s.joined[channel] += data;
          s.messages[channel].push_back({true, nullptr, data});
          if (s.on_bytes) byte_messages.emplace_back(channel, std::move(data));
        }
        if (kind == 3) s.ended[channel] = true;
      }
    }
    for (const auto& [channel, data] : byte_messages) s.on_bytes(channel, data);
    done();
    s.cv.notify_all();
  }

  static void run(State& s) {
    std::unique_lock lock(s.m);
    for (;;) {
      s.cv.wait(lock, [&] { return s.stop || !s.work.empty(); });
      if (s.stop) return;
      auto fn = std::move(s.work.front());
      s.work.pop_front();
      lock.unlock();
      fn();
      lock.lock();
    }
  }

  std::shared_ptr<State> s_;
  std::thread thread_;
};

}  // namespace app::testing

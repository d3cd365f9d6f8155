// Calls through a real dispatcher from a benchmark, waited for as the page waits for them.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/lib/dispatcher.h"

namespace bench {

inline framework::Call json_call(std::string_view name, std::string_view body, std::string window = "main") {
  framework::Call c;
  c.name = std::string(name);
  c.body.assign(body.begin(), body.end());
  c.content_type = "application/json";
  c.window = std::move(window);
  return c;
}

// Dispatches and waits for the answer (asynchronous commands answer from a worker).
inline framework::Answer dispatch_and_wait(app::Dispatcher& dispatcher, framework::Call call) {
  std::mutex m;
  std::condition_variable cv;
  std::optional<framework::Answer> answer;
  dispatcher.dispatch(std::move(call), framework::Reply([&](framework::Answer a) {
                        std::lock_guard lock(m);
                        answer = std::move(a);
                        cv.notify_all();
                      }));
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return answer.has_value(); });
  return std::move(*answer);
}

inline std::string answer_text(const framework::Answer& a) { return {a.body.begin(), a.body.end()}; }

}  // namespace bench

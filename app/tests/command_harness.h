// Helpers of the app tests: calls with JSON or raw bodies run through a real Dispatcher (its
// argument reader, answer path and exception guard) over the tables a test hands it, the
// answers as the page sees them, and a temporary folder by its canonical path.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/lib/dispatcher.h"
#include "app/lib/worker_pool.h"

namespace app::testing {

inline framework::Call json_call(std::string_view name, const nlohmann::ordered_json& args,
                                 std::string window = "main") {
  framework::Call call;
  call.name = std::string(name);
  const std::string body = args.dump();
  call.body.assign(body.begin(), body.end());
  call.content_type = "application/json";
  call.window = std::move(window);
  return call;
}

// A call whose body is raw bytes, with its headers (names in lower case).
inline framework::Call raw_call(std::string_view name, std::string_view body,
                                std::map<std::string, std::string> headers = {}) {
  framework::Call call;
  call.name = std::string(name);
  call.body.assign(body.begin(), body.end());
  call.content_type = "application/octet-stream";
  call.headers = std::move(headers);
  call.window = "main";
  return call;
}

// One answer as the page receives it.
struct Answered {
  int status = 0;
  std::string mime;
  std::vector<std::uint8_t> body;

  explicit operator bool() const { return status == 200; }
  std::string text() const { return {body.begin(), body.end()}; }
  nlohmann::ordered_json json() const { return nlohmann::ordered_json::parse(text()); }
  // A refusal's text, or the error object's JSON text.
  std::string failure_text() const {
    if (status == 200) return "(success)";
    auto j = nlohmann::ordered_json::parse(text(), nullptr, false);
    return j.is_string() ? j.get<std::string>() : text();
  }
};

// The error object of a failed answer with its members in one order (zova, message, detail);
// an answer that is no object comes back as it is.
inline nlohmann::ordered_json error_members(const Answered& a) {
  EXPECT_FALSE(a) << a.text();
  const nlohmann::ordered_json got = nlohmann::ordered_json::parse(a.text(), nullptr, false);
  if (!got.is_object()) return got;
  nlohmann::ordered_json out;
  for (const char* key : {"zova", "message", "detail"})
    if (got.contains(key)) out[key] = got[key];
  return out;
}

// A dispatcher of its own over the tables it is given.
class Harness {
 public:
  Harness() = default;
  explicit Harness(std::span<const Command> table) { add(table); }
  void add(std::span<const Command> table) { dispatcher_.add(table); }
  Dispatcher& dispatcher() { return dispatcher_; }

  // Dispatches and waits for the answer (asynchronous commands answer from a worker).
  Answered call(framework::Call call, std::chrono::seconds limit = std::chrono::seconds(30)) {
    struct Slot {
      std::mutex mutex;
      std::condition_variable cv;
      std::optional<framework::Answer> answer;
    };
    auto slot = std::make_shared<Slot>();
    dispatcher_.dispatch(std::move(call), framework::Reply([slot](framework::Answer a) {
                           std::lock_guard lock(slot->mutex);
                           slot->answer = std::move(a);
                           slot->cv.notify_all();
                         }));
    std::unique_lock lock(slot->mutex);
    if (!slot->cv.wait_for(lock, limit, [&] { return slot->answer.has_value(); })) {
      ADD_FAILURE() << "no answer within " << limit.count() << " s";
      return {};
    }
    return Answered{slot->answer->status, slot->answer->mime, std::move(slot->answer->body)};
  }
  Answered json(std::string_view name, const nlohmann::ordered_json& args, std::string window = "main") {
    return call(json_call(name, args, std::move(window)));
  }

 private:
  WorkerPool pool_{2};
  WorkerPool blocking_{1, 16, std::chrono::seconds(5)};
  Dispatcher dispatcher_{pool_, nullptr, &blocking_};
};

// A temporary folder, by its canonical path, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kiv-app-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    path_ = std::filesystem::canonical(tmpl).string();
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace app::testing

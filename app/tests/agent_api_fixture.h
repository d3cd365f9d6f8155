// The provider bridge tests' ground: a fake provider on 127.0.0.1 (an OS-picked port) that
// answers with each test's route and keeps what it saw, streamed answers, and the bridge's
// commands over a test page with a keyring in memory and a HOME of their own.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/agent_api.h"
#include "app/tests/command_harness.h"
#include "app/tests/fixtures.h"
#include "app/tests/test_page.h"
#include "base/tests/test_util.h"
#include "core/tests/http_test_server.h"

namespace app::testing {

using json = nlohmann::ordered_json;
using core::testing::HttpConn;
using core::testing::HttpTestServer;
using core::testing::SeenRequest;

// Answers each request with the test's route; keeps every request seen.
class FakeProvider {
 public:
  using Route = std::function<void(HttpConn&, const SeenRequest&)>;
  explicit FakeProvider(Route route, const char* address = "127.0.0.1")
      : route_(std::move(route)), server_(
                                      [this](HttpConn& conn) {
          SeenRequest r;
          while (conn.read_request(r)) {
            {
              std::lock_guard lock(mutex_);
              seen_.push_back(r);
            }
            cv_.notify_all();
            route_(conn, r);
            if (r.headers.count("connection") && r.headers["connection"] == "close") break;
          }
        },
                                      nullptr, address) {}

  std::string base(const std::string& path = "/v1") const { return server_.url(path); }
  std::vector<SeenRequest> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  bool wait_requests(size_t n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return seen_.size() >= n; });
  }

 private:
  Route route_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<SeenRequest> seen_;
  HttpTestServer server_;
};

// A streamed answer: its head, then each piece as it is written; the connection ends it.
inline void stream(HttpConn& conn, const std::vector<std::string>& pieces, int status = 200) {
  conn.write("HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n");
  for (const auto& p : pieces) {
    conn.write(p);
    std::this_thread::yield();
  }
  ::shutdown(conn.fd(), SHUT_WR);
}

// Waits for the client to go (or the server to stop).
inline void until_client_leaves(HttpConn& conn) {
  while (!conn.read_some().empty()) {
  }
}

struct Bridge {
  std::shared_ptr<Keyring> keyring = std::make_shared<MemoryKeyring>();
  Harness harness;
  TestPage page;
  base::testing::TempDir dir;

  Bridge() {
    harness.add(agent_api::commands(keyring));
    ::setenv("HOME", dir.path().c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) ::unsetenv(v);
  }
  MemoryKeyring& memory() { return static_cast<MemoryKeyring&>(*keyring); }
  Answered call(std::string_view name, const json& args, std::chrono::seconds limit = std::chrono::seconds(30)) {
    framework::Call c = json_call(name, args);
    page.bind(c);
    return harness.call(std::move(c), limit);
  }
  // An answer that comes later: dispatched now, taken with `wait`.
  struct Later {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<framework::Answer> answer;
    Answered wait() {
      std::unique_lock lock(mutex);
      EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return answer.has_value(); })) << "no answer";
      if (!answer) return {};
      return Answered{answer->status, answer->mime, answer->body};
    }
  };
  std::shared_ptr<Later> start(std::string_view name, const json& args) {
    framework::Call c = json_call(name, args);
    page.bind(c);
    auto later = std::make_shared<Later>();
    harness.dispatcher().dispatch(std::move(c), framework::Reply([later](framework::Answer a) {
                                    std::lock_guard lock(later->mutex);
                                    later->answer = std::move(a);
                                    later->cv.notify_all();
                                  }));
    return later;
  }
  json request_args(const std::string& id, const std::string& provider, const std::string& base, std::uint32_t channel,
                    const std::string& path = "chat/completions") {
    return {{"id", id},     {"providerId", provider}, {"path", path}, {"body", {{"stream", true}, {"model", "m"}}},
            {"base", base}, {"proxy", nullptr},       {"events", "__CHANNEL__:" + std::to_string(channel)}};
  }
  std::vector<json> lines(std::uint32_t channel) {
    std::vector<json> out;
    for (const auto& m : page.copy(channel)) out.push_back(m.value["line"]);
    return out;
  }
};

// The error object whose message and detail are the same text.
inline json same(std::string_view code, const std::string& text) { return {{"zova", code}, {"message", text}, {"detail", text}}; }

}  // namespace app::testing

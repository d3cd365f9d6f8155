// An analysis_exec that a page follows: the call on a thread of its own and its output
// channel on a test page, for the console's tests on this machine and on a server.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/tests/command_harness.h"
#include "app/tests/test_page.h"

namespace app::testing {

class FollowedRun {
 public:
  FollowedRun(Harness& harness, nlohmann::ordered_json args) {
    args["output"] = "__CHANNEL__:1";
    run_ = std::thread([this, &harness, args = std::move(args)] {
      framework::Call call = json_call("analysis_exec", args);
      page.bind(call);
      answer = harness.call(std::move(call), std::chrono::seconds(60));
    });
  }
  ~FollowedRun() { join(); }
  FollowedRun(const FollowedRun&) = delete;
  FollowedRun& operator=(const FollowedRun&) = delete;

  void join() {
    if (run_.joinable()) run_.join();
  }
  // What one stream ("out" or "err") sent so far; the unlocked form inside page.wait_for.
  std::string text(std::string_view stream) { return text_of(page.copy(1), stream); }
  std::string text_unlocked(std::string_view stream) { return text_of(page.copy_unlocked(1), stream); }
  // Every message as sent, for a search of what must never be there.
  std::string all() {
    std::string out;
    for (const auto& m : page.copy(1)) out += m.value.dump();
    return out;
  }

  // Standard output begins with `start` and some error output came while the run goes on:
  // whole lines, none with `secret`.
  void expect_lines_while_running(std::string_view start, std::string_view secret) {
    EXPECT_TRUE(page.wait_for([&] { return text_unlocked("out").starts_with(start) && !text_unlocked("err").empty(); }));
    const std::string first = text("out");
    EXPECT_EQ(first.find(secret), std::string::npos) << first;
    EXPECT_TRUE(first.ends_with('\n')) << first;
    EXPECT_FALSE(page.ended(1));
  }
  // After a Stop: the run answers stopped, its channel ends and never carried `secret`.
  void expect_stopped(std::string_view secret) {
    join();
    ASSERT_TRUE(answer && *answer) << (answer ? answer->failure_text() : "no answer");
    EXPECT_EQ(answer->json()["stopped"], true);
    EXPECT_TRUE(page.wait_end(1));
    EXPECT_EQ(all().find(secret), std::string::npos) << all();
  }

  TestPage page;
  std::optional<Answered> answer;

 private:
  static std::string text_of(const std::vector<TestPage::Message>& messages, std::string_view stream) {
    std::string out;
    for (const auto& m : messages)
      if (m.value["stream"] == stream) out += m.value["text"].get<std::string>();
    return out;
  }
  std::thread run_;
};

}  // namespace app::testing

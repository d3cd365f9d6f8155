// Helpers of the terminal tests: a sink that keeps a terminal's output and end (shared with
// the terminal's threads, so it may outlive the test's view of it), and launches.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/terminal/local_terminal.h"

namespace core::terminal::testing {

class Captured {
 public:
  PumpSink sink() {
    return {[s = state_](std::vector<std::uint8_t> bytes) {
              std::lock_guard lock(s->m);
              s->out.append(bytes.begin(), bytes.end());
              if (auto t = s->terminal.lock()) t->ack(bytes.size());
              s->cv.notify_all();
            },
            [s = state_](std::optional<int> code) {
              std::lock_guard lock(s->m);
              s->exit = code;
              s->cv.notify_all();
            }};
  }
  // Acknowledges every batch to `t` from now on.
  void acknowledge(const std::shared_ptr<LocalTerminal>& t) {
    std::lock_guard lock(state_->m);
    state_->terminal = t;
  }
  // The end message's code; fails the test when none came in time.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(state_->m);
    const bool came = state_->cv.wait_for(lock, timeout, [&] { return state_->exit.has_value(); });
    EXPECT_TRUE(came) << "no end message; output so far: " << state_->out;
    return came ? *state_->exit : std::nullopt;
  }
  bool wait_output(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(state_->m);
    return state_->cv.wait_for(lock, timeout, [&] { return state_->out.find(text) != std::string::npos; });
  }
  std::string output() {
    std::lock_guard lock(state_->m);
    return state_->out;
  }

 private:
  struct State {
    std::mutex m;
    std::condition_variable cv;
    std::string out;
    std::optional<std::optional<int>> exit;
    std::weak_ptr<LocalTerminal> terminal;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

inline ShellLaunch launch_of(std::string program, std::vector<std::string> args, std::uint16_t cols = 80,
                             std::uint16_t rows = 24) {
  ShellLaunch l;
  l.program = std::move(program);
  l.args = std::move(args);
  l.cols = cols;
  l.rows = rows;
  return l;
}

// Runs the launch to its end and answers its output.
inline std::string output_of(const ShellLaunch& launch) {
  Captured c;
  auto t = spawn_local_pty(launch, c.sink());
  EXPECT_TRUE(t) << (t ? "" : t.error());
  if (!t) return {};
  c.wait_exit();
  return c.output();
}

}  // namespace core::terminal::testing

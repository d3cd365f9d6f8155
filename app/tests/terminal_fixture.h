// The fixture of the terminal tests: a throwaway home, data folder, tmux and screen folders,
// the terminal commands through a real Dispatcher, and a page whose channels the terminals
// write into. Each test ends every terminal it started.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "app/terminal/commands.h"
#include "app/tests/command_harness.h"
#include "app/tests/test_page.h"

namespace app::testing {

class TerminalTest : public ::testing::Test {
 protected:
  using json = nlohmann::ordered_json;

  struct Spawned {
    std::uint32_t id = 0;
    std::optional<std::uint32_t> pid;
    std::uint32_t output = 0, events = 0;
  };

  TerminalTest() : TerminalTest(terminal::no_ssh_sessions()) {}
  explicit TerminalTest(terminal::LookupSshSession ssh) {
    home_ = dir_.path() + "/home";
    std::filesystem::create_directories(home_);
    std::filesystem::create_directories(dir_.path() + "/tmux");
    std::filesystem::create_directories(dir_.path() + "/screen");
    ::chmod((dir_.path() + "/screen").c_str(), 0700);
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir_.path() + "/data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_.path() + "/config").c_str(), 1);
    ::setenv("TMUX_TMPDIR", (dir_.path() + "/tmux").c_str(), 1);
    ::setenv("SCREENDIR", (dir_.path() + "/screen").c_str(), 1);
    ::setenv("SHELL", "/bin/bash", 1);
    ::unsetenv("ZDOTDIR");
    ::unsetenv("TMUX");
    ::unsetenv("STY");
    harness_.add(terminal::commands(terminals_, ssh));
  }
  ~TerminalTest() override { terminal::end_all_terminals(terminals_); }

  // A call from the page, with its channels.
  Answered call(std::string_view name, const json& args, std::string window = "main") {
    framework::Call c = json_call(name, args, std::move(window));
    page_.bind(c);
    return harness_.call(std::move(c));
  }
  // terminal_spawn with two new channels; `args` needs no cols, rows or channels.
  Answered spawn_call(json args, Spawned& s, std::string window = "main") {
    s.output = ++channel_;
    s.events = ++channel_;
    if (!args.contains("cols")) args["cols"] = 80;
    if (!args.contains("rows")) args["rows"] = 24;
    args["output"] = "__CHANNEL__:" + std::to_string(s.output);
    args["events"] = "__CHANNEL__:" + std::to_string(s.events);
    auto r = call("terminal_spawn", args, std::move(window));
    if (r) {
      auto reply = r.json();
      s.id = reply["id"];
      if (!reply["pid"].is_null()) s.pid = reply["pid"].get<std::uint32_t>();
    }
    return r;
  }
  Spawned spawn(json args, std::string window = "main") {
    Spawned s;
    auto r = spawn_call(std::move(args), s, std::move(window));
    EXPECT_TRUE(r) << r.failure_text();
    return s;
  }
  // A custom program with its arguments.
  Spawned run(const std::string& program, std::vector<std::string> args = {}, json extra = json::object()) {
    extra["custom"] = {{"program", program}, {"args", args}};
    return spawn(std::move(extra));
  }

  // The end message once it came; null JSON when none came in time.
  json exit_of(const Spawned& s, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    if (!page_.wait_end(s.events, timeout)) return nullptr;
    auto messages = page_.copy(s.events);
    EXPECT_EQ(messages.size(), 1u);
    return messages.empty() ? json(nullptr) : messages.front().value;
  }
  // Waits until the output holds `text`.
  bool output_has(const Spawned& s, std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return page_.wait_for([&] { return page_.joined_unlocked(s.output).find(text) != std::string::npos; }, timeout);
  }
  void write(const Spawned& s, const std::string& data) {
    auto r = call("terminal_write", {{"id", s.id}, {"data", data}});
    EXPECT_TRUE(r) << r.failure_text();
  }
  void ack(const Spawned& s, std::uint64_t bytes) {
    auto r = call("terminal_ack", {{"id", s.id}, {"bytes", bytes}});
    EXPECT_TRUE(r) << r.failure_text();
  }
  void kill(const Spawned& s) { EXPECT_TRUE(call("terminal_kill", {{"id", s.id}})); }

  // The error object of a failed call, its members in the order zova, message, detail.
  static json error_of(const Answered& r) {
    EXPECT_FALSE(r);
    if (r) return nullptr;
    const json e = json::parse(r.text());
    EXPECT_EQ(e.size(), 3u) << e.dump();
    return {{"zova", e.value("zova", json())}, {"message", e.value("message", json())}, {"detail", e.value("detail", json())}};
  }

  TempDir dir_;
  std::string home_;
  terminal::Terminals terminals_;
  TestPage page_;
  Harness harness_;
  std::uint32_t channel_ = 0;
};

// Whether the process is gone (or only a zombie waiting for a parent that is not us).
inline bool process_gone(std::uint32_t pid) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!f) return true;
  char buf[512] = {};
  const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  std::string stat(buf, n);
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

}  // namespace app::testing

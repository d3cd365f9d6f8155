// The command-line agent tests' ground: stub agents as shell scripts on a temporary PATH and
// HOME, the agent commands over a test page, and what their channels carried. Knows no single
// agent's behaviour.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/agent_cli.h"
#include "app/tests/command_harness.h"
#include "app/tests/test_page.h"
#include "base/tests/test_util.h"

namespace app::testing {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
inline void write_script(const fs::path& path, const std::string& body, mode_t mode = 0755) {
  fs::create_directories(path.parent_path());
  base::testing::write_file(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), mode);
}

// A temporary PATH (its own bin first, then the system's for sh and friends) and HOME.
class AgentGround {
 public:
  AgentGround() {
    // As the program does at its start: a write to an agent that has gone fails with EPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    fs::create_directories(bin());
    fs::create_directories(home());
    ::setenv("PATH", (bin().string() + ":/usr/bin:/bin").c_str(), 1);
    ::setenv("HOME", home().c_str(), 1);
    ::unsetenv("CODEX_HOME");
    ::unsetenv("GEMINI_API_KEY");
    ::unsetenv("GOOGLE_API_KEY");
  }
  fs::path bin() const { return dir_.path() / "bin"; }
  fs::path home() const { return dir_.path() / "home"; }
  fs::path root() const { return dir_.path(); }

 private:
  base::testing::TempDir dir_;
};

class Agents {
 public:
  Agents() { harness.add(agent_cli::commands(clis, follow)); }
  ~Agents() { clis.stop_all(); }

  Answered call(std::string_view name, const json& args) {
    framework::Call c = json_call(name, args);
    page.bind(c);
    return harness.call(std::move(c));
  }
  Answered start(const std::string& id, const std::string& program, std::uint32_t channel,
                          const json& args = json::array(), const json& cwd = nullptr, const json& env = nullptr) {
    return call("agent_cli_start", {{"id", id}, {"program", program}, {"args", args}, {"cwd", cwd}, {"env", env},
                                    {"events", "__CHANNEL__:" + std::to_string(channel)}});
  }
  std::vector<json> messages(std::uint32_t channel) {
    std::vector<json> out;
    for (const auto& m : page.copy(channel)) out.push_back(m.value);
    return out;
  }
  std::vector<json> until_end(std::uint32_t channel) {
    EXPECT_TRUE(page.wait_end(channel, std::chrono::seconds(30))) << "channel " << channel << " did not end";
    return messages(channel);
  }

  agent_cli::Clis clis;
  agent_cli::CodexFollow follow;
  TestPage page;
  Harness harness;
};

inline std::vector<json> of_kind(const std::vector<json>& all, std::string_view kind) {
  std::vector<json> out;
  for (const auto& m : all)
    if (m["kind"] == kind) out.push_back(m);
  return out;
}

// Whether the process has gone (or is a zombie), waiting for it a while.
inline bool gone(pid_t pid) {
  const auto dead = [&] {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pid_text, name, state;
    return !(stat >> pid_text >> name >> state) || state == "Z";
  };
  for (int i = 0; i < 1000 && !dead(); ++i) ::usleep(10000);
  return dead();
}

inline json out_line(const std::string& s) { return json{{"kind", "out"}, {"line", s}}; }
inline json err_line(const std::string& s) { return json{{"kind", "err"}, {"line", s}}; }
inline json exit_with(const json& code) { return json{{"kind", "exit"}, {"zova", code}}; }

}  // namespace app::testing

// The fixture of the SSH command tests: a test sshd, the SSH state with a keyring in memory
// (or the real one), its events kept, and an answerer that replies to "ssh-prompt" through
// `ssh_answer` as the prompt dialog would. The terminal commands see the real session lookup.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "app/ssh/commands.h"
#include "app/tests/fixtures.h"
#include "app/tests/terminal_fixture.h"
#include "core/tests/ssh_test_util.h"

namespace app::testing {

struct SshStateHolder {
  ssh::Ssh ssh;
};

class SshTest : protected SshStateHolder, public TerminalTest {
 protected:
  using json = nlohmann::ordered_json;

  struct Event {
    std::optional<std::string> label;
    std::string name;
    json payload;
  };

  explicit SshTest(core::ssh::testing::SshdOptions options = {})
      : TerminalTest(ssh::terminal_lookup(ssh)), sshd_(options) {
    ssh.keyring = keyring_;
    ssh.limits.transport = std::chrono::milliseconds(3000);
    ssh.limits.key_exchange = std::chrono::milliseconds(3000);
    ssh.watch_period = std::chrono::milliseconds(300);
    ssh.events = [this](const std::optional<std::string>& label, std::string_view name, const json& payload) {
      {
        std::lock_guard lock(events_m_);
        events_.push_back({label, std::string(name), payload});
      }
      events_cv_.notify_all();
      if (name == "ssh-prompt") answer_later(payload);
      return true;
    };
    harness_.add(ssh::commands(ssh));
  }
  ~SshTest() override {
    ssh.shut_down();
    for (auto& t : answerers_) t.join();
  }

  // The settings of a key login to the test server under `id`.
  json spec(const std::string& id = "srv") const {
    return {{"id", id},     {"name", "Server " + id},  {"host", "127.0.0.1"},  {"port", sshd_.port()},
            {"user", sshd_.user()}, {"auth", "key"}, {"keyPath", sshd_.key()}};
  }
  std::string app_known_hosts() const { return dir_.path() + "/data/Kiv Zova/ssh/known_hosts"; }
  // Records the test server's key in the program's own file.
  void trust(std::uint16_t port = 0) {
    std::filesystem::create_directories(dir_.path() + "/data/Kiv Zova/ssh");
    std::string line = sshd_.host_key_line();
    line = line.substr(0, line.find(' ', line.find(' ') + 1));
    core::ssh::testing::write_text(app_known_hosts(), "[127.0.0.1]:" + std::to_string(port ? port : sshd_.port()) + " " + line + "\n");
  }
  Answered connect(const json& s, std::string window = "main") { return call("ssh_connect", {{"spec", s}}, std::move(window)); }

  // Answers the next prompts, in order; an answer that is a function decides from the payload.
  void answer_with(json answer) {
    std::lock_guard lock(events_m_);
    answers_.push_back(std::move(answer));
  }

  std::vector<Event> events() {
    std::lock_guard lock(events_m_);
    return events_;
  }
  std::vector<json> events_named(const std::string& name) {
    std::vector<json> out;
    for (const auto& e : events())
      if (e.name == name) out.push_back(e.payload);
    return out;
  }
  std::vector<std::string> statuses(const std::string& id) {
    std::vector<std::string> out;
    for (const auto& e : events_named("ssh-status"))
      if (e["id"] == id) out.push_back(e["status"]);
    return out;
  }
  bool wait_event(const std::function<bool(const std::vector<Event>&)>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(events_m_);
    return events_cv_.wait_for(lock, timeout, [&] { return done(events_); });
  }

  std::shared_ptr<MemoryKeyring> keyring_ = std::make_shared<MemoryKeyring>();
  core::ssh::testing::TestSshd sshd_;

 private:
  void answer_later(const json& payload) {
    std::optional<json> answer;
    {
      std::lock_guard lock(events_m_);
      if (answers_.empty()) return;
      answer = std::move(answers_.front());
      answers_.pop_front();
    }
    const std::uint64_t id = payload["id"];
    answerers_.emplace_back([this, id, answer = *answer] {
      auto r = harness_.json("ssh_answer", {{"id", id}, {"answer", answer}});
      EXPECT_TRUE(r) << r.failure_text();
    });
  }

  std::mutex events_m_;
  std::condition_variable events_cv_;
  std::vector<Event> events_;
  std::deque<json> answers_;
  std::vector<std::thread> answerers_;
};

}  // namespace app::testing

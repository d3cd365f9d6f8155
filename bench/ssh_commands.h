// What the SSH benchmarks share: the SSH commands (and any further tables) through the
// dispatcher as the window calls them, with a home and data folder of their own whose
// known-hosts file lists the benchmark's servers; a page that takes every message at once;
// the test sshd's sshd.env.
#pragma once

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/dispatch.h"
#include "app/lib/dispatcher.h"
#include "app/lib/keyring.h"
#include "app/lib/worker_pool.h"
#include "app/ssh/commands.h"
#include "framework/outbox.h"

namespace bench {

// The KEY=value lines of the test sshd's sshd.env.
inline std::map<std::string, std::string> read_env(const std::string& path) {
  std::map<std::string, std::string> env;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    if (auto eq = line.find('='); eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
  return env;
}

class NoKeyring : public app::Keyring {
 public:
  std::optional<std::string> get(const std::string&) override { return std::nullopt; }
  void set(const std::string&, const std::string&) override {}
  void remove(const std::string&) override {}
};

// A page that takes every batch at once: messages cost what they cost in the program, short
// of the page's own work.
class Page {
 public:
  Page() {
    outbox = std::make_shared<framework::Outbox>(
        [this](std::function<void()> fn) {
          std::lock_guard lock(m_);
          work_.push_back(std::move(fn));
          cv_.notify_all();
        },
        [](framework::Batch, std::function<void()> done) { done(); });
    thread_ = std::thread([this] {
      std::unique_lock lock(m_);
      for (;;) {
        cv_.wait(lock, [&] { return stop_ || !work_.empty(); });
        if (stop_) return;
        auto fn = std::move(work_.front());
        work_.pop_front();
        lock.unlock();
        fn();
        lock.lock();
      }
    });
  }
  ~Page() {
    outbox->close();
    {
      std::lock_guard lock(m_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  std::shared_ptr<framework::Outbox> outbox;

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> work_;
  bool stop_ = false;
  std::thread thread_;
};

class SshCommands {
 public:
  using json = nlohmann::ordered_json;

  // `more` gives further command tables over the same SSH state.
  explicit SshCommands(const std::string& root,
                       const std::function<std::vector<std::vector<app::Command>>(app::ssh::Ssh&)>& more = {})
      : root_(root) {
    std::filesystem::create_directories(root + "/home");
    std::filesystem::create_directories(root + "/data/Kiv Zova/ssh");
    ssh_.keyring = std::make_shared<NoKeyring>();
    ssh_.env = [root](const char* name) -> std::optional<std::string> {
      const std::string_view n(name);
      if (n == "HOME") return root + "/home";
      if (n == "XDG_DATA_HOME") return root + "/data";
      if (n == "XDG_CONFIG_HOME") return root + "/config";
      if (n == "SSH_AUTH_SOCK") return std::nullopt;
      const char* v = ::getenv(name);
      return v ? std::optional<std::string>(v) : std::nullopt;
    };
    ssh_.events = [](const std::optional<std::string>&, std::string_view, const json&) { return true; };
    table_ = app::ssh::commands(ssh_);
    if (more)
      for (auto& t : more(ssh_))
        for (auto& c : t) table_.push_back(std::move(c));
    dispatcher_.add(table_);
  }
  ~SshCommands() { ssh_.shut_down(); }

  // Logs in as `id` to the server of that sshd.env through `port` (its own by default),
  // trusting its host key there.
  bool connect(const std::string& id, std::map<std::string, std::string>& env, std::optional<std::uint16_t> port = {}) {
    const std::uint16_t p = port ? *port : static_cast<std::uint16_t>(std::stoi(env["PORT"]));
    std::string type, body;
    std::ifstream(env["HOST_KEY"]) >> type >> body;
    std::ofstream(root_ + "/data/Kiv Zova/ssh/known_hosts", std::ios::app)
        << "[127.0.0.1]:" << p << " " << type << " " << body << "\n";
    const json spec = {{"id", id},          {"name", id},    {"host", "127.0.0.1"}, {"port", p},
                       {"user", env["USER"]}, {"auth", "key"}, {"keyPath", env["CLIENT_KEY"]}};
    return call("ssh_connect", {{"spec", spec}}).has_value();
  }

  // The reply's JSON; none (and a line on standard error) when the command failed.
  std::optional<json> call(std::string_view name, const json& args) {
    framework::Call c = bench::json_call(name, args.dump());
    c.outbox = page_.outbox;
    c.page = page_.outbox->page();
    const framework::Answer answer = bench::dispatch_and_wait(dispatcher_, std::move(c));
    const std::string text = bench::answer_text(answer);
    if (answer.status != 200) {
      fmt::print(stderr, "{} failed: {}\n", name, text);
      return std::nullopt;
    }
    return json::parse(text);
  }

 private:
  std::string root_;
  app::ssh::Ssh ssh_;
  Page page_;
  app::WorkerPool pool_{4};
  app::Dispatcher dispatcher_{pool_};
  std::vector<app::Command> table_;
};

}  // namespace bench

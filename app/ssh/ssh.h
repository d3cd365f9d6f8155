// The SSH sessions state: the live sessions by connection id, the transfer cancel flags, the
// prompts that connection attempts wait on, and the watcher that reports lost connections.
// Every remote command starts with `lookup_ssh_session`.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "app/lib/app_dirs.h"
#include "app/lib/error_json.h"
#include "app/lib/keyring.h"
#include "core/ssh/connect.h"
#include "core/ssh/remote/exec_step.h"
#include "core/ssh/sftp/session.h"

namespace framework {
class Application;
}

// Declared only: the agent's headers carry the engine's protocol types.
namespace core::ssh {
struct AgentSlot;
struct AgentHandle;
}  // namespace core::ssh

namespace app::ssh {

struct SshSession {
  std::shared_ptr<core::ssh::sftp::Sftp> sftp;
  std::string home;  // "/" when it could not be resolved
  std::shared_ptr<core::ssh::Connection> connection;
  std::optional<std::string> host_key;  // the server key's fingerprint
  // The remote agent on this connection: deployed at most once, the outcome kept here
  // (made on first use by ensure_session_agent).
  std::mutex agent_mutex;
  std::shared_ptr<core::ssh::AgentSlot> agent;
  std::atomic<bool> closing{false};
};

// The connection's flag is set and its loop still runs.
bool is_session_live(const SshSession& session);

// Where events go: a label for one window's pages, none for every window. False when the
// event could not be sent.
using EventSink = std::function<bool(const std::optional<std::string>& label, std::string_view event,
                                     const nlohmann::ordered_json& payload)>;

// The questions connection attempts wait on, by id (1, 2, 3, … never reused).
class PendingPrompts {
 public:
  // Emits the question through `send` (completed with its id) and waits for its answer;
  // none when sending failed, the answer is null, the window went away, the interrupt fired
  // or the prompts were shut down.
  std::optional<nlohmann::json> ask(const std::string& window, nlohmann::ordered_json question,
                                    const std::function<bool(const nlohmann::ordered_json&)>& send,
                                    const core::ssh::Interrupt& interrupt);
  // Hands the answer to its question; an unknown id is ignored.
  void answer(std::uint64_t id, nlohmann::json value);
  // The questions to that window end unanswered.
  void drop_window(const std::string& window);
  // Every question ends unanswered, and later ones at once.
  void shut_down();

 private:
  struct Open {
    std::string window;
    std::optional<nlohmann::json> value;
    bool done = false;
  };
  std::atomic<std::uint64_t> next_{0};
  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<std::uint64_t, std::shared_ptr<Open>> open_;
  bool shut_down_ = false;
};

class Ssh {
 public:
  Ssh();
  ~Ssh();
  Ssh(const Ssh&) = delete;
  Ssh& operator=(const Ssh&) = delete;

  std::mutex sessions_mutex;
  std::unordered_map<std::string, std::shared_ptr<SshSession>> sessions;

  std::mutex transfers_mutex;
  std::unordered_map<std::string, std::shared_ptr<std::atomic<bool>>> transfers;

  PendingPrompts prompts;

  // What tests replace: the keyring, the environment (HOME, XDG_DATA_HOME, SSH_AUTH_SOCK is
  // read by the core), the time limits, the watcher's period and where events go.
  std::shared_ptr<Keyring> keyring = std::make_shared<SecretServiceKeyring>();
  EnvLookup env = process_env();
  core::ssh::ConnectLimits limits;
  std::chrono::milliseconds watch_period{3000};
  // How long a remote Git status, head text, trust or discovery step may take.
  std::chrono::milliseconds step_limit = core::ssh::remote::kRemoteStepLimit;
  EventSink events;

  // The sink of a command: the test's, else the application's events (sink.cpp, beside the
  // window system).
  EventSink sink(framework::Application* app);
  // Watches the session until it is gone, closing or lost; a lost one sends "lost" once.
  void watch(const std::string& id, const std::weak_ptr<SshSession>& session, EventSink sink);
  // At exit: no more events or questions, every session disconnected, the watcher stopped.
  void shut_down();

  // Held by an attempt that runs on a thread of its own; the state outlives every one.
  class Attempt {
   public:
    explicit Attempt(Ssh& ssh);
    ~Attempt();
    Attempt(const Attempt&) = delete;
    Attempt& operator=(const Attempt&) = delete;

   private:
    Ssh& ssh_;
  };

 private:
  struct Watched {
    std::string id;
    std::weak_ptr<SshSession> session;
    EventSink sink;
    std::chrono::steady_clock::time_point next;
  };
  void watch_loop();

  std::mutex attempts_mutex_;
  std::condition_variable attempts_cv_;
  int attempts_ = 0;
  std::mutex emit_mutex_;
  std::mutex watch_mutex_;
  std::condition_variable watch_cv_;
  std::vector<Watched> watched_;
  std::thread watcher_;
  bool stopping_ = false;
  std::atomic<bool> shut_down_{false};
};

// The agent's handle on the session's connection once it answers there, deploying it on the
// first call; none when it cannot be had (then and on every later call).
// `agent_program_for` is core::ssh::AgentProgramFor.
std::shared_ptr<const core::ssh::AgentHandle> ensure_session_agent(
    SshSession& session,
    const std::function<std::optional<std::vector<std::uint8_t>>(std::string_view arch)>& agent_program_for);

// The live session of `id`, or "ssh.offline" "not connected: {id}" with the id as detail.
std::expected<std::shared_ptr<SshSession>, CommandError> lookup_ssh_session(Ssh& ssh, const std::string& id);

// "ssh-status" {id, status} to every window; a failure is ignored.
void emit_ssh_status(const EventSink& sink, const std::string& id, std::string_view status);

}  // namespace app::ssh

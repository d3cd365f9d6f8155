// The MCP server's state: the shared part that outlives stops and restarts (token, sessions,
// calls waiting for a window, the window's tool catalogue), the running-server record, the
// status the interface shows, and the signal the window tools wait on.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "app/lib/error_json.h"
#include "app/lib/keyring.h"
#include "app/mcp/call_wake.h"
#include "app/mcp/host.h"

namespace app::mcp {

// Wakes everyone who waits for a window to be resized; a later waiter is not woken.
class ResizeSignal {
 public:
  void wake_all() {
    std::lock_guard lock(mutex_);
    ++generation_;
    cv_.notify_all();
  }
  // Taken before a state test, so a wake between the test and the wait is not missed.
  std::uint64_t generation() {
    std::lock_guard lock(mutex_);
    return generation_;
  }
  // True when woken since `seen` before `deadline`.
  bool wait_since(std::uint64_t seen, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return cv_.wait_until(lock, deadline, [&] { return generation_ != seen; });
  }
  template <typename Duration>
  bool wait_for(Duration timeout) {
    return wait_since(generation(), std::chrono::steady_clock::now() + timeout);
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::uint64_t generation_ = 0;
};

inline constexpr std::string_view kTokenEntry = "agent/mcp-token";

// A call waiting for its window's answer: the answer's sender and the wait it wakes.
struct PendingReply {
  PendingReply() = default;
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  // Answered or dropped unanswered, the wait hears of it at once.
  ~PendingReply() {
    if (wake) wake->wake();
  }
  std::promise<nlohmann::json> promise;
  std::shared_ptr<CallWake> wake;
  // The window asked: its page going ends the wait.
  std::string label;
};

// Everything the server's threads share; created once and never replaced.
struct McpShared {
  std::mutex token_mutex;
  std::string token;

  std::mutex pending_mutex;
  std::unordered_map<std::uint64_t, std::shared_ptr<PendingReply>> pending_replies;
  std::atomic<std::uint64_t> next_request_id = 0;

  std::mutex windows_mutex;
  std::unordered_map<std::string, std::string> session_windows;
  std::mutex clients_mutex;
  std::unordered_map<std::string, std::string> session_clients;
  // The waits of calls made in a known session: deleting the session wakes them to look again.
  std::unordered_multimap<std::string, std::shared_ptr<CallWake>> session_calls;

  std::mutex catalog_mutex;
  std::optional<nlohmann::json> catalog_cache;

  // The windows, as the server's threads reach them; set once the application exists.
  std::shared_ptr<Host> host;
  // Caps every wait for a window (tests); zero: the waits as they are.
  std::chrono::milliseconds wait_cap{0};
  // Woken on every resize of any window; the window tools wait on it.
  ResizeSignal window_resized;

  std::string token_copy() {
    std::lock_guard lock(token_mutex);
    return token;
  }
};

class Listener;

// The running server: its listener (whose accept loop ends when this is dropped) and port.
struct RunningServer {
  std::shared_ptr<Listener> listener;
  std::uint16_t port = 0;
};

struct McpStatus {
  bool running = false;
  std::uint16_t port = 0;
  std::string url;
  std::string token;
};

// How long a start waits for the keyring's answer.
inline constexpr std::chrono::seconds kKeyringWait{10};

struct Mcp {
  Mcp() = default;
  // The process's state is never destroyed; a test's stops its server.
  ~Mcp();
  Mcp(const Mcp&) = delete;
  Mcp& operator=(const Mcp&) = delete;

  std::shared_ptr<McpShared> shared = std::make_shared<McpShared>();
  std::mutex server_mutex;
  std::optional<RunningServer> server;
  // A start gives up on a keyring that does not answer (a prompt nobody sees) after kKeyringWait.
  std::shared_ptr<Keyring> keyring =
      std::make_shared<SecretServiceKeyring>(std::string(kKeyringService), kKeyringWait);
  std::chrono::milliseconds keyring_wait = kKeyringWait;  // the keyring's wait, as the failure says it
  ResizeSignal& window_resized = shared->window_resized;
};

// A failure of this subsystem: code "agent", the text as message and detail.
CommandError agent_error(std::string text);

// `n` random bytes as 2n lower-case hexadecimal digits; empty when the source fails.
std::string random_hex_token(std::size_t n);

// The failure of a start whose keyring did not answer: code "mcp.keyringSilent", the seconds
// waited as detail.
CommandError keyring_silent_error(std::chrono::milliseconds waited);

// The token for a start: the keyring's when it is at least 32 bytes, else a new one (stored).
// A keyring that does not answer fails it (keyring_silent_error); the token is kept as it was.
std::expected<void, CommandError> load_mcp_token(Mcp& mcp);
// Takes the running server out and signals its accept loop; open connections are closed too.
void stop_mcp_server(Mcp& mcp);
McpStatus mcp_status_info(Mcp& mcp);
nlohmann::ordered_json serialize_mcp_status(const McpStatus& status);
// A new token, stored and in force at once.
McpStatus new_mcp_token(Mcp& mcp);

// Starts the server on 127.0.0.1:`port` (0: a port the system picks, recorded as bound).
std::expected<McpStatus, CommandError> start_mcp_server(Mcp& mcp, std::uint16_t port);

// Hands an agent_reply to the call waiting for `id`; unknown ids change nothing.
void deliver_reply(McpShared& shared, std::uint64_t id, nlohmann::json result);
// Every call waiting on window `label` fails now with `text`: its page, or the window, went.
void fail_window_replies(McpShared& shared, const std::string& label, std::string_view text);

}  // namespace app::mcp

// One request to the remote agent: a fresh exec channel, one request frame written, the
// greeting looked for among whatever the server prints, reply frames handed over until the
// final one, and the channel closed; the error every agent caller sees. Knows nothing of
// deployment or of what the replies mean.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "base/io_error.h"
#include "agent_link/connection.h"
#include "large/remote/agent_protocol.h"

namespace core::ssh {

// An agent made usable on one connection: the command line that starts it on every new
// channel, and the connection the channels are opened on.
struct AgentHandle {
  std::string command;
  std::shared_ptr<AgentConnection> connection;
};
using SharedAgentHandle = std::shared_ptr<const AgentHandle>;

struct AgentError {
  enum class Kind { Unavailable, Remote, Stopped, Cancelled };
  Kind kind = Kind::Stopped;
  std::string text;     // Unavailable, Stopped; Remote: the code
  std::string message;  // Remote

  static AgentError unavailable(std::string t) { return {Kind::Unavailable, std::move(t), {}}; }
  static AgentError remote(std::string code, std::string m) { return {Kind::Remote, std::move(code), std::move(m)}; }
  static AgentError stopped(std::string t) { return {Kind::Stopped, std::move(t), {}}; }
  static AgentError cancelled() { return {Kind::Cancelled, {}, {}}; }

  // "agent unavailable: {}", "{code}: {message}", "agent stopped: {}", "cancelled".
  [[nodiscard]] std::string display() const;
  bool operator==(const AgentError&) const = default;
};

inline void PrintTo(const AgentError& e, std::ostream* os) { *os << e.display(); }

// Stopped with the error's display text.
AgentError agent_error_from_io(const base::IoError& error);
// Unavailable with the SSH error's display text.
AgentError agent_error_from_ssh(std::string ssh_error_text);
// Cancelled: kind Interrupted, "cancelled"; the others: kind Other with their display text.
base::IoError agent_error_into_io(const AgentError& error);

inline constexpr std::chrono::milliseconds kAgentPoll{200};
inline constexpr std::chrono::milliseconds kAgentGreetingLimit{30'000};
inline constexpr size_t kAgentNoiseLimit = 65'537;   // output bytes without a greeting
inline constexpr size_t kAgentErrorOutputCap = 16'384;
inline constexpr size_t kAgentWritePiece = 8192;
inline constexpr uint32_t kAgentReplyLimit = 1'073'741'824;

struct ExchangeLimits {
  // A refused exec or no greeting by then ends the exchange as "no agent answer"; after the
  // greeting no limit holds (a save's fsync of gigabytes is silent).
  std::chrono::milliseconds greeting = kAgentGreetingLimit;
};

// Handed every reply but Done and Failure, in order; an error it answers ends the exchange
// as Stopped with the error's text.
using AgentReplyHandler = std::function<base::IoResult<void>(large::AgentReply)>;
// Polled after 200 ms without a channel message and after every batch of output.
using AgentCancelCheck = std::function<bool()>;

// Blocks the calling thread until the agent's final reply, a failure or a cancel. Success
// means Done came.
std::expected<void, AgentError> run_agent_request(const AgentHandle& agent, const large::AgentRequest& request,
                                                  const AgentReplyHandler& on_reply, const AgentCancelCheck& cancelled,
                                                  const ExchangeLimits& limits = {});

}  // namespace core::ssh

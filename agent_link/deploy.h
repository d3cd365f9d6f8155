// Making the editor's own agent answer on a connection: the server's system and processor
// asked with uname, the matching program proved with a Hello, uploaded into the remote
// home's ".cache/kiv-code" when that fails, proved again and older agent files cleared
// away. The outcome stays with the connection. Knows nothing of where the programs come
// from: the caller hands them in.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent_link/connection.h"
#include "agent_link/exchange.h"

namespace core::ssh {

// The agent's state on one live connection; a reconnected connection starts Untried again.
struct AgentState {
  enum class Kind { Untried, Ready, Failed };
  Kind kind = Kind::Untried;
  SharedAgentHandle handle;  // Ready
  std::string failure;       // Failed: the AgentError's display text
};

// The connection record's slot: the state behind the lock that serialises deployments on
// one connection (held across the network steps, so a second open waits for the first).
struct AgentSlot {
  std::mutex lock;
  AgentState state;
};

// The program bytes for "x86_64" or "aarch64", or none.
using AgentProgramFor = std::function<std::optional<std::vector<uint8_t>>(std::string_view arch)>;

inline constexpr uint32_t kAgentFileMode = 0700;
inline constexpr std::chrono::milliseconds kUnameLimit{30'000};

struct DeployLimits {
  std::chrono::milliseconds uname = kUnameLimit;
  ExchangeLimits hello;
};

// The home folder without trailing "/" followed by "/.cache/kiv-code".
std::string agent_folder(std::string_view home);
// "agent-0.8.3-" and the hash as 16 lower-case hexadecimal digits.
std::string agent_file_name(uint64_t program_hash);
// FNV-1a, 64 bits, over every byte.
uint64_t agent_program_hash(std::span<const uint8_t> program);

// The architecture of the program for the words of "uname -sm", or the Unavailable text
// ("system Darwin", "processor armv7l").
std::expected<std::string, std::string> agent_arch_from_uname(std::span<const uint8_t> output);

// One Hello exchange: success when a HelloReply of protocol 1 reports `expected_hash`;
// Unavailable "no answer", "another version" or the exchange's Stopped text; Remote and
// Cancelled as they came.
std::expected<void, AgentError> check_agent_hello(const AgentHandle& handle, uint64_t expected_hash,
                                                  const ExchangeLimits& limits = {});

// The handle once the agent is Ready on the connection, none when it is not (now or from an
// earlier try); never fails. A failure is written to standard error after "agente: " and
// kept as Failed.
SharedAgentHandle ensure_remote_agent(const std::shared_ptr<AgentConnection>& connection, AgentSlot& slot,
                                      const AgentProgramFor& agent_program_for, const DeployLimits& limits = {});

}  // namespace core::ssh

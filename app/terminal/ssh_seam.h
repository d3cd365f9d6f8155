// What the terminal commands need of the SSH layer: the live session of a connection id, a
// command run on it, and a shell channel opened on it. The SSH module supplies the real
// lookup (app/ssh); tests may give one of their own, or none, in which nothing is live.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/lib/error_json.h"
#include "core/terminal/persistent.h"
#include "core/terminal/terminal_handle.h"
#include "framework/channel.h"

namespace app::terminal {

struct SshExecOutput {
  std::string out;  // standard output bytes
  std::string err;  // standard error bytes
  std::optional<std::uint32_t> status;
};

// The `remote` branch of terminal_spawn, after the common checks.
struct RemoteShellRequest {
  std::optional<std::string> cwd;
  std::optional<std::pair<core::terminal::Tool, std::string>> persist;  // tool and session name
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  framework::Channel output;
  framework::Channel events;
};

// One live SSH session as terminals use it.
class RemoteSession {
 public:
  virtual ~RemoteSession() = default;
  // Runs `line` on a channel of its own until the channel ends; a non-zero status is no error.
  virtual std::expected<SshExecOutput, CommandError> exec(const std::string& line) = 0;
  // A shell channel with its reader and writer running; the caller registers it.
  virtual std::expected<std::shared_ptr<core::terminal::TerminalHandle>, CommandError> open_shell(
      RemoteShellRequest request) = 0;
};

// The live session of a connection id, or "ssh.offline" "not connected: {id}".
using LookupSshSession =
    std::function<std::expected<std::shared_ptr<RemoteSession>, CommandError>(const std::string& id)>;

inline CommandError not_connected(std::string_view id) {
  return CommandError("ssh.offline", "not connected: " + std::string(id));
}

// Without an SSH layer every connection is offline.
inline LookupSshSession no_ssh_sessions() {
  return [](const std::string& id) -> std::expected<std::shared_ptr<RemoteSession>, CommandError> {
    return std::unexpected(not_connected(id));
  };
}

}  // namespace app::terminal

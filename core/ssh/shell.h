// SSH terminals: an interactive session channel with a pseudo-terminal and a shell (or one
// command), its output read on the connection's loop under the same byte-counted flow
// control and output batching as local terminals, its input queued without waiting. Knows nothing of the
// registry or the interface.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/ssh/connection.h"
#include "core/terminal/terminal_handle.h"

namespace core::ssh {

struct ShellRequest {
  std::optional<std::string> command;  // an "exec" line; none starts the login shell ("shell")
  std::uint16_t cols = 0, rows = 0;
};

struct ShellSink {
  std::function<void(std::vector<std::uint8_t>)> output;  // batches, as a local terminal's
  std::function<void(std::optional<int>)> exit;           // once, after the last output
};

// Opens the channel, asks for the pseudo-terminal (at least 10 × 2) and the two variables
// (a refusal is ignored), sends the start request without waiting for its answer and starts
// reading. Fails when the channel cannot be opened or a request gets no answer.
std::expected<std::shared_ptr<terminal::TerminalHandle>, SshError> open_ssh_shell(
    const std::shared_ptr<Connection>& connection, ShellRequest request, ShellSink sink);

}  // namespace core::ssh

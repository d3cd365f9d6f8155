// One command on a server: a session channel of its own, "exec" of the line as given, and
// everything it prints until the channel ends. A non-zero exit status is no error.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "core/ssh/connection.h"

namespace core::ssh {

struct ExecOutput {
  std::string out;  // channel data
  std::string err;  // extended data of type 1
  std::optional<std::uint32_t> status;
};

// Fails only when the channel cannot be opened or the request not sent; a connection that
// ends while the command runs answers what came so far. No time limit.
std::expected<ExecOutput, SshError> ssh_exec(Connection& c, const std::string& line);

}  // namespace core::ssh

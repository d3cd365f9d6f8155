// One command on a server whose standard output is handed over while it runs, so that a
// reader can stop it early (the channel is then closed); of standard error only its first
// MiB is kept. Knows nothing of what the command prints.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/ssh/connection.h"

namespace core::ssh::remote {

// Gets each piece of output in order, on the caller's thread, and an empty piece whenever
// the command has been quiet for a while, so a cancel reaches a command that prints nothing;
// false stops the command.
using OutputReader = std::function<bool(std::string_view piece)>;

// How long a quiet command runs before its reader gets an empty piece.
inline constexpr std::chrono::milliseconds kQuietTick{100};

inline constexpr std::size_t kStreamErrorsCap = 1u << 20;

struct StreamEnd {
  std::optional<std::uint32_t> status;  // none when it was stopped or killed
  bool stopped = false;
  std::string errors;  // the head of standard error, at most kStreamErrorsCap bytes
};

// Fails as ssh_exec does; a connection that ends while the command runs ends the output.
// At most 4 MiB wait unread: the server is held back while the reader is behind.
std::expected<StreamEnd, SshError> ssh_exec_streaming(Connection& c, const std::string& line, const OutputReader& read);

// The same as a callable a job holds (tests bind it to something else).
using StreamExec = std::function<std::expected<StreamEnd, SshError>(const std::string& line, const OutputReader& read)>;

}  // namespace core::ssh::remote

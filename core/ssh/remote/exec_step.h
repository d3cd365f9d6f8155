// How the remote steps run one shell line on a server: a callable that the caller binds to a
// live connection (or a test binds to a script). Knows nothing of sessions or commands.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "core/ssh/exec.h"

namespace core::ssh::remote {

struct ExecFailure {
  SshError error;
  bool timed_out = false;  // the step's own time limit ended it, the connection lives on
};

// Runs the line; with a limit, a line still running then is abandoned.
using RemoteExec = std::function<std::expected<ExecOutput, ExecFailure>(
    const std::string& line, std::optional<std::chrono::milliseconds> limit)>;

// Runs the line with `input` (when given) on its standard input, which then ends; no limit.
using RemoteExecWithInput = std::function<std::expected<ExecOutput, ExecFailure>(
    const std::string& line, const std::optional<std::string>& input)>;

// A remote step that must not hold a worker for good: status, head text, trust, discovery.
inline constexpr std::chrono::milliseconds kRemoteStepLimit{30000};

}  // namespace core::ssh::remote

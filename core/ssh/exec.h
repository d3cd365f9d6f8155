// One command on a server: a session channel of its own, "exec" of the line as given, and
// everything it prints until the channel ends. A non-zero exit status is no error.
#pragma once

#include <chrono>
#include <cstdint>
#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/ssh/connection.h"

namespace core::ssh {

struct ExecOutput {
  std::string out;  // channel data
  std::string err;  // extended data of type 1
  std::optional<std::uint32_t> status;
};

// Stops a command that ssh_exec runs, from any thread: the server is asked to send TERM to the
// command's processes (a command without a terminal gets no signal when only its channel
// closes) and the channel is dropped; the call then fails with SshError::cancelled(). OpenSSH
// refuses the signal for root logins (no privilege separation there): only the channel goes.
class ExecCancel {
 public:
  void cancel();
  bool requested() const { return requested_.load(); }

  // ssh_exec's own: how a cancel reaches the connection's loop while the call runs.
  void attach(std::function<void()> wake);
  void detach();

 private:
  std::atomic<bool> requested_{false};
  std::mutex mutex_;
  std::function<void()> wake_;
};

// What a command may print, standard output and error together, before the call fails.
inline constexpr std::size_t kMaxExecOutput = 256u << 20;

// Each piece of output as it comes (0 standard output, 1 error), on the connection's loop
// thread: it must not block.
using ExecTap = std::function<void(int stream, std::string_view piece)>;

// Fails when the channel cannot be opened or the request not sent; a connection that ends
// while the command runs answers what came so far. Output past `max_output` bytes fails the
// call with exec_output_limit_error(max_output), the command asked to stop as on a cancel. When `limit` passes first the channel is
// released on the loop thread and the call fails with exec_time_limit_error(limit). With
// `input`, its bytes are the command's standard input, which then ends; without, the input
// stays open and empty. `tap` sees the output within `max_output` while the command runs.
std::expected<ExecOutput, SshError> ssh_exec(Connection& c, const std::string& line,
                                             std::optional<std::chrono::milliseconds> limit = std::nullopt,
                                             std::optional<std::string> input = std::nullopt,
                                             std::shared_ptr<ExecCancel> cancel = nullptr,
                                             std::size_t max_output = kMaxExecOutput, ExecTap tap = {});

// Ssh "no answer within 30 s" (whole seconds, else milliseconds).
SshError exec_time_limit_error(std::chrono::milliseconds limit);
// Ssh "the command printed more than 256 MiB" (whole MiB, else bytes).
SshError exec_output_limit_error(std::size_t max_output);

}  // namespace core::ssh

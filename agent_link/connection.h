// What the remote agent needs of a live SSH connection, and nothing more: exec channels it
// talks to, one command run to its end within a time limit, the home folder recorded at
// connection, and a few SFTP calls on the connection's own client. The SSH layer supplies
// the real connection; tests run the same code on local processes and folders.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/ssh/exec.h"

namespace core::ssh {

// A message of an exec channel, as the exchange reads them.
struct ChannelEvent {
  enum class Kind {
    Output,       // standard-output data
    Errors,       // extended data of type 1 (standard error); other types are not delivered
    ExitStatus,   // the "exit-status" request
    ExecRefused,  // the server's failure reply to the exec request
    Closed,       // the channel delivers nothing more
  };
  Kind kind = Kind::Closed;
  std::vector<uint8_t> data;  // Output, Errors
  uint32_t exit_status = 0;   // ExitStatus
};

// One session channel on which a command was started. Dropping it without close()
// releases the channel without the close message.
class AgentChannel {
 public:
  virtual ~AgentChannel() = default;
  // Writes every byte to the command's standard input; the SSH error's text on failure.
  virtual std::expected<void, std::string> write(std::span<const uint8_t> bytes) = 0;
  // The same without waiting: the bytes are queued and written as the channel takes them.
  virtual std::expected<void, std::string> queue(std::span<const uint8_t> bytes) { return write(bytes); }
  // Waits up to `wait` for what was queued: true once all of it is written (or the command
  // ended and its input with it), false when the wait passed first.
  virtual std::expected<bool, std::string> written(std::chrono::milliseconds /*wait*/) { return true; }
  // The channel's next message; none when `wait` passes without one. After Closed it keeps
  // answering Closed.
  virtual std::optional<ChannelEvent> next(std::chrono::milliseconds wait) = 0;
  // Sends the close message and waits until it is sent; failures are ignored.
  virtual void close() = 0;
};

// One entry of a remote folder listing ("." and ".." left out).
struct RemoteDirEntry {
  std::string name;
  std::string path;
  bool is_dir = false;
  bool is_link = false;
};

// Every failure is the SSH error's display text ("ssh: ...", "sftp: ...").
class AgentConnection {
 public:
  virtual ~AgentConnection() = default;

  // Opens a new session channel and sends the exec request for `command` (want-reply set,
  // the reply not awaited: a refusal arrives as ExecRefused).
  virtual std::expected<std::unique_ptr<AgentChannel>, std::string> open_exec(const std::string& command) = 0;
  // The same, given up when `stop` answers true (asked every `poll`) before the channel is
  // open: the channel is let go and the call fails with "not opened".
  virtual std::expected<std::unique_ptr<AgentChannel>, std::string> open_exec_until(
      const std::string& command, const std::function<bool()>& /*stop*/, std::chrono::milliseconds /*poll*/) {
    return open_exec(command);
  }

  // Runs `command` on a channel of its own until the channel ends and collects its output
  // (ssh_exec's ExecOutput);
  // when `limit` passes first the channel is released and the call fails with
  // exec_time_limit_text(limit).
  virtual std::expected<ExecOutput, std::string> exec(const std::string& command,
                                                      std::chrono::milliseconds limit) = 0;

  // The remote home folder recorded when the connection was made.
  [[nodiscard]] virtual std::string home_folder() const = 0;

  // SFTP on the connection's own client: STAT succeeds; MKDIR of one folder; the bytes
  // written to "." + name + ".kiv-code-tmp" beside the path and renamed over it; SETSTAT
  // of the permission bits; the folder's entries; the path removed whatever it is, a whole
  // folder with everything below it.
  virtual bool path_exists(const std::string& path) = 0;
  virtual std::expected<void, std::string> make_dir(const std::string& path) = 0;
  virtual std::expected<void, std::string> write_file_atomic(const std::string& path,
                                                             std::span<const uint8_t> bytes) = 0;
  virtual std::expected<void, std::string> chmod(const std::string& path, uint32_t mode) = 0;
  virtual std::expected<std::vector<RemoteDirEntry>, std::string> list_dir(const std::string& path) = 0;
  virtual std::expected<void, std::string> remove_tree(const std::string& path) = 0;
};

// "ssh: no answer within 30 s": how a command that outlived its limit fails.
std::string exec_time_limit_text(std::chrono::milliseconds limit);

}  // namespace core::ssh

// A command's channel on a connection's loop: the open and exec steps, reading both streams, the
// exit status and the stop. Knows nothing of sessions, output limits or what a command prints.
#pragma once

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace core::ssh {

// The steps of a command's channel on the connection's loop, each tried again on `Again`.
enum class ChannelStep { Again, Done, Failed };
// A session channel made (with `callbacks` set) and opened.
ChannelStep open_session_step(ssh_session s, ssh_channel& channel, ssh_channel_callbacks callbacks);
// The command line sent. A refusal is not examined, the channel's end still ends the call:
// only a lost session fails.
ChannelStep exec_step(ssh_session s, ssh_channel channel, const std::string& line);

// The channel let go and set to null; its callbacks are taken off first, as libssh keeps a
// channel freed before the server's CLOSE and must not call its owner then.
void free_channel(ssh_channel& channel, ssh_channel_callbacks callbacks);

// When a channel counts as ended after a read.
enum class ChannelEnd {
  // The server's CLOSE, or both streams at their end on a channel no longer open.
  CloseOrEof,
  // The server's CLOSE once nothing was held back: the status may still follow an end of file.
  CloseDrained,
};

// Reads what both streams of `channel` hold now without blocking, standard output first.
// `room(stream)` false holds a stream back (the caller's queue is full); `take(stream, data,
// size)` gets each piece. True once the channel has ended by `end`.
bool read_channel(ssh_channel channel, ChannelEnd end, const std::function<bool(int)>& room,
                  const std::function<void(int, const char*, std::size_t)>& take);

// One command's channel on the connection's loop, for ssh_exec and the streamed exec: opened,
// the line sent, the exit status kept, both streams read, a stop asked, let go. Knows nothing
// of what the caller does with the output or when it gives up.
class CommandChannel {
 public:
  explicit CommandChannel(std::string line);
  ~CommandChannel();
  // The callbacks point at this object: it stays where it was made.
  CommandChannel(const CommandChannel&) = delete;
  CommandChannel& operator=(const CommandChannel&) = delete;

  // Opens the channel and sends the line, a step a call: Again until both are done, Done from
  // then on. Failed when the session refused or was lost (see exec_step).
  ChannelStep start(ssh_session s);
  // The line was sent: what comes now is the command's output.
  bool running() const { return state_ == State::Running; }
  // The channel while it is open, else null (for writing the command's input).
  ssh_channel open_channel() const { return channel_ && ssh_channel_is_open(channel_) ? channel_ : nullptr; }

  // read_channel over this channel; false while it has none.
  bool read(ChannelEnd end, const std::function<bool(int)>& room,
            const std::function<void(int, const char*, std::size_t)>& take);

  // Asks the command to end: without a terminal it gets no signal when only its channel closes.
  void ask_to_stop();
  // The exit status the server sent, if it has.
  std::optional<std::uint32_t> status() const { return status_; }
  // Lets the channel go; the status stays.
  void release() { free_channel(channel_, &callbacks_); }

 private:
  enum class State { Open, Exec, Running };

  std::string line_;
  State state_ = State::Open;
  ssh_channel channel_ = nullptr;
  ssh_channel_callbacks_struct callbacks_{};
  std::optional<std::uint32_t> status_;
};

}  // namespace core::ssh

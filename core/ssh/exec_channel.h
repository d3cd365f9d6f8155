#pragma once

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <cstddef>
#include <functional>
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

}  // namespace core::ssh

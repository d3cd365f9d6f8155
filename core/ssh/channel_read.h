#pragma once

#include <libssh/libssh.h>

#include <cstddef>
#include <functional>

namespace core::ssh {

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

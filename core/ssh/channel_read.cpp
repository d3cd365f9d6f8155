/*
 * Empties standard output and then the error stream of a channel into the caller's callbacks, and
 * judges from what it saw whether the channel has ended.
 */
#include "core/ssh/channel_read.h"

namespace core::ssh {

bool read_channel(ssh_channel channel, ChannelEnd end, const std::function<bool(int)>& room,
                  const std::function<void(int, const char*, std::size_t)>& take) {
  char buf[65536];
  bool at_end[2] = {false, false};
  bool drained = true;
  for (int stream = 0; stream < 2; ++stream) {
    for (;;) {
      if (!room(stream)) {
        // A stream held back may still have bytes waiting, so CloseDrained must not report the end
        // yet.
        drained = false;
        break;
      }
      const int n = ssh_channel_read_nonblocking(channel, buf, sizeof buf, stream);
      if (n > 0) {
        take(stream, buf, static_cast<std::size_t>(n));
        continue;
      }
      at_end[stream] = n < 0;
      break;
    }
  }
  switch (end) {
    case ChannelEnd::CloseOrEof:
      return ssh_channel_is_closed(channel) || (at_end[0] && at_end[1] && !ssh_channel_is_open(channel));
    case ChannelEnd::CloseDrained: return drained && ssh_channel_is_closed(channel);
  }
  return false;
}

}  // namespace core::ssh

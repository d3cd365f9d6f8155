/*
 * Takes a command's channel through steps that can be repeated. CommandChannel::start moves from
 * Open over Exec to Running, and on SSH_AGAIN it returns with the state unchanged, so the next
 * call makes the same libssh request again. After that read empties both streams, while the exit
 * status comes in through a callback that finds the object by its address. Releasing twice is
 * harmless, as the pointer is null after the first time.
 */
#include "core/ssh/exec_channel.h"

#include <utility>

namespace core::ssh {

ChannelStep open_session_step(ssh_session s, ssh_channel& channel, ssh_channel_callbacks callbacks) {
  // Made on the first call only; after Again the caller's reference still holds it and just the
  // open is repeated.
  if (!channel) {
    channel = ssh_channel_new(s);
    if (!channel) return ChannelStep::Failed;
    ssh_set_channel_callbacks(channel, callbacks);
  }
  const int rc = ssh_channel_open_session(channel);
  if (rc == SSH_AGAIN) return ChannelStep::Again;
  return rc == SSH_OK ? ChannelStep::Done : ChannelStep::Failed;
}

ChannelStep exec_step(ssh_session s, ssh_channel channel, const std::string& line) {
  const int rc = ssh_channel_request_exec(channel, line.c_str());
  if (rc == SSH_AGAIN) return ChannelStep::Again;
  if (rc != SSH_OK && (ssh_get_status(s) & (SSH_CLOSED | SSH_CLOSED_ERROR))) return ChannelStep::Failed;
  return ChannelStep::Done;
}

void free_channel(ssh_channel& channel, ssh_channel_callbacks callbacks) {
  if (channel) {
    ssh_remove_channel_callbacks(channel, callbacks);
    ssh_channel_free(channel);
  }
  channel = nullptr;
}

bool read_channel(ssh_channel channel, ChannelEnd end, const std::function<bool(int)>& room,
                  const std::function<void(int, const char*, std::size_t)>& take) {
  char buf[65536];
  bool at_end[2] = {false, false};
  bool drained = true;
  for (int stream = 0; stream < 2; ++stream) {
    for (;;) {
      if (!room(stream)) {
        drained = false;
        break;
      }
      const int n = ssh_channel_read_nonblocking(channel, buf, sizeof buf, stream);
      if (n > 0) {
        take(stream, buf, static_cast<std::size_t>(n));
        continue;
      }
      // Zero means nothing to read now; a negative value is the stream's end or an error.
      at_end[stream] = n < 0;
      break;
    }
  }
  switch (end) {
    case ChannelEnd::CloseOrEof:
      // A stream held back by `room` has not shown its end, so then only the CLOSE counts.
      return ssh_channel_is_closed(channel) || (at_end[0] && at_end[1] && !ssh_channel_is_open(channel));
    // With data still held back the answer stays false, so the caller reads again before it lets
    // the channel go.
    case ChannelEnd::CloseDrained: return drained && ssh_channel_is_closed(channel);
  }
  return false;
}

CommandChannel::CommandChannel(std::string line) : line_(std::move(line)) {
  callbacks_.userdata = this;
  callbacks_.channel_exit_status_function = [](ssh_session, ssh_channel, int status, void* self) {
    static_cast<CommandChannel*>(self)->status_ = static_cast<std::uint32_t>(status);
  };
  // Fills in the struct's size, by which libssh tells which callbacks it holds; without it the
  // exit status would not arrive.
  ssh_callbacks_init(&callbacks_);
}

CommandChannel::~CommandChannel() { release(); }

ChannelStep CommandChannel::start(ssh_session s) {
  switch (state_) {
    case State::Open: {
      const ChannelStep step = open_session_step(s, channel_, &callbacks_);
      if (step != ChannelStep::Done) return step;
      // An open that completes goes straight on to the exec request in the same call.
      state_ = State::Exec;
      [[fallthrough]];
    }
    case State::Exec: {
      const ChannelStep step = exec_step(s, channel_, line_);
      if (step != ChannelStep::Done) return step;
      state_ = State::Running;
      [[fallthrough]];
    }
    case State::Running: break;
  }
  return ChannelStep::Done;
}

bool CommandChannel::read(ChannelEnd end, const std::function<bool(int)>& room,
                          const std::function<void(int, const char*, std::size_t)>& take) {
  return channel_ && read_channel(channel_, end, room, take);
}

void CommandChannel::ask_to_stop() {
  // SSH names signals without the "SIG" prefix.
  if (channel_ && ssh_channel_is_open(channel_)) ssh_channel_request_send_signal(channel_, "TERM");
}

}  // namespace core::ssh

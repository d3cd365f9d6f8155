// What the parts of the agent children share: the read size, a read that survives EINTR, and
// the start of a started agent's readers. Private to app/agent_cli*.cpp.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <memory>

#include "app/agent_cli.h"
#include "framework/channel.h"

namespace app::agent_cli {

inline constexpr size_t kReadBuffer = 8192;

// read(2), retried on EINTR.
inline ssize_t read_some(int fd, char* buf, size_t n) {
  ssize_t r;
  while ((r = ::read(fd, buf, n)) < 0 && errno == EINTR) {
  }
  return r;
}

// Starts the threads that stream the agent's output and error lines to `events` and send its
// exit. False when a thread could not start; the agent is then ended and, unless its output
// reader took it, reaped.
bool start_readers(const std::shared_ptr<CliProcess>& process, base::UniqueFd out, base::UniqueFd err,
                   const framework::Channel& events);

}  // namespace app::agent_cli

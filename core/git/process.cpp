#include "core/git/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <string_view>

#include "base/unique_fd.h"
#include "core/process/spawn.h"

namespace core::git {

namespace {

using base::UniqueFd;

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Reads what the pipe holds now; closes it at its end.
void drain(UniqueFd& fd, std::string& into) {
  char buf[65536];
  while (fd) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return;
    } else {
      fd.reset();
    }
  }
}

// Writes what the pipe takes now with SIGPIPE held back, so that a program that closed its
// input ends the input instead of the editor. Answers 0, or the errno of a failed write.
int feed(UniqueFd& fd, std::string_view input, size_t& written) {
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  int failure = 0;
  while (written < input.size()) {
    const ssize_t n = ::write(fd.get(), input.data() + written, input.size() - written);
    if (n > 0) {
      written += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n < 0 && errno == EPIPE) {
      // The program does not read it: take back the signal the write raised.
      const timespec now{0, 0};
      while (::sigtimedwait(&pipe_set, nullptr, &now) == SIGPIPE) {
      }
      written = input.size();
      break;
    }
    failure = n < 0 ? errno : EIO;
    break;
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (written >= input.size() || failure) fd.reset();
  return failure;
}

}  // namespace

std::expected<ProcessResult, int> run_process(const ProcessSpec& spec) {
  if (spec.argv.empty()) return std::unexpected(EINVAL);
  core::process::SpawnSpec start;
  start.argv = spec.argv;
  start.env = spec.env;
  start.in = spec.input ? core::process::Stream::Pipe : core::process::Stream::Null;
  start.err = spec.capture_stderr ? core::process::Stream::Pipe : core::process::Stream::Null;
  auto spawned = core::process::spawn(start);
  if (!spawned) return std::unexpected(spawned.error());
  const pid_t pid = spawned->pid;
  UniqueFd out_r = std::move(spawned->out), err_r = std::move(spawned->err), in_w = std::move(spawned->in);

  // The child's end is seen through a pidfd, so that a descendant still holding a pipe open
  // does not keep the run waiting once the program itself has ended.
  UniqueFd exited(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  set_nonblocking(out_r.get());
  if (err_r) set_nonblocking(err_r.get());
  if (in_w) set_nonblocking(in_w.get());

  ProcessResult result;
  const std::string_view input = spec.input ? std::string_view(*spec.input) : std::string_view();
  size_t written = 0;
  int write_failure = 0;
  if (in_w) write_failure = feed(in_w, input, written);
  const bool limited = spec.limit.has_value();
  const auto deadline = std::chrono::steady_clock::now() + spec.limit.value_or(std::chrono::steady_clock::duration::zero());

  while (!write_failure) {
    pollfd fds[4];
    nfds_t n = 0;
    int out_at = -1, err_at = -1, in_at = -1, exit_at = -1;
    if (out_r) out_at = static_cast<int>(n), fds[n++] = {out_r.get(), POLLIN, 0};
    if (err_r) err_at = static_cast<int>(n), fds[n++] = {err_r.get(), POLLIN, 0};
    if (in_w) in_at = static_cast<int>(n), fds[n++] = {in_w.get(), POLLOUT, 0};
    if (exited) exit_at = static_cast<int>(n), fds[n++] = {exited.get(), POLLIN, 0};
    if (n == 0) break;
    int timeout = -1;
    if (limited) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      timeout = static_cast<int>(std::max<long long>(0, left.count() + 1));
    }
    const int ready = ::poll(fds, n, timeout);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0 && limited && std::chrono::steady_clock::now() >= deadline) {
      result.timed_out = true;
      break;
    }
    if (out_at >= 0 && fds[out_at].revents) drain(out_r, result.out);
    if (err_at >= 0 && fds[err_at].revents) drain(err_r, result.err);
    if (in_at >= 0 && fds[in_at].revents) {
      if (fds[in_at].revents & (POLLERR | POLLHUP)) in_w.reset();
      else write_failure = feed(in_w, input, written);
    }
    if (exit_at >= 0 && fds[exit_at].revents) {
      // Ended: what it wrote is in the pipes already.
      if (out_r) drain(out_r, result.out);
      if (err_r) drain(err_r, result.err);
      break;
    }
  }
  int status = 0;
  if (!exited && limited && !result.timed_out && !write_failure) {
    // No pidfd: the end is polled for until the time is up.
    for (;;) {
      const pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid || (r < 0 && errno != EINTR)) {
        if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
        return result;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        result.timed_out = true;
        break;
      }
      ::usleep(10000);
    }
  }
  // Killed before it is reaped, while its id still names the group.
  if (result.timed_out || write_failure) ::kill(-pid, SIGKILL);
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (write_failure) return std::unexpected(write_failure);
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

}  // namespace core::git

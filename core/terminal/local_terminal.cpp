/*
 * Starts a child on a pseudo-terminal and serves it with four detached threads that share one
 * Shared block, which lives until the handle and the last thread have let go of it. Output runs
 * from the read thread through the flow to the flush thread and the sink; input runs from write()
 * through a queue to the write thread. The wait thread reaps the child, records its exit and
 * closes the descriptor used for resizing.
 */
#include "core/terminal/local_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <system_error>
#include <thread>

#include "base/io_error.h"
#include "core/terminal/pty.h"

namespace core::terminal {

struct LocalTerminal::Shared {
  Shared(pid_t pid, const LocalTerminalOptions& o)
      : child(pid, o.signal), clock(o.clock ? o.clock : &steady_pump_clock()), kill_grace(o.kill_grace) {}

  LocalFlow flow;
  ChildProcess child;
  PumpClock* clock;
  std::chrono::milliseconds kill_grace;

  std::mutex master_lock;
  base::UniqueFd master;  // for resizing; closed when the child ends

  std::mutex input_lock;
  std::condition_variable input_signal;
  std::deque<std::string> input;
  bool sender_open = true;
  bool receiver_open = true;

  // Nothing reads these counters back, so once poked they stay readable, and a poke that comes
  // before the thread reaches poll() is still seen.
  base::UniqueFd writer_stop{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  base::UniqueFd reader_stop{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  std::atomic<bool> released{false};

  static void poke(const base::UniqueFd& fd) {
    std::uint64_t one = 1;
    ssize_t ignored = ::write(fd.get(), &one, sizeof one);
    (void)ignored;
  }

  // The write thread sleeps either on input_signal or in poll() on writer_stop, so both are woken.
  // Input still in the queue is dropped, not written.
  void close_input() {
    {
      std::lock_guard lock(input_lock);
      sender_open = false;
      input.clear();
    }
    input_signal.notify_all();
    poke(writer_stop);
  }

  // Nobody holds the terminal's other side any more: input can never be read, so the
  // write thread goes and later writes fail.
  void close_receiver() {
    {
      std::lock_guard lock(input_lock);
      receiver_open = false;
      input.clear();
    }
    input_signal.notify_all();
    poke(writer_stop);
  }

  // Closing the flow opens the gate, so a reader paused on unacknowledged output runs on instead
  // of sleeping through the child's end.
  void end() {
    flow.close();
    close_input();
    child.hang_up_then_kill(kill_grace);
  }

  // The reader goes once nobody can take its output: the end message is out and the
  // handle is released.
  void stop_reader_when_done() {
    // The flusher calls this after setting finished, the destructor after setting released.
    // Whichever comes second sees both true and pokes, so neither order leaves the reader waiting.
    bool done;
    {
      std::lock_guard lock(flow.output_lock);
      done = flow.finished && released.load();
    }
    if (done) poke(reader_stop);
  }
};

namespace {

void name_thread(const char* name) { ::pthread_setname_np(::pthread_self(), name); }

// Writes the whole block unless the input closes meanwhile.
bool write_block(int fd, int stop, std::string_view block) {
  while (!block.empty()) {
    ssize_t n = ::write(fd, block.data(), block.size());
    if (n > 0) {
      block.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return false;
    // If 4 of 10 bytes went out and the next write gives EAGAIN, this sleeps until the terminal
    // has room for the other 6 or the stop descriptor becomes readable, which gives them up.
    pollfd fds[2] = {{fd, POLLOUT, 0}, {stop, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return false;
    if (fds[1].revents & POLLIN) return false;
  }
  return true;
}

void write_loop(const std::shared_ptr<LocalTerminal::Shared>& s, base::UniqueFd fd) {
  for (;;) {
    std::string block;
    {
      std::unique_lock lock(s->input_lock);
      s->input_signal.wait(lock, [&] { return !s->input.empty() || !s->sender_open || !s->receiver_open; });
      if (!s->sender_open || !s->receiver_open) break;
      // The lock covers only taking the block. Held during write_block(), it would make callers of
      // write() wait for a child that is not reading.
      block = std::move(s->input.front());
      s->input.pop_front();
    }
    if (!write_block(fd.get(), s->writer_stop.get(), block)) break;
  }
  std::lock_guard lock(s->input_lock);
  s->receiver_open = false;
  s->input.clear();
}

void wait_child(const std::shared_ptr<LocalTerminal::Shared>& s) {
  const std::optional<int> code = s->child.wait();
  // The gate is opened before the exit is recorded, so a paused reader can still take what the
  // child left in the terminal while the flusher's grace runs.
  s->flow.close();
  s->flow.record_exit(code, s->clock->now());
  // The lock keeps resize() from using the descriptor while it is closed. The read and write
  // threads go on with their own duplicates.
  std::lock_guard lock(s->master_lock);
  s->master.reset();
}

CommandError broken_pipe() { return CommandError::with_text("io", "broken pipe"); }

}  // namespace

LocalTerminal::~LocalTerminal() {
  shared_->end();
  shared_->released.store(true);
  shared_->stop_reader_when_done();
}

std::expected<void, CommandError> LocalTerminal::write(std::string data) {
  {
    std::lock_guard lock(shared_->input_lock);
    if (!shared_->sender_open || !shared_->receiver_open) return std::unexpected(broken_pipe());
    shared_->input.push_back(std::move(data));
  }
  shared_->input_signal.notify_all();
  return {};
}

std::expected<void, CommandError> LocalTerminal::resize(std::uint16_t cols, std::uint16_t rows) {
  std::lock_guard lock(shared_->master_lock);
  if (!shared_->master.valid()) return {};
  auto r = resize_pty(shared_->master.get(), pty_size(cols, rows));
  if (!r) return std::unexpected(io_error_to_command_error(r.error()));
  return {};
}

void LocalTerminal::ack(std::uint64_t bytes) { shared_->flow.ack(bytes); }

void LocalTerminal::end() { shared_->end(); }

std::optional<std::uint32_t> LocalTerminal::pid() const {
  const pid_t pid = shared_->child.pid();
  if (pid <= 0) return std::nullopt;
  return static_cast<std::uint32_t>(pid);
}

void LocalTerminal::wait_ended(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(shared_->flow.output_lock);
  // exit is an optional inside an optional: the outer one is set even when a signal ended the
  // child and there is no code. A passed deadline also returns, without telling the caller.
  shared_->flow.output_signal.wait_until(lock, deadline, [&] { return shared_->flow.exit.has_value(); });
}

std::expected<std::shared_ptr<LocalTerminal>, std::string> spawn_local_pty(const ShellLaunch& launch, PumpSink sink,
                                                                           LocalTerminalOptions options) {
  auto child = spawn_pty(launch, pty_size(launch.cols, launch.rows));
  if (!child) return std::unexpected(child.error());
  auto shared = std::make_shared<LocalTerminal::Shared>(child->pid, options);
  shared->master = std::move(child->master);

  // A child whose terminal could not be served is killed and reaped here.
  auto abandon = [&](int err) -> std::unexpected<std::string> {
    shared->end();
    shared->child.signal_group(SIGKILL);
    wait_child(shared);
    return std::unexpected(base::os_error_text(err));
  };
  base::UniqueFd reader(::fcntl(shared->master.get(), F_DUPFD_CLOEXEC, 0));
  if (!reader) return abandon(errno);
  base::UniqueFd writer(::fcntl(shared->master.get(), F_DUPFD_CLOEXEC, 0));
  if (!writer) return abandon(errno);
  if (!shared->writer_stop || !shared->reader_stop) return abandon(errno);

  // Decides who reaps the child. If the third thread fails to start, this is 2 and abandon() reaps
  // here; if the fourth fails, it is 3 and the wait thread already has that task, since wait() may
  // be called only once.
  int started = 0;
  try {
    std::thread([shared, fd = std::move(reader)] {
      name_thread("terminal-read");
      read_loop(shared->flow, fd.get(), shared->reader_stop.get());
      shared->close_receiver();
    }).detach();
    ++started;
    std::thread([shared, sink = std::move(sink)]() mutable {
      name_thread("terminal-flush");
      flush_loop(shared->flow, sink, *shared->clock);
      sink = {};
      shared->stop_reader_when_done();
    }).detach();
    ++started;
    std::thread([shared] {
      name_thread("terminal-wait");
      wait_child(shared);
    }).detach();
    ++started;
    std::thread([shared, fd = std::move(writer)]() mutable {
      name_thread("terminal-write");
      write_loop(shared, std::move(fd));
    }).detach();
  } catch (const std::system_error& e) {
    // Threads already running end by themselves once the child is gone.
    if (started >= 3) {
      shared->end();
      shared->released.store(true);
      shared->stop_reader_when_done();
      return std::unexpected(base::os_error_text(e.code().value()));
    }
    shared->released.store(true);
    return abandon(e.code().value());
  }
  return std::make_shared<LocalTerminal>(std::move(shared));
}

}  // namespace core::terminal

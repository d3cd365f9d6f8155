// One SSH connection: its libssh session lives on a loop thread of its own, which owns the
// session and every channel on it, serves the socket, runs our keepalive and the channel
// services, and performs the steps that other threads hand it. Callers never touch the
// session; they post steps and wait for their answer. Knows nothing of what the steps do.
#pragma once

#include <libssh/libssh.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/ssh/ssh_error.h"

namespace core::ssh {

using Clock = std::chrono::steady_clock;

// Work the loop serves every round until it is done: a channel with its reader and writer.
class Service {
 public:
  virtual ~Service() = default;
  // Reads and writes what it can without waiting; false once it is done (it is dropped).
  virtual bool serve(ssh_session session) = 0;
  // The connection ended or is being torn down: free the channel, answer whoever waits.
  virtual void ended(const SshError& why) = 0;
  // When the loop must come round even if the socket stays silent (a time limit).
  virtual std::optional<Clock::time_point> wake_at() const { return std::nullopt; }
};

// A flag that ends waits early (the connection's end); read from any thread.
struct Interrupt {
  std::shared_ptr<const std::atomic<bool>> flag;
  bool fired() const { return flag && flag->load(); }
};

class Connection {
 public:
  // Takes the session (configured, with its socket) and starts the loop; the first step the
  // loop runs is the key exchange, which `handshake` waits for.
  Connection(ssh_session session, std::chrono::seconds keepalive);
  // Ends the loop (disconnecting a live session) and frees the session. From the loop thread
  // itself the thread is left to finish its round.
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs `step` on the loop thread now and again after every round until it answers. Past
  // `deadline` it fails with Connect "timed out"; when the connection ends first, with the
  // end's error.
  template <typename T>
  std::expected<T, SshError> run(std::function<std::optional<std::expected<T, SshError>>(ssh_session)> step,
                                 std::optional<Clock::time_point> deadline = std::nullopt) {
    struct State {
      std::mutex m;
      std::condition_variable cv;
      std::optional<std::expected<T, SshError>> result;
    };
    auto state = std::make_shared<State>();
    auto set = [state](std::expected<T, SshError> r) {
      std::lock_guard lock(state->m);
      if (!state->result) state->result = std::move(r);
      state->cv.notify_all();
    };
    Op op;
    op.step = [step = std::move(step), set](ssh_session s) {
      auto r = step(s);
      if (!r) return false;
      set(std::move(*r));
      return true;
    };
    op.fail = [set](const SshError& e) { set(std::unexpected(e)); };
    op.deadline = deadline;
    submit(std::move(op));
    std::unique_lock lock(state->m);
    state->cv.wait(lock, [&] { return state->result.has_value(); });
    return std::move(*state->result);
  }

  // Runs `fn` once on the loop thread; dropped when the connection has ended.
  void post(std::function<void(ssh_session)> fn);
  // Adds a service; one added after the end is told so at once.
  void add_service(std::shared_ptr<Service> service);
  // Wakes the loop for another round (a service has new work).
  void wake();

  // Loop thread only: wakes the loop when `fd` is ready for `events` (a service does the I/O);
  // a second call replaces the events, zero stops watching.
  void watch_fd(int fd, short events);

  // Whether the session is connected and the loop still runs.
  bool open() const { return open_.load() && !ended_.load(); }
  // Set once the connection has ended.
  Interrupt interrupt() const { return Interrupt{ended_flag_}; }
  // Sends the disconnect (by application, empty text) and ends the loop; waits for it.
  void disconnect();
  // The error the connection ended with (set once it has).
  SshError end_error() const;

  // Whether the calling thread is this connection's loop.
  bool on_loop_thread() const { return std::this_thread::get_id() == thread_.get_id(); }

  // What keeps living as long as this connection does (the jump host's connection).
  std::shared_ptr<void> keep;

 private:
  struct Op {
    std::function<bool(ssh_session)> step;
    std::function<void(const SshError&)> fail;
    std::optional<Clock::time_point> deadline;
  };

  void submit(Op op);
  void loop();
  void end(const SshError& why);

  ssh_session session_;
  ssh_event event_ = nullptr;
  std::chrono::seconds keepalive_;
  ssh_counter_struct received_{};
  ssh_counter_struct sent_{};

  mutable std::mutex mutex_;
  std::condition_variable ended_cv_;
  std::deque<std::function<void(ssh_session)>> posted_;
  std::deque<Op> incoming_;
  std::vector<std::shared_ptr<Service>> incoming_services_;
  bool stop_ = false;
  bool disconnect_ = false;
  std::optional<SshError> end_error_;

  std::atomic<bool> woken_{false};
  std::atomic<bool> open_{true};
  std::atomic<bool> ended_{false};
  std::shared_ptr<std::atomic<bool>> ended_flag_ = std::make_shared<std::atomic<bool>>(false);
  int wake_fd_ = -1;
  std::thread thread_;
};

// An SSH library error as the SSH layer reports it: input/output and connection-level
// failures are Connect, every other Ssh, each with the library's text.
SshError ssh_error_from_library(ssh_session session);

}  // namespace core::ssh

#include "core/ssh/connection.h"

#include <libssh/server.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

namespace core::ssh {

namespace {

// The socket callback only notes the wake-up; everything runs in the loop's own body, never
// inside libssh's polling, which may call back from within any library call.
int on_wake(socket_t fd, int, void*) {
  std::uint64_t n;
  while (::read(fd, &n, sizeof n) > 0) {
  }
  return 0;
}

bool session_closed(ssh_session s) {
  return (ssh_get_status(s) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0 || ssh_is_connected(s) == 0;
}

// How long the loop sleeps at most while steps wait for the socket: libssh flushes some of its
// output only when called again.
constexpr auto kStepRound = std::chrono::milliseconds(50);

}  // namespace

SshError ssh_error_from_library(ssh_session session) {
  std::string text = session ? ssh_get_error(session) : "";
  if (text.empty()) text = "the connection is closed";
  // Input/output and the connection's own failures (its socket, a time limit) are Connect.
  const bool connection_level = text.starts_with("Socket error") || text.find("imeout") != std::string::npos ||
                                text.find("timed out") != std::string::npos;
  if (!session || session_closed(session) || (ssh_get_error_code(session) == SSH_FATAL && connection_level))
    return SshError::connect(text);
  return SshError::ssh(text);
}

Connection::Connection(ssh_session session, std::chrono::seconds keepalive) : session_(session), keepalive_(keepalive) {
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  event_ = ssh_event_new();
  ssh_set_blocking(session_, 0);
  ssh_set_counters(session_, &sent_, &received_);
  ssh_event_add_fd(event_, wake_fd_, POLLIN, on_wake, nullptr);
  thread_ = std::thread([this] { loop(); });
}

Connection::~Connection() {
  // Nothing the loop runs holds a reference, so the last one is never released on the loop
  // thread; if it were, the thread is left to end its round (and the session with it).
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake();
  if (on_loop_thread()) {
    thread_.detach();
    return;
  }
  if (thread_.joinable()) thread_.join();
  ssh_event_remove_fd(event_, wake_fd_);
  ssh_event_free(event_);
  ssh_free(session_);
  ::close(wake_fd_);
}

void Connection::wake() {
  woken_.store(true);
  const std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
}

void Connection::submit(Op op) {
  {
    std::lock_guard lock(mutex_);
    if (!end_error_) {
      incoming_.push_back(std::move(op));
      op.fail = nullptr;
    }
  }
  if (op.fail) {
    op.fail(end_error());
    return;
  }
  wake();
}

void Connection::post(std::function<void(ssh_session)> fn) {
  {
    std::lock_guard lock(mutex_);
    if (end_error_) return;
    posted_.push_back(std::move(fn));
  }
  wake();
}

void Connection::add_service(std::shared_ptr<Service> service) {
  {
    std::lock_guard lock(mutex_);
    if (!end_error_) {
      incoming_services_.push_back(std::move(service));
      service = nullptr;
    }
  }
  if (service) {
    service->ended(end_error());
    return;
  }
  wake();
}

void Connection::watch_fd(int fd, short events) {
  ssh_event_remove_fd(event_, fd);
  if (events) ssh_event_add_fd(event_, fd, events, [](socket_t, int, void*) { return 0; }, nullptr);
}

SshError Connection::end_error() const {
  std::lock_guard lock(mutex_);
  return end_error_ ? *end_error_ : SshError::connect("the connection is closed");
}

void Connection::disconnect() {
  {
    std::lock_guard lock(mutex_);
    if (end_error_) return;
    disconnect_ = true;
  }
  wake();
  // Waits for the loop to have sent it and ended.
  if (on_loop_thread()) return;
  std::unique_lock lock(mutex_);
  ended_cv_.wait(lock, [&] { return ended_.load(); });
}

void Connection::end(const SshError& why) {
  std::deque<Op> ops;
  std::vector<std::shared_ptr<Service>> services;
  {
    std::lock_guard lock(mutex_);
    if (!end_error_) end_error_ = why;
    ops.swap(incoming_);
    services.swap(incoming_services_);
    posted_.clear();
  }
  open_.store(false);
  for (auto& op : ops) op.fail(why);
  for (auto& s : services) s->ended(why);
}

void Connection::loop() {
  std::vector<Op> ops;
  std::vector<std::shared_ptr<Service>> services;
  bool in_event = false;
  std::optional<SshError> why;
  // Keepalive: a probe whenever nothing came for the interval; three unanswered end it.
  auto next_probe = Clock::now() + keepalive_;
  std::uint64_t seen_packets = 0;
  int missed = 0;
  bool probe_out = false;

  for (;;) {
    // Any wake-up from here on keeps the loop from sleeping at the end of this round, and so
    // do packets that libssh takes in during it: they may be for a channel served already.
    woken_.store(false);
    const std::uint64_t packets_at_start = received_.in_packets;
    std::deque<std::function<void(ssh_session)>> posted;
    bool stop = false, disconnect = false;
    {
      std::lock_guard lock(mutex_);
      posted.swap(posted_);
      for (auto& op : incoming_) ops.push_back(std::move(op));
      incoming_.clear();
      for (auto& s : incoming_services_) services.push_back(std::move(s));
      incoming_services_.clear();
      stop = stop_;
      disconnect = disconnect_;
    }
    if (stop || disconnect) {
      why = SshError::connect("the connection is closed");
      if (!session_closed(session_)) {
        ssh_session_set_disconnect_message(session_, "");
        // The services free their channels before the disconnect goes out.
        for (auto& s : services) s->ended(*why);
        services.clear();
        ssh_disconnect(session_);
      }
      break;
    }
    for (auto& fn : posted) fn(session_);

    const auto now = Clock::now();
    for (size_t i = 0; i < ops.size();) {
      bool done = ops[i].step(session_);
      if (!done && ops[i].deadline && now >= *ops[i].deadline) {
        ops[i].fail(SshError::connect("timed out"));
        done = true;
      }
      if (done) {
        ops.erase(ops.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
    // The key exchange's first call hands the socket to libssh; only then can the event poll it.
    if (!in_event && ssh_get_fd(session_) != SSH_INVALID_SOCKET) in_event = ssh_event_add_session(event_, session_) == SSH_OK;

    for (size_t i = 0; i < services.size();) {
      if (!services[i]->serve(session_)) {
        services.erase(services.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }

    if (in_event && session_closed(session_)) {
      why = ssh_error_from_library(session_);
      if (why->kind != SshError::Kind::Connect) why = SshError::connect(why->text);
      break;
    }

    // Our keepalive, once the session is up.
    if (in_event && keepalive_.count() > 0 && now >= next_probe) {
      if (received_.in_packets != seen_packets) {
        seen_packets = received_.in_packets;
        missed = 0;
      } else if (++missed > 3) {
        why = SshError::connect("the server stopped answering");
        ssh_silent_disconnect(session_);
        break;
      }
      // A second call collects a reply that came; the next one sends a new probe.
      if (probe_out) ssh_send_keepalive(session_);
      ssh_send_keepalive(session_);
      probe_out = true;
      next_probe = now + keepalive_;
    }

    auto wait = keepalive_.count() > 0 ? std::chrono::duration_cast<std::chrono::milliseconds>(next_probe - Clock::now())
                                       : std::chrono::milliseconds(60'000);
    if (!ops.empty()) wait = std::min<std::chrono::milliseconds>(wait, kStepRound);
    for (const auto& service : services)
      if (auto at = service->wake_at())
        wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(*at - Clock::now()) +
                                  std::chrono::milliseconds(1));
    for (const auto& op : ops)
      if (op.deadline)
        wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(*op.deadline - Clock::now()) +
                                  std::chrono::milliseconds(1));
    wait = std::clamp<std::chrono::milliseconds>(wait, std::chrono::milliseconds(0), std::chrono::milliseconds(60'000));
    // A wake-up whose event a library call inside this round drained must not be slept through.
    if (woken_.load() || received_.in_packets != packets_at_start) wait = std::chrono::milliseconds(0);
    if (in_event) {
      ssh_event_dopoll(event_, static_cast<int>(wait.count()));
    } else {
      struct pollfd p {wake_fd_, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::min<long>(wait.count(), kStepRound.count())));
      on_wake(wake_fd_, 0, nullptr);
    }
  }

  if (!why) why = SshError::connect("the connection is closed");
  {
    std::lock_guard lock(mutex_);
    if (!end_error_) end_error_ = *why;
  }
  ended_flag_->store(true);
  for (auto& op : ops) op.fail(*why);
  for (auto& s : services) s->ended(*why);
  end(*why);
  if (in_event) ssh_event_remove_session(event_, session_);
  {
    std::lock_guard lock(mutex_);
    ended_.store(true);
  }
  ended_cv_.notify_all();
}

}  // namespace core::ssh

#include "agent_link/ssh_connection.h"

#include <libssh/callbacks.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "core/ssh/exec_channel.h"
#include "core/ssh/exec.h"
#include "core/ssh/sftp/primitives.h"

namespace core::ssh {
namespace {

// One exec channel on the loop. The reader's queue, the input and the flags are shared with
// the caller's thread under `m_`; the channel itself is touched on the loop thread only,
// and no libssh call is made while `m_` is held.
class ExecChannelService : public Service {
 public:
  ExecChannelService(Connection& c, std::string command) : connection_(c), command_(std::move(command)) {
    callbacks_.userdata = this;
    callbacks_.channel_exit_status_function = [](ssh_session, ssh_channel, int status, void* self) {
      static_cast<ExecChannelService*>(self)->status_ = static_cast<uint32_t>(status);
    };
    ssh_callbacks_init(&callbacks_);
  }

  bool serve(ssh_session s) override {
    bool close = false, drop = false;
    {
      std::lock_guard lock(m_);
      close = close_;
      drop = drop_;
    }
    if (close || drop) {
      if (channel_ && close && ssh_channel_is_open(channel_)) ssh_channel_close(channel_);
      release();
      finish_with(ChannelEvent::Kind::Closed, std::nullopt);
      return false;
    }
    switch (state_) {
      case State::Open: {
        const ChannelStep step = open_session_step(s, channel_, &callbacks_);
        if (step == ChannelStep::Again) return true;
        if (step == ChannelStep::Failed) return fail_open(ssh_error_from_library(s));
        state_ = State::Exec;
        [[fallthrough]];
      }
      case State::Exec: {
        // Sent with want-reply; the answer is collected by the calls that follow.
        const int rc = ssh_channel_request_exec(channel_, command_.c_str());
        if (rc == SSH_ERROR && gone(s)) return fail_open(ssh_error_from_library(s));
        state_ = rc == SSH_AGAIN ? State::ExecPending : State::Running;
        if (rc == SSH_ERROR) push(ChannelEvent{ChannelEvent::Kind::ExecRefused, {}, 0});
        answer_open({});
        break;
      }
      case State::ExecPending: {
        const int rc = ssh_channel_request_exec(channel_, command_.c_str());
        if (rc == SSH_AGAIN) break;
        if (rc == SSH_ERROR && !gone(s)) push(ChannelEvent{ChannelEvent::Kind::ExecRefused, {}, 0});
        state_ = State::Running;
        break;
      }
      case State::Running: break;
    }
    write_input();
    return read_output();
  }

  void ended(const SshError& why) override {
    release();
    fail_open(why);
  }

  std::expected<void, SshError> wait_open() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return open_result_.has_value(); });
    return *open_result_;
  }
  // None when `wait` passed before the channel opened or failed.
  std::optional<std::expected<void, SshError>> wait_open_for(std::chrono::milliseconds wait) {
    std::unique_lock lock(m_);
    if (!cv_.wait_for(lock, wait, [&] { return open_result_.has_value(); })) return std::nullopt;
    return *open_result_;
  }

  std::expected<void, std::string> queue(std::span<const uint8_t> bytes) {
    {
      std::lock_guard lock(m_);
      if (done_) return end_error_ ? std::unexpected(fmt_ssh_error(*end_error_)) : std::expected<void, std::string>{};
      input_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      queued_in_ += bytes.size();
    }
    connection_.wake();
    return {};
  }

  std::expected<bool, std::string> written(std::chrono::milliseconds wait) {
    std::unique_lock lock(m_);
    const bool settled = cv_.wait_for(lock, wait, [&] { return written_ >= queued_in_ || write_error_ || done_; });
    if (write_error_) return std::unexpected(fmt_ssh_error(*write_error_));
    if (written_ >= queued_in_) return true;
    if (done_ && end_error_) return std::unexpected(fmt_ssh_error(*end_error_));
    return settled;
  }

  std::expected<void, std::string> write(std::span<const uint8_t> bytes) {
    uint64_t target = 0;
    {
      std::lock_guard lock(m_);
      if (done_) return end_error_ ? std::unexpected(fmt_ssh_error(*end_error_)) : std::expected<void, std::string>{};
      input_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      queued_in_ += bytes.size();
      target = queued_in_;
    }
    connection_.wake();
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return written_ >= target || write_error_ || done_; });
    if (written_ >= target) return {};
    if (write_error_) return std::unexpected(fmt_ssh_error(*write_error_));
    // A channel that ended by itself took what it read; only a lost connection fails.
    if (end_error_) return std::unexpected(fmt_ssh_error(*end_error_));
    return {};
  }

  std::optional<ChannelEvent> next(std::chrono::milliseconds wait) {
    bool resume = false;
    std::optional<ChannelEvent> event;
    {
      std::unique_lock lock(m_);
      if (closed_delivered_) return ChannelEvent{ChannelEvent::Kind::Closed, {}, 0};
      if (!cv_.wait_for(lock, wait, [&] { return !events_.empty(); })) return std::nullopt;
      event = std::move(events_.front());
      events_.pop_front();
      if (event->kind == ChannelEvent::Kind::Closed) closed_delivered_ = true;
      const bool was_full = backlog_ >= kAgentChannelBacklog;
      backlog_ -= std::min(backlog_, event->data.size());
      resume = was_full && backlog_ < kAgentChannelBacklog;
    }
    if (resume) connection_.wake();
    return event;
  }

  // `close`: with the close message, waiting until it went out; else the channel is only
  // let go.
  void finish_from_caller(bool close) {
    {
      std::lock_guard lock(m_);
      if (done_) return;
      (close ? close_ : drop_) = true;
    }
    connection_.wake();
    if (!close || connection_.on_loop_thread()) return;
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return done_; });
  }

 private:
  enum class State { Open, Exec, ExecPending, Running };

  static bool gone(ssh_session s) { return (ssh_get_status(s) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0; }
  // The peer's CLOSE came while its last output is still unread: the channel is not closed yet
  // for the library, but it refuses writes ("Remote channel is closed") with this code.
  bool closed_by_peer() const {
    ssh_session s = ssh_channel_get_session(channel_);
    return !gone(s) && ssh_get_error_code(s) == SSH_REQUEST_DENIED;
  }

  void write_input() {
    if (!channel_) return;
    for (;;) {
      if (pending_.empty()) {
        std::lock_guard lock(m_);
        if (input_.empty()) return;
        pending_.swap(input_);
      }
      // Like a pipe to a command that has ended: what it no longer reads is dropped.
      if (ssh_channel_is_closed(channel_)) {
        advance(pending_.size());
        pending_.clear();
        continue;
      }
      while (!pending_.empty()) {
        const uint32_t window = ssh_channel_window_size(channel_);
        if (window == 0) return;
        const auto len = static_cast<uint32_t>(std::min<size_t>({pending_.size(), window, 32768}));
        const int n = ssh_channel_write(channel_, pending_.data(), len);
        if (n < 0 && (ssh_channel_is_closed(channel_) || closed_by_peer())) {
          // Closed between the check above and this write: dropped as above, so the replies the
          // command sent before it ended are still read.
          advance(pending_.size());
          pending_.clear();
          continue;
        }
        if (n < 0) {
          {
            std::lock_guard lock(m_);
            write_error_ = ssh_error_from_library(ssh_channel_get_session(channel_));
          }
          cv_.notify_all();
          pending_.clear();
          return;
        }
        if (n == 0) return;
        pending_.erase(0, static_cast<size_t>(n));
        advance(static_cast<size_t>(n));
      }
    }
  }

  void advance(size_t n) {
    {
      std::lock_guard lock(m_);
      written_ += n;
    }
    cv_.notify_all();
  }

  // False once the channel has ended and everything it sent is queued.
  bool read_output() {
    if (state_ == State::Open || state_ == State::Exec || !channel_) return true;
    const bool finished = read_channel(
        channel_, ChannelEnd::CloseDrained,
        [this](int) {
          std::lock_guard lock(m_);
          return backlog_ < kAgentChannelBacklog;
        },
        [this](int stream, const char* data, std::size_t n) {
          push(ChannelEvent{stream == 0 ? ChannelEvent::Kind::Output : ChannelEvent::Kind::Errors,
                            std::vector<uint8_t>(data, data + n), 0});
        });
    if (status_ && !status_sent_) {
      status_sent_ = true;
      push(ChannelEvent{ChannelEvent::Kind::ExitStatus, {}, *status_});
    }
    // The status may still follow an end of file; the server's CLOSE ends the channel.
    if (finished) {
      release();
      finish_with(ChannelEvent::Kind::Closed, std::nullopt);
      return false;
    }
    return true;
  }

  void push(ChannelEvent event) {
    {
      std::lock_guard lock(m_);
      backlog_ += event.data.size();
      events_.push_back(std::move(event));
    }
    cv_.notify_all();
  }

  void release() { free_channel(channel_, &callbacks_); }

  bool fail_open(const SshError& e) {
    release();
    {
      std::lock_guard lock(m_);
      if (!end_error_) end_error_ = e;
    }
    answer_open(std::unexpected(e));
    finish_with(ChannelEvent::Kind::Closed, e);
    return false;
  }

  void answer_open(std::expected<void, SshError> r) {
    {
      std::lock_guard lock(m_);
      if (!open_result_) open_result_ = std::move(r);
    }
    cv_.notify_all();
  }

  void finish_with(ChannelEvent::Kind last, const std::optional<SshError>& why) {
    {
      std::lock_guard lock(m_);
      if (done_) return;
      done_ = true;
      if (why && !end_error_) end_error_ = why;
      events_.push_back(ChannelEvent{last, {}, 0});
      if (!open_result_) open_result_ = std::unexpected(end_error_.value_or(SshError::ssh("the channel is closed")));
    }
    cv_.notify_all();
  }

  Connection& connection_;
  std::string command_;

  // Loop thread only.
  State state_ = State::Open;
  ssh_channel channel_ = nullptr;
  ssh_channel_callbacks_struct callbacks_{};
  std::optional<uint32_t> status_;
  bool status_sent_ = false;
  std::string pending_;

  std::mutex m_;
  std::condition_variable cv_;
  std::optional<std::expected<void, SshError>> open_result_;
  std::deque<ChannelEvent> events_;
  size_t backlog_ = 0;
  bool closed_delivered_ = false;
  std::string input_;
  uint64_t queued_in_ = 0;
  uint64_t written_ = 0;
  std::optional<SshError> write_error_;
  std::optional<SshError> end_error_;
  bool close_ = false, drop_ = false, done_ = false;
};

class SshAgentChannel final : public AgentChannel {
 public:
  SshAgentChannel(std::shared_ptr<Connection> connection, std::shared_ptr<ExecChannelService> service)
      : connection_(std::move(connection)), service_(std::move(service)) {}
  ~SshAgentChannel() override { service_->finish_from_caller(false); }

  std::expected<void, std::string> write(std::span<const uint8_t> bytes) override { return service_->write(bytes); }
  std::expected<void, std::string> queue(std::span<const uint8_t> bytes) override { return service_->queue(bytes); }
  std::expected<bool, std::string> written(std::chrono::milliseconds wait) override { return service_->written(wait); }
  std::optional<ChannelEvent> next(std::chrono::milliseconds wait) override { return service_->next(wait); }
  void close() override { service_->finish_from_caller(true); }

 private:
  std::shared_ptr<Connection> connection_;  // outlives the service's use of it
  std::shared_ptr<ExecChannelService> service_;
};

std::string sftp_text(const SshError& e) { return fmt_ssh_error(e); }

class SshAgentConnection final : public AgentConnection {
 public:
  SshAgentConnection(std::shared_ptr<Connection> connection, std::shared_ptr<sftp::Sftp> sftp, std::string home)
      : connection_(std::move(connection)), sftp_(std::move(sftp)), home_(std::move(home)) {}

  std::expected<std::unique_ptr<AgentChannel>, std::string> open_exec(const std::string& command) override {
    auto service = std::make_shared<ExecChannelService>(*connection_, command);
    connection_->add_service(service);
    if (auto opened = service->wait_open(); !opened) return std::unexpected(fmt_ssh_error(opened.error()));
    return std::make_unique<SshAgentChannel>(connection_, std::move(service));
  }

  std::expected<std::unique_ptr<AgentChannel>, std::string> open_exec_until(const std::string& command,
                                                                          const std::function<bool()>& stop,
                                                                          std::chrono::milliseconds poll) override {
    auto service = std::make_shared<ExecChannelService>(*connection_, command);
    connection_->add_service(service);
    for (;;) {
      if (auto opened = service->wait_open_for(poll)) {
        if (!*opened) return std::unexpected(fmt_ssh_error(opened->error()));
        return std::make_unique<SshAgentChannel>(connection_, std::move(service));
      }
      if (stop()) {
        // A channel that opens later is let go by the loop.
        service->finish_from_caller(false);
        return std::unexpected(std::string("not opened"));
      }
    }
  }

  std::expected<ExecOutput, std::string> exec(const std::string& command, std::chrono::milliseconds limit) override {
    auto out = ssh_exec(*connection_, command, limit);
    if (!out) return std::unexpected(fmt_ssh_error(out.error()));
    return std::move(*out);
  }

  [[nodiscard]] std::string home_folder() const override { return home_; }

  // A STAT that could not tell counts as present: the write that follows reports the failure.
  bool path_exists(const std::string& path) override { return sftp_ && sftp::remote_path_exists(*sftp_, path).value_or(true); }

  std::expected<void, std::string> make_dir(const std::string& path) override {
    if (!sftp_) return no_sftp();
    if (auto r = sftp::make_remote_dir(*sftp_, path); !r) return std::unexpected(sftp_text(r.error()));
    return {};
  }
  std::expected<void, std::string> write_file_atomic(const std::string& path, std::span<const uint8_t> bytes) override {
    if (!sftp_) return no_sftp();
    // The agent program: owner-only from its first byte on.
    if (auto r = sftp::write_remote_file_atomic(sftp_, path, bytes, 0700); !r) return std::unexpected(sftp_text(r.error()));
    return {};
  }
  std::expected<void, std::string> chmod(const std::string& path, uint32_t mode) override {
    if (!sftp_) return no_sftp();
    if (auto r = sftp::chmod_remote(*sftp_, path, mode); !r) return std::unexpected(sftp_text(r.error()));
    return {};
  }
  std::expected<std::vector<RemoteDirEntry>, std::string> list_dir(const std::string& path) override {
    if (!sftp_) return no_sftp();
    auto listed = sftp::list_remote_dir(*sftp_, path);
    if (!listed) return std::unexpected(sftp_text(listed.error()));
    std::vector<RemoteDirEntry> out;
    out.reserve(listed->size());
    for (auto& e : *listed) out.push_back({std::move(e.name), std::move(e.path), e.is_dir, e.is_link});
    return out;
  }
  std::expected<void, std::string> remove_tree(const std::string& path) override {
    if (!sftp_) return no_sftp();
    if (auto r = sftp::remove_remote_tree(*sftp_, path); !r) return std::unexpected(sftp_text(r.error()));
    return {};
  }

 private:
  static std::unexpected<std::string> no_sftp() { return std::unexpected(fmt_ssh_error(SshError::sftp("no SFTP session"))); }

  std::shared_ptr<Connection> connection_;
  std::shared_ptr<sftp::Sftp> sftp_;
  std::string home_;
};

}  // namespace

std::shared_ptr<AgentConnection> make_ssh_agent_connection(std::shared_ptr<Connection> connection,
                                                           std::shared_ptr<sftp::Sftp> sftp, std::string home) {
  return std::make_shared<SshAgentConnection>(std::move(connection), std::move(sftp), std::move(home));
}

}  // namespace core::ssh

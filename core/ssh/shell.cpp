#include "core/ssh/shell.h"

#include <libssh/callbacks.h>

#include <pthread.h>

#include <algorithm>
#include <deque>
#include <system_error>
#include <thread>
#include <variant>

#include "core/terminal/output_pump.h"

namespace core::ssh {

namespace {

constexpr std::uint32_t kReadSize = 65536;

struct Resize {
  std::uint16_t cols, rows;
};
struct Close {};
using ShellInput = std::variant<std::string, Resize, Close>;

// The channel on the loop: the opening requests, then the reader and the writer of one
// terminal. Everything but the queue and the flow is touched on the loop thread only. Output
// goes through a local terminal's flow: the loop appends what it reads and a flusher thread
// sends it in batches, so a fast stream reaches the view in few large messages.
class ShellChannel : public Service {
 public:
  ShellChannel(Connection& c, ShellRequest request, ShellSink sink)
      : connection_(c), request_(std::move(request)), sink_(std::move(sink)),
        flow_(std::make_shared<terminal::LocalFlow>()) {
    callbacks_.userdata = this;
    callbacks_.channel_exit_status_function = [](ssh_session, ssh_channel, int status, void* self) {
      static_cast<ShellChannel*>(self)->status_ = status;
    };
    ssh_callbacks_init(&callbacks_);
  }
  ~ShellChannel() override {
    // A loop that went without ending its services still lets the flusher finish.
    if (flushing_ && !finished_.load()) end_flow();
  }

  bool serve(ssh_session s) override {
    if (state_ != State::Running && !open_step(s)) return false;
    if (state_ != State::Running && state_ != State::Starting) return true;
    // The start request's answer is taken (and ignored) before any later request.
    if (state_ == State::Starting) {
      const int rc = start(s);
      if (rc != SSH_AGAIN) state_ = State::Running;
    }
    write_inputs();
    return read_output();
  }

  void ended(const SshError& why) override {
    if (!opened_) {
      answer_open(std::unexpected(why));
    }
    finish();
  }

  // From any thread.
  bool queue(ShellInput input) {
    {
      std::lock_guard lock(m_);
      if (writer_done_) return false;
      inputs_.push_back(std::move(input));
    }
    connection_.wake();
    return true;
  }
  void ack(std::uint64_t n) {
    flow_->ack(n);
    if (!flow_->paused()) connection_.wake();
  }
  void close() {
    flow_->close();
    queue(Close{});
    connection_.wake();
  }
  std::expected<void, SshError> wait_open() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return open_result_.has_value(); });
    return *open_result_;
  }
  bool finished() const { return finished_.load(); }

 private:
  enum class State { Open, Pty, Env1, Env2, Starting, Running };

  // Steps through the opening requests; false when the spawn failed.
  bool open_step(ssh_session s) {
    for (;;) {
      int rc = SSH_OK;
      switch (state_) {
        case State::Open:
          if (!channel_) {
            channel_ = ssh_channel_new(s);
            if (!channel_) return fail(ssh_error_from_library(s));
            ssh_set_channel_callbacks(channel_, &callbacks_);
          }
          rc = ssh_channel_open_session(channel_);
          if (rc == SSH_AGAIN) return true;
          if (rc != SSH_OK) return fail(ssh_error_from_library(s));
          state_ = State::Pty;
          continue;
        case State::Pty:
          rc = ssh_channel_request_pty_size(channel_, "xterm-256color", std::max<int>(request_.cols, 10),
                                            std::max<int>(request_.rows, 2));
          if (rc == SSH_AGAIN) return true;
          if (rc != SSH_OK && gone(s)) return fail(ssh_error_from_library(s));
          state_ = State::Env1;
          continue;
        case State::Env1:
          rc = ssh_channel_request_env(channel_, "TERM_PROGRAM", "kiv-code");
          if (rc == SSH_AGAIN) return true;
          if (rc != SSH_OK && gone(s)) return fail(ssh_error_from_library(s));
          state_ = State::Env2;
          continue;
        case State::Env2:
          rc = ssh_channel_request_env(channel_, "COLORTERM", "truecolor");
          if (rc == SSH_AGAIN) return true;
          if (rc != SSH_OK && gone(s)) return fail(ssh_error_from_library(s));
          rc = start(s);
          if (rc == SSH_ERROR && gone(s)) return fail(ssh_error_from_library(s));
          state_ = rc == SSH_AGAIN ? State::Starting : State::Running;
          opened_ = true;
          if (!start_flusher()) return fail(SshError::ssh("cannot start the terminal's output thread"));
          answer_open({});
          return true;
        case State::Starting:
        case State::Running: return true;
      }
    }
  }

  int start(ssh_session) {
    if (request_.command) return ssh_channel_request_exec(channel_, request_.command->c_str());
    return ssh_channel_request_shell(channel_);
  }

  static bool gone(ssh_session s) { return (ssh_get_status(s) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0; }

  void write_inputs() {
    for (;;) {
      if (pending_data_.empty()) {
        ShellInput next;
        {
          std::lock_guard lock(m_);
          if (inputs_.empty()) return;
          next = std::move(inputs_.front());
          inputs_.pop_front();
        }
        if (auto* data = std::get_if<std::string>(&next)) {
          pending_data_ = std::move(*data);
        } else if (auto* r = std::get_if<Resize>(&next)) {
          // Only once the start request's answer is in: libssh would take it for the answer.
          if (state_ != State::Running) {
            std::lock_guard lock(m_);
            inputs_.push_front(*r);
            return;
          }
          // A request libssh cannot send yet is kept: input typed after a resize must meet the new size.
          if (ssh_channel_change_pty_size(channel_, std::max<int>(r->cols, 10), std::max<int>(r->rows, 2)) == SSH_AGAIN) {
            std::lock_guard lock(m_);
            inputs_.push_front(*r);
            return;
          }
          continue;
        } else {
          ssh_channel_send_eof(channel_);
          ssh_channel_close(channel_);
          end_writer();
          return;
        }
      }
      // Bytes go out strictly in order, within the window.
      while (!pending_data_.empty()) {
        const std::uint32_t window = ssh_channel_window_size(channel_);
        if (window == 0) return;
        const auto len = static_cast<std::uint32_t>(std::min<size_t>({pending_data_.size(), window, 32768}));
        const int n = ssh_channel_write(channel_, pending_data_.data(), len);
        if (n < 0) {
          end_writer();
          return;
        }
        if (n == 0) return;
        pending_data_.erase(0, static_cast<size_t>(n));
      }
    }
  }

  void end_writer() {
    std::lock_guard lock(m_);
    writer_done_ = true;
    inputs_.clear();
    pending_data_.clear();
  }

  // False once the terminal has ended.
  bool read_output() {
    if (!channel_) return false;
    char buf[kReadSize];
    for (;;) {
      // A paused reader takes nothing, so the channel's window closes.
      if (flow_->paused()) break;
      int n = ssh_channel_read_nonblocking(channel_, buf, kReadSize, 0);
      if (n == 0) n = ssh_channel_read_nonblocking(channel_, buf, kReadSize, 1);
      if (n > 0) {
        // Output after the end message reaches nobody and is dropped.
        flow_->append(std::span(reinterpret_cast<const std::uint8_t*>(buf), static_cast<std::size_t>(n)));
        continue;
      }
      break;
    }
    // The status comes after the end of file from OpenSSH, so the terminal ends at CLOSE.
    if (ssh_channel_is_closed(channel_)) {
      if (flow_->paused() && has_buffered()) return true;
      finish();
      return false;
    }
    return true;
  }

  bool has_buffered() {
    return ssh_channel_poll(channel_, 0) > 0 || ssh_channel_poll(channel_, 1) > 0;
  }

  bool fail(const SshError& e) {
    if (channel_) {
      // libssh keeps a channel freed before the server's CLOSE; it must not call us then.
      ssh_remove_channel_callbacks(channel_, &callbacks_);
      ssh_channel_free(channel_);
    }
    channel_ = nullptr;
    end_writer();
    answer_open(std::unexpected(e));
    finished_.store(true);
    return false;
  }

  void finish() {
    if (finished_.exchange(true)) return;
    flow_->close();
    end_writer();
    if (channel_) {
      // libssh keeps a channel freed before the server's CLOSE; it must not call us then.
      ssh_remove_channel_callbacks(channel_, &callbacks_);
      ssh_channel_free(channel_);
    }
    channel_ = nullptr;
    // The flusher sends what is pending, then the end message, and lets the sink go.
    if (flushing_) end_flow();
    // What the sink holds (the view's channels) goes with the end.
    sink_ = ShellSink{};
  }

  void end_flow() {
    flow_->record_exit(status_, terminal::steady_pump_clock().now());
    flow_->end_output();
  }

  // Hands the sink to the thread that batches output; false when no thread could be had.
  bool start_flusher() {
    try {
      std::thread([flow = flow_, sink = std::move(sink_)]() mutable {
        ::pthread_setname_np(::pthread_self(), "ssh-term-flush");
        terminal::PumpSink pump{[&sink](std::vector<std::uint8_t> bytes) {
                                  if (sink.output) sink.output(std::move(bytes));
                                },
                                [&sink](std::optional<int> code) {
                                  if (sink.exit) sink.exit(code);
                                }};
        terminal::flush_loop(*flow, pump, terminal::steady_pump_clock());
        sink = ShellSink{};
      }).detach();
    } catch (const std::system_error&) {
      return false;
    }
    flushing_ = true;
    return true;
  }

  void answer_open(std::expected<void, SshError> r) {
    std::lock_guard lock(m_);
    if (!open_result_) open_result_ = std::move(r);
    cv_.notify_all();
  }

  Connection& connection_;
  ShellRequest request_;
  ShellSink sink_;
  State state_ = State::Open;
  ssh_channel channel_ = nullptr;
  ssh_channel_callbacks_struct callbacks_{};
  std::optional<int> status_;
  bool opened_ = false;
  std::string pending_data_;
  bool flushing_ = false;

  std::shared_ptr<terminal::LocalFlow> flow_;
  std::atomic<bool> finished_{false};
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<ShellInput> inputs_;
  bool writer_done_ = false;
  std::optional<std::expected<void, SshError>> open_result_;
};

class SshShell : public terminal::TerminalHandle {
 public:
  SshShell(std::shared_ptr<Connection> c, std::shared_ptr<ShellChannel> ch)
      : connection_(std::move(c)), channel_(std::move(ch)) {}
  ~SshShell() override { channel_->close(); }

  std::expected<void, CommandError> write(std::string data) override {
    if (!channel_->queue(std::move(data))) return std::unexpected(CommandError("terminal", "ssh: the shell ended"));
    return {};
  }
  std::expected<void, CommandError> resize(std::uint16_t cols, std::uint16_t rows) override {
    (void)channel_->queue(Resize{cols, rows});
    return {};
  }
  void ack(std::uint64_t bytes) override { channel_->ack(bytes); }
  void end() override { channel_->close(); }
  std::optional<std::uint32_t> pid() const override { return std::nullopt; }
  void wait_ended(std::chrono::steady_clock::time_point deadline) override {
    while (!channel_->finished() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

 private:
  std::shared_ptr<Connection> connection_;
  std::shared_ptr<ShellChannel> channel_;
};

}  // namespace

std::expected<std::shared_ptr<terminal::TerminalHandle>, SshError> open_ssh_shell(
    const std::shared_ptr<Connection>& connection, ShellRequest request, ShellSink sink) {
  auto channel = std::make_shared<ShellChannel>(*connection, std::move(request), std::move(sink));
  connection->add_service(channel);
  if (auto opened = channel->wait_open(); !opened) return std::unexpected(opened.error());
  return std::make_shared<SshShell>(connection, channel);
}

}  // namespace core::ssh

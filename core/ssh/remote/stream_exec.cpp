#include "core/ssh/remote/stream_exec.h"

#include <libssh/callbacks.h>

#include <deque>

#include "core/ssh/exec_channel.h"

namespace core::ssh::remote {

namespace {

constexpr std::size_t kQueueCap = 4u << 20;

class StreamService : public Service {
 public:
  explicit StreamService(std::string line) : line_(std::move(line)) {
    callbacks_.userdata = this;
    callbacks_.channel_exit_status_function = [](ssh_session, ssh_channel, int status, void* self) {
      static_cast<StreamService*>(self)->status_ = static_cast<std::uint32_t>(status);
    };
    ssh_callbacks_init(&callbacks_);
  }

  bool serve(ssh_session s) override {
    if (stop_.load()) return finish(true);
    switch (state_) {
      case State::Open: {
        const ChannelStep step = open_session_step(s, channel_, &callbacks_);
        if (step == ChannelStep::Again) return true;
        if (step == ChannelStep::Failed) return fail(ssh_error_from_library(s));
        state_ = State::Exec;
        [[fallthrough]];
      }
      case State::Exec: {
        const ChannelStep step = exec_step(s, channel_, line_);
        if (step == ChannelStep::Again) return true;
        if (step == ChannelStep::Failed) return fail(ssh_error_from_library(s));
        state_ = State::Collect;
        [[fallthrough]];
      }
      case State::Collect: break;
    }
    // Standard error is read and let go; only the output is queued.
    const bool finished = read_channel(
        channel_, ChannelEnd::CloseOrEof, [this](int stream) { return stream != 0 || queued() < kQueueCap; },
        [this](int stream, const char* data, std::size_t n) {
          if (stream == 0) push(std::string(data, n));
        });
    if (finished) return finish(false);
    return true;
  }

  void ended(const SshError& why) override {
    if (state_ == State::Collect) {
      finish(false);
    } else {
      fail(why);
    }
  }

  // On the caller's thread: hands the pieces to `read` until the command ends.
  std::expected<StreamEnd, SshError> drain(Connection& c, const OutputReader& read) {
    bool stopped = false;
    for (;;) {
      std::unique_lock lock(m_);
      const bool ready = cv_.wait_for(lock, kQuietTick, [&] { return !pieces_.empty() || result_.has_value(); });
      if (!ready) {
        lock.unlock();
        if (!stopped && !read({})) {
          stopped = true;
          stop_.store(true);
          c.wake();
        }
        continue;
      }
      if (pieces_.empty()) break;
      std::string piece = std::move(pieces_.front());
      pieces_.pop_front();
      const bool was_full = queued_ >= kQueueCap;
      queued_ -= piece.size();
      lock.unlock();
      if (was_full) c.wake();
      if (stopped) continue;
      if (!read(piece)) {
        stopped = true;
        stop_.store(true);
        c.wake();
      }
    }
    std::lock_guard lock(m_);
    if (!result_->has_value()) return std::unexpected(result_->error());
    StreamEnd end = result_->value();
    end.stopped = end.stopped || stopped;
    return end;
  }

 private:
  enum class State { Open, Exec, Collect };

  std::size_t queued() {
    std::lock_guard lock(m_);
    return queued_;
  }
  void push(std::string piece) {
    std::lock_guard lock(m_);
    queued_ += piece.size();
    pieces_.push_back(std::move(piece));
    cv_.notify_all();
  }
  void release() { free_channel(channel_, &callbacks_); }
  bool fail(const SshError& e) {
    release();
    answer(std::unexpected(e));
    return false;
  }
  bool finish(bool stopped) {
    // A command without a terminal outlives its closed channel until it next writes: a
    // quiet one is asked to end.
    if (stopped && channel_ && ssh_channel_is_open(channel_)) ssh_channel_request_send_signal(channel_, "TERM");
    StreamEnd end{stopped ? std::nullopt : status_, stopped};
    release();
    answer(end);
    return false;
  }
  void answer(std::expected<StreamEnd, SshError> r) {
    std::lock_guard lock(m_);
    if (!result_) result_ = std::move(r);
    cv_.notify_all();
  }

  std::string line_;
  State state_ = State::Open;
  ssh_channel channel_ = nullptr;
  ssh_channel_callbacks_struct callbacks_{};
  std::optional<std::uint32_t> status_;
  std::atomic<bool> stop_{false};
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::string> pieces_;
  std::size_t queued_ = 0;
  std::optional<std::expected<StreamEnd, SshError>> result_;
};

}  // namespace

std::expected<StreamEnd, SshError> ssh_exec_streaming(Connection& c, const std::string& line, const OutputReader& read) {
  auto service = std::make_shared<StreamService>(line);
  c.add_service(service);
  return service->drain(c, read);
}

}  // namespace core::ssh::remote

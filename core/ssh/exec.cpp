/*
 * Runs one command to its end while the caller blocks. ssh_exec gives an ExecService to the
 * connection's loop and waits on its condition variable; the loop calls serve round after round,
 * which opens the channel, feeds the input and collects output until the channel ends, a limit is
 * passed or a cancel is seen. Both ways out, fail and finish, release the channel and store a
 * result through answer, which wakes the caller. ExecCancel pairs a flag that serve polls with a
 * hook that wakes the loop to look at it.
 */
#include "core/ssh/exec.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/ssh/exec_channel.h"

namespace core::ssh {

namespace {

class ExecService : public Service {
 public:
  ExecService(std::string line, std::optional<std::chrono::milliseconds> limit, std::optional<std::string> input,
              std::shared_ptr<ExecCancel> cancel, std::size_t max_output, ExecTap tap)
      : channel_(std::move(line)),
        input_(std::move(input)),
        cancel_(std::move(cancel)),
        max_output_(max_output),
        tap_(std::move(tap)) {
    // The limit counts from here, so waiting for the loop and opening the channel use it up too.
    if (limit) {
      limit_ = *limit;
      deadline_ = Clock::now() + *limit;
    }
  }

  // Cancel and time limit are tested first, so they also end a command whose channel is still
  // opening. Each false return comes after a result was stored, so the waiting caller is not left
  // behind when the loop drops the service.
  bool serve(ssh_session s) override {
    if (cancel_ && cancel_->requested()) return stop(SshError::cancelled());
    if (deadline_ && Clock::now() >= *deadline_) return fail(exec_time_limit_error(limit_));
    const ChannelStep step = channel_.start(s);
    if (step == ChannelStep::Again) return true;
    if (step == ChannelStep::Failed) return fail(ssh_error_from_library(s));
    write_input();
    // An end of file alone does not end it: the status and data may still follow until CLOSE.
    const bool finished = channel_.read(
        ChannelEnd::CloseOrEof, [this](int) { return !over_; },
        [this](int stream, const char* data, std::size_t n) {
          // The room left cannot wrap below zero, since a piece is added only when it fits. With
          // 10 bytes allowed and 8 held, a piece of 3 is dropped whole and not shown to the tap;
          // over_ then makes the room callback refuse further reads.
          if (n > max_output_ - output_.out.size() - output_.err.size()) {
            over_ = true;
            return;
          }
          (stream == 0 ? output_.out : output_.err).append(data, n);
          if (tap_) tap_(stream, std::string_view(data, n));
        });
    // Tested before `finished`: a command that overran and closed in the same round still fails.
    if (over_) return stop(exec_output_limit_error(max_output_));
    if (finished) return finish();
    return true;
  }

  std::optional<Clock::time_point> wake_at() const override { return deadline_; }

  void ended(const SshError& why) override {
    // Once the line was sent, the output so far is the answer, perhaps without a status; before
    // that there is only the error to give.
    if (channel_.running()) {
      finish();
    } else {
      fail(why);
    }
  }

  std::expected<ExecOutput, SshError> wait() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return result_.has_value(); });
    return std::move(*result_);
  }

 private:
  // As much of the input as the window takes, then its end.
  void write_input() {
    const ssh_channel channel = channel_.open_channel();
    if (!input_ || !channel) return;
    while (written_ < input_->size()) {
      const std::uint32_t window = ssh_channel_window_size(channel);
      // A full window leaves the rest for a later round, which goes on from written_.
      if (window == 0) return;
      // Both the rest and the window are above zero here, so len is too. If each write is taken
      // whole, 100000 bytes go out as three times 32768 and then 1696.
      const auto len = static_cast<std::uint32_t>(std::min<std::size_t>({input_->size() - written_, window, 32768}));
      const int n = ssh_channel_write(channel, input_->data() + written_, len);
      if (n <= 0) {
        // A command that ended takes no more; its end ends the call.
        input_.reset();
        return;
      }
      written_ += static_cast<std::size_t>(n);
    }
    // An input that is present but empty skips the loop and sends the end of file at once; with no
    // input the early return above sends none.
    ssh_channel_send_eof(channel);
    input_.reset();
  }

  // Fails with the command asked to stop first.
  bool stop(const SshError& e) {
    if (channel_.running()) channel_.ask_to_stop();
    return fail(e);
  }
  bool fail(const SshError& e) {
    channel_.release();
    answer(std::unexpected(e));
    return false;
  }
  bool finish() {
    output_.status = channel_.status();
    channel_.release();
    answer(std::move(output_));
    return false;
  }
  void answer(std::expected<ExecOutput, SshError> r) {
    std::lock_guard lock(m_);
    // The first result stands. wait moves the value out but leaves the outer optional set, so a
    // late answer changes nothing.
    if (!result_) result_ = std::move(r);
    cv_.notify_all();
  }

  CommandChannel channel_;
  std::optional<std::string> input_;  // none once written and ended, or when not given
  std::shared_ptr<ExecCancel> cancel_;
  std::size_t max_output_;
  ExecTap tap_;
  bool over_ = false;
  std::size_t written_ = 0;
  std::chrono::milliseconds limit_{0};
  std::optional<Clock::time_point> deadline_;
  ExecOutput output_;
  // Guards result_ alone; the other members are used without it.
  std::mutex m_;
  std::condition_variable cv_;
  std::optional<std::expected<ExecOutput, SshError>> result_;
};

}  // namespace

SshError exec_time_limit_error(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  // 30000 gives "30 s", 1500 gives "1500 ms".
  if (ms % 1000 == 0) return SshError::ssh(fmt::format("no answer within {} s", ms / 1000));
  return SshError::ssh(fmt::format("no answer within {} ms", ms));
}

SshError exec_output_limit_error(std::size_t max_output) {
  if (max_output % (1u << 20) == 0) return SshError::ssh(fmt::format("the command printed more than {} MiB", max_output >> 20));
  return SshError::ssh(fmt::format("the command printed more than {} bytes", max_output));
}

void ExecCancel::cancel() {
  // Set before the hook runs, so the round it causes finds the flag.
  requested_.store(true);
  std::lock_guard lock(mutex_);
  if (wake_) wake_();
}

void ExecCancel::attach(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  wake_ = std::move(wake);
}

void ExecCancel::detach() {
  // Waits for a cancel that is just calling the hook; after this returns, none can call it.
  std::lock_guard lock(mutex_);
  wake_ = nullptr;
}

std::expected<ExecOutput, SshError> ssh_exec(Connection& c, const std::string& line,
                                             std::optional<std::chrono::milliseconds> limit,
                                             std::optional<std::string> input, std::shared_ptr<ExecCancel> cancel,
                                             std::size_t max_output, ExecTap tap) {
  auto service = std::make_shared<ExecService>(line, limit, std::move(input), cancel, max_output, std::move(tap));
  // Attached before the service is added, so a cancel during the call can wake the loop. One that
  // came earlier is not lost: the first serve reads the flag. Must not run on the loop thread,
  // which would then wait for itself.
  if (cancel) cancel->attach([&c] { c.wake(); });
  c.add_service(service);
  auto result = service->wait();
  // The hook holds a reference to `c`, so it must be gone before the caller is free to destroy the
  // connection.
  if (cancel) cancel->detach();
  return result;
}

}  // namespace core::ssh

/*
 * Runs a command over a connection and hands its standard output to the caller piece by piece
 * while it runs. The connection's thread serves a StreamService, which fills a queue from the
 * channel; the caller's thread empties it in drain(). The queue, its byte count and the result are
 * shared under one mutex, and a stop travels back through an atomic flag and a wake of the
 * connection.
 */
#include "core/ssh/remote/stream_exec.h"

#include <algorithm>
#include <deque>

#include "core/ssh/exec_channel.h"

namespace core::ssh::remote {

namespace {

// Checked before reading, so the queue can exceed it by what one read brings.
constexpr std::size_t kQueueCap = 4u << 20;

class StreamService : public Service {
 public:
  explicit StreamService(std::string line) : channel_(std::move(line)) {}

  // True asks to be served again, false ends the service. The stop flag is tested first, so a stop
  // takes effect even while the channel is still starting.
  bool serve(ssh_session s) override {
    if (stop_.load()) return finish(true);
    const ChannelStep step = channel_.start(s);
    if (step == ChannelStep::Again) return true;
    if (step == ChannelStep::Failed) return fail(ssh_error_from_library(s));
    // Only the output is queued; of standard error its head is kept and the rest let go.
    const bool finished = channel_.read(
        ChannelEnd::CloseOrEof, [this](int stream) { return stream != 0 || queued() < kQueueCap; },
        [this](int stream, const char* data, std::size_t n) {
          if (stream == 0) {
            push(std::string(data, n));
          } else if (errors_.size() < kStreamErrorsCap) {
            // Cuts the last piece so that the total stops exactly at the cap.
            errors_.append(data, std::min(n, kStreamErrorsCap - errors_.size()));
          }
        });
    if (finished) return finish(false);
    return true;
  }

  void ended(const SshError& why) override {
    // Once the command is running, a lost connection ends the stream and keeps its output; before
    // that it is an error.
    if (channel_.running()) {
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
        // An empty piece during silence gives the reader a chance to stop a quiet command.
        if (!stopped && !read({})) {
          stopped = true;
          stop_.store(true);
          c.wake();
        }
        continue;
      }
      // Ready with no pieces means the result is set. Pieces are taken first, so output queued
      // before the end is still delivered.
      if (pieces_.empty()) break;
      std::string piece = std::move(pieces_.front());
      pieces_.pop_front();
      // At the cap the service has paused reading, so it must be woken once there is room.
      const bool was_full = queued_ >= kQueueCap;
      queued_ -= piece.size();
      lock.unlock();
      if (was_full) c.wake();
      // After a stop the remaining pieces are discarded, but the loop goes on until the service
      // has set a result.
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
  bool fail(const SshError& e) {
    channel_.release();
    answer(std::unexpected(e));
    return false;
  }
  bool finish(bool stopped) {
    // A command without a terminal outlives its closed channel until it next writes: a
    // quiet one is asked to end.
    if (stopped) channel_.ask_to_stop();
    // The status is taken before the channel is released.
    StreamEnd end{stopped ? std::nullopt : channel_.status(), stopped, std::move(errors_)};
    channel_.release();
    answer(end);
    return false;
  }
  void answer(std::expected<StreamEnd, SshError> r) {
    std::lock_guard lock(m_);
    // The first result stands; a later one is ignored.
    if (!result_) result_ = std::move(r);
    cv_.notify_all();
  }

  CommandChannel channel_;
  std::atomic<bool> stop_{false};
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::string> pieces_;
  std::size_t queued_ = 0;
  std::string errors_;  // the service's thread only
  std::optional<std::expected<StreamEnd, SshError>> result_;
};

}  // namespace

std::expected<StreamEnd, SshError> ssh_exec_streaming(Connection& c, const std::string& line, const OutputReader& read) {
  // Shared ownership keeps the service alive for both threads, whichever lets go last.
  auto service = std::make_shared<StreamService>(line);
  c.add_service(service);
  return service->drain(c, read);
}

}  // namespace core::ssh::remote

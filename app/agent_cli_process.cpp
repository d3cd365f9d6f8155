// A started agent: its process group, the writer of its input, and the readers that stream its
// output and error lines to the page. Knows nothing of the commands that start it.
#include "app/agent_cli_internal.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/wait.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/io_error.h"
#include "base/utf8.h"

namespace app::agent_cli {

using Json = nlohmann::ordered_json;
using base::UniqueFd;

std::atomic<KillFn> kill_fn{&::kill};

namespace {

void name_thread(const char* name) { ::pthread_setname_np(::pthread_self(), name); }

std::optional<int> exit_code(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return std::nullopt;
}

bool starts_thread(std::function<void()> fn) {
  try {
    std::thread(std::move(fn)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// Lines of a stream, split at line feeds as they arrive; the end hands over the rest. False
// once a line grows past kMaxCliLine: the stream is no longer one the page can follow.
class LineSplitter {
 public:
  template <typename F>
  bool feed(std::string_view chunk, F&& line) {
    size_t from = 0;
    for (;;) {
      const size_t nl = chunk.find('\n', from);
      if (nl == std::string_view::npos) break;
      if (pending_.empty()) {
        line(chunk.substr(from, nl - from + 1));
      } else {
        pending_.append(chunk.substr(from, nl - from + 1));
        line(std::string_view(pending_));
        pending_.clear();
      }
      from = nl + 1;
    }
    if (pending_.size() + (chunk.size() - from) > kMaxCliLine) {
      std::string().swap(pending_);
      return false;
    }
    pending_.append(chunk.substr(from));
    return true;
  }
  template <typename F>
  void finish(F&& line) {
    if (!pending_.empty()) line(std::string_view(pending_));
    pending_.clear();
  }

 private:
  std::string pending_;
};

void send_line(const framework::Channel& events, std::string_view kind, std::string line) {
  Json m;
  m["kind"] = kind;
  m["line"] = std::move(line);
  (void)events.send(m);
}

// A line past the cap ends the child: its output could only be cut or held without end.
void end_for_long_line(CliProcess& process, const framework::Channel& events) {
  send_line(events, "err", "The CLI wrote a line longer than " + std::to_string(kMaxCliLine >> 20) + " MiB; it was stopped.");
  process.end();
}

// Hands the lines the child writes to `fd` to `emit` until the end; a line past the cap ends
// the child.
template <typename Emit>
void read_cli_lines(const UniqueFd& fd, CliProcess& process, const framework::Channel& events, const Emit& emit) {
  LineSplitter lines;
  char buf[kReadBuffer];
  for (;;) {
    const ssize_t n = read_some(fd.get(), buf, sizeof buf);
    if (n <= 0) break;
    if (!lines.feed(std::string_view(buf, static_cast<size_t>(n)), emit)) {
      end_for_long_line(process, events);
      break;
    }
  }
  lines.finish(emit);
}

// The exit waits for the error lines the child wrote before it ended (they say why it ended),
// but not for the end of its error stream, which a helper it started may hold open.
class ErrorsTaken {
 public:
  ErrorsTaken() : wake_(::eventfd(0, EFD_CLOEXEC)) {}
  int wake_fd() const { return wake_.get(); }

  // Once the child has ended, all it wrote is in the pipe: the reader takes that much, then this returns.
  void after_end() {
    if (!wake_) return;  // no way to wake the reader: the exit goes as it comes
    const uint64_t one = 1;
    while (::write(wake_.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return taken_; });
  }
  void mark_taken() {
    {
      std::lock_guard lock(mutex_);
      taken_ = true;
    }
    changed_.notify_all();
  }

 private:
  UniqueFd wake_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool taken_ = false;
};

// At most this much is taken at the end before the exit goes: more than a pipe holds.
constexpr size_t kErrorsAtEnd = 2u << 20;

void run_stdout_reader(UniqueFd fd, std::shared_ptr<CliProcess> process, framework::Channel events,
                       std::shared_ptr<ErrorsTaken> errors) {
  name_thread("agent-cli-out");
  const auto emit = [&](std::string_view raw) {
    while (!raw.empty() && (raw.back() == '\n' || raw.back() == '\r')) raw.remove_suffix(1);
    if (raw.empty()) return;
    send_line(events, "out", base::utf8_lossy(raw));
  };
  read_cli_lines(fd, *process, events, emit);
  fd.reset();
  const std::optional<int> code = process->wait();
  errors->after_end();
  Json m;
  m["kind"] = "exit";
  m["zova"] = code ? Json(*code) : Json(nullptr);
  (void)events.send(m);
}

void run_stderr_reader(UniqueFd fd, std::shared_ptr<CliProcess> process, framework::Channel events,
                       std::shared_ptr<ErrorsTaken> errors) {
  name_thread("agent-cli-err");
  const auto emit = [&](std::string_view raw) {
    if (raw.ends_with('\n')) raw.remove_suffix(1);
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    // A line that is not UTF-8 goes out with U+FFFD; reading goes on either way.
    send_line(events, "err", base::utf8_lossy(raw));
  };
  LineSplitter lines;
  char buf[kReadBuffer];
  bool ended = false;  // the child has ended and what it left is taken
  // One read and its lines; false at the stream's end or past the cap.
  const auto take = [&]() {
    const ssize_t n = read_some(fd.get(), buf, sizeof buf);
    if (n <= 0) return false;
    if (lines.feed(std::string_view(buf, static_cast<size_t>(n)), emit)) return true;
    end_for_long_line(*process, events);
    return false;
  };
  for (bool open = true; open;) {
    if (ended) {
      open = take();
      continue;
    }
    struct pollfd ready[2] = {{fd.get(), POLLIN, 0}, {errors->wake_fd(), POLLIN, 0}};
    if (::poll(ready, 2, -1) < 0) {
      if (errno == EINTR) continue;
      // Plain reads to the end then, so that the child never blocks; the exit goes as it comes.
      ended = true;
      errors->mark_taken();
      continue;
    }
    if (ready[1].revents & POLLIN) {
      // What the child wrote is all in the pipe now; a helper's later lines follow the exit.
      size_t taken = 0;
      while (open && taken < kErrorsAtEnd) {
        struct pollfd more = {fd.get(), POLLIN, 0};
        if (::poll(&more, 1, 0) <= 0 || more.revents == 0) break;
        open = take();
        taken += sizeof buf;
      }
      lines.finish(emit);
      ended = true;
      errors->mark_taken();
    } else if (ready[0].revents) {
      open = take();
    }
  }
  lines.finish(emit);
  errors->mark_taken();
}

}  // namespace

CliProcess::CliProcess(pid_t pid, UniqueFd input)
    : pid_(pid), input_(input ? std::make_shared<UniqueFd>(std::move(input)) : nullptr) {}

void CliProcess::close_input() {
  std::lock_guard lock(mutex_);
  input_.reset();
}

bool CliProcess::input_open() {
  std::lock_guard lock(mutex_);
  return input_ != nullptr;
}

void CliProcess::end() {
  std::lock_guard lock(mutex_);
  input_.reset();
  if (reaped_ || pid_ <= 0) return;
  // The group, so that helpers it started do not keep its output open after a stop.
  const KillFn kill = kill_fn.load();
  (void)kill(-pid_, SIGKILL);
  (void)kill(pid_, SIGKILL);
}

std::expected<void, CommandError> CliProcess::write_line(const std::string& text) {
  std::lock_guard writing(write_mutex_);
  std::shared_ptr<UniqueFd> fd;
  {
    std::lock_guard lock(mutex_);
    fd = input_;
  }
  if (!fd) return std::unexpected(CommandError::with_text("agent.cli", "The CLI's input is closed."));
  std::string bytes = text;
  bytes += '\n';
  std::string_view rest(bytes);
  while (!rest.empty()) {
    const ssize_t n = ::write(fd->get(), rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_error_to_command_error(errno));
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

void CliProcess::queue_line(std::string text, framework::Reply reply) {
  const size_t size = text.size() + 1;
  bool start = false;
  std::optional<CommandError> refused;
  {
    std::lock_guard lock(mutex_);
    if (!input_) {
      refused = CommandError::with_text("agent.cli", "The CLI's input is closed.");
    } else if (line_bytes_ > 0 && line_bytes_ + size > kMaxInputBacklog) {
      refused = CommandError::with_text("agent.cli", "The CLI is not reading its input.");
    } else {
      line_bytes_ += size;
      lines_.push_back({std::move(text), std::move(reply)});
      start = !writer_running_;
      writer_running_ = true;
    }
  }
  if (refused) {
    answer(reply, std::unexpected(*refused));
    return;
  }
  if (!start || starts_thread([self = shared_from_this()] { self->run_writer(); })) return;
  std::deque<PendingLine> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(lines_);
    line_bytes_ = 0;
    writer_running_ = false;
  }
  for (auto& line : dropped) answer(line.reply, std::unexpected(io_error_to_command_error(EAGAIN)));
}

void CliProcess::run_writer() {
  name_thread("agent-cli-in");
  for (;;) {
    std::optional<PendingLine> line;
    {
      std::lock_guard lock(mutex_);
      if (lines_.empty()) {
        writer_running_ = false;
        return;
      }
      line.emplace(std::move(lines_.front()));
      lines_.pop_front();
    }
    auto wrote = write_line(line->text);
    {
      std::lock_guard lock(mutex_);
      line_bytes_ -= line->text.size() + 1;
    }
    answer(line->reply, wrote ? null_result() : Result(std::unexpected(wrote.error())));
  }
}

std::optional<int> CliProcess::wait() {
  {
    std::lock_guard lock(mutex_);
    if (reaped_) return code_;
  }
  // Waits without reaping: the pid stays reserved, so an end() meanwhile still hits this child.
  siginfo_t info{};
  int r;
  while ((r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT)) < 0 && errno == EINTR) {
  }
  std::lock_guard lock(mutex_);
  if (reaped_) return code_;
  int status = 0;
  pid_t w;
  while ((w = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  code_ = w == pid_ ? exit_code(status) : std::nullopt;
  return code_;
}

bool start_readers(const std::shared_ptr<CliProcess>& process, UniqueFd out, UniqueFd err,
                   const framework::Channel& events) {
  auto err_fd = std::make_shared<UniqueFd>(std::move(err));
  auto out_fd = std::make_shared<UniqueFd>(std::move(out));
  auto errors = std::make_shared<ErrorsTaken>();
  const bool started = starts_thread([fd = err_fd, process, ch = events, errors]() mutable {
                         run_stderr_reader(std::move(*fd), process, ch, errors);
                       }) &&
                       starts_thread([fd = out_fd, process, ch = events, errors]() mutable {
                         run_stdout_reader(std::move(*fd), process, ch, errors);
                       });
  if (started) return true;
  // No reader: nothing would ever reap it or drain its pipes.
  process->end();
  if (*out_fd) (void)process->wait();
  return false;
}

}  // namespace app::agent_cli

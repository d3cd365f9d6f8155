#include "app/agent_cli.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

#include "base/io_error.h"
#include "base/utf8.h"
#include "core/process/search_path.h"

namespace app {

namespace agent_cli {

using Json = nlohmann::ordered_json;
using base::UniqueFd;

std::atomic<KillFn> kill_fn{&::kill};

namespace {

constexpr size_t kReadBuffer = 8192;
// What a one-shot run keeps of each stream; the rest is read and dropped so the child never blocks.
constexpr size_t kRunOutputCap = 64u << 20;

void name_thread(const char* name) { ::pthread_setname_np(::pthread_self(), name); }

bool regular_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

CommandError not_installed(const std::string& program) {
  return CommandError::with_text("agent.cli", "`" + program + "` is not installed (or not in the PATH).");
}

CommandError start_failed(const std::string& path, const std::string& why) {
  return CommandError::with_text("agent.cli", path + ": " + why);
}

// An argument or variable a child could not be given whole.
std::optional<std::string> unusable_command(const core::process::SpawnSpec& spec) {
  for (const auto& a : spec.argv)
    if (a.find('\0') != std::string::npos) return "an argument holds a NUL character";
  for (const auto& [name, value] : spec.env)
    if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string::npos ||
        value.find('\0') != std::string::npos)
      return "bad environment variable name: " + base::utf8_lossy(name);
  return std::nullopt;
}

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

ssize_t read_some(int fd, char* buf, size_t n) {
  ssize_t r;
  while ((r = ::read(fd, buf, n)) < 0 && errno == EINTR) {
  }
  return r;
}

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

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The editor's search path: PATH as it is now, or the empty text.
std::string search_path_string() { return env_or_empty("PATH"); }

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

namespace {

// The one-shot and version runs under way, so that the exit ends them too. A run leaves before
// its child object goes, under the same lock, so a stop never reaches a child that has gone.
struct Runs {
  std::mutex mutex;
  std::set<core::process::Child*> children;
};
Runs& runs() {
  static Runs* table = new Runs;  // never freed: runs may end during exit
  return *table;
}

class RunEntry {
 public:
  explicit RunEntry(core::process::Child& child) : child_(child) {
    std::lock_guard lock(runs().mutex);
    runs().children.insert(&child_);
  }
  ~RunEntry() {
    std::lock_guard lock(runs().mutex);
    runs().children.erase(&child_);
  }
  RunEntry(const RunEntry&) = delete;
  RunEntry& operator=(const RunEntry&) = delete;

 private:
  core::process::Child& child_;
};

}  // namespace

void Clis::stop_all() {
  std::map<std::string, std::shared_ptr<CliProcess>> taken;
  {
    std::lock_guard lock(mutex);
    taken.swap(by_id);
  }
  for (auto& [id, process] : taken) process->end();
  {
    // With their groups; each run then answers as one that was killed.
    std::lock_guard lock(runs().mutex);
    for (auto* child : runs().children) child->kill_and_reap();
  }
}

std::optional<std::string> find_cli_program(const std::string& program) {
  if (program.empty() || program.find('\0') != std::string::npos) return std::nullopt;
  if (program.front() == '/') return regular_file(program) ? std::optional(program) : std::nullopt;
  const std::string path_now = search_path_string();
  std::vector<std::string> dirs;
  {
    std::string_view rest(path_now);
    for (;;) {
      const size_t colon = rest.find(':');
      dirs.emplace_back(rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  if (const char* home = std::getenv("HOME")) {
    const std::string h = home;
    for (const char* sub : {"/.local/bin", "/.npm-global/bin", "/AppData/Roaming/npm", "/AppData/Local/agy/bin"})
      dirs.push_back(h + sub);
  }
  for (const auto& dir : dirs) {
    // An empty entry is the working folder: the name alone.
    const std::string joined = dir.empty() ? program : (dir.ends_with('/') ? dir + program : dir + "/" + program);
    if (regular_file(joined)) return joined;
  }
  return std::nullopt;
}

core::process::SpawnSpec cli_command(const std::string& path, const std::vector<std::string>& args) {
  core::process::SpawnSpec spec;
  // A path without "/" is relative to the working folder, never looked up again in PATH.
  spec.argv.push_back(path.find('/') == std::string::npos ? "./" + path : path);
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env.emplace_back("PATH", search_path_string());
  return spec;
}

RunLimits& run_limits() {
  static RunLimits limits;
  return limits;
}

std::expected<RunOutput, int> run_to_end(const core::process::SpawnSpec& given, std::chrono::milliseconds limit) {
  core::process::SpawnSpec spec = given;
  spec.in = core::process::Stream::Null;
  spec.out = spec.err = core::process::Stream::Pipe;
  auto spawned = core::process::spawn(spec);
  if (!spawned) return std::unexpected(spawned.error());
  core::process::Child child(spawned->pid);
  const RunEntry entry(child);
  RunOutput output;
  struct Source {
    UniqueFd fd;
    std::string* into;
  } sources[2] = {{std::move(spawned->out), &output.out}, {std::move(spawned->err), &output.err}};
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool timed_out = false;
  char buf[kReadBuffer * 8];
  for (;;) {
    pollfd fds[2];
    nfds_t count = 0;
    Source* which[2];
    for (auto& s : sources) {
      if (!s.fd) continue;
      fds[count] = {s.fd.get(), POLLIN, 0};
      which[count++] = &s;
    }
    if (count == 0) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    const int r = ::poll(fds, count, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (r < 0 && errno != EINTR) break;
    for (nfds_t i = 0; r > 0 && i < count; ++i) {
      if (!fds[i].revents) continue;
      const ssize_t n = read_some(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        which[i]->fd.reset();
        continue;
      }
      std::string& into = *which[i]->into;
      if (into.size() < kRunOutputCap) into.append(buf, std::min<size_t>(static_cast<size_t>(n), kRunOutputCap - into.size()));
    }
  }
  core::process::ExitStatus status;
  if (timed_out) {
    child.kill_and_reap();
    status = child.wait();
    status.code.reset();
  } else {
    // Outputs ended; a child that closed them early but lives on still gets its limit.
    for (;;) {
      if (auto s = child.poll()) {
        status = *s;
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        child.kill_and_reap();
        status = child.wait();
        status.code.reset();
        timed_out = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  output.code = status.code;
  output.timed_out = timed_out;
  output.out = base::utf8_lossy(output.out);
  output.err = base::utf8_lossy(output.err);
  return output;
}

namespace {

Result cli_find(CommandContext& c) {
  auto program = c.args.required<std::string>("program");
  if (!program) return std::unexpected(program.error());
  const auto path = find_cli_program(*program);
  if (!path) return null_result();
  auto spec = cli_command(*path, {"--version"});
  auto run = run_to_end(spec, std::chrono::milliseconds(run_limits().version_ms.load()));
  if (!run) return null_result();
  // A version that never ended is no version.
  std::string_view first(run->timed_out ? std::string_view() : std::string_view(run->out));
  if (const size_t nl = first.find('\n'); nl != std::string_view::npos) {
    first = first.substr(0, nl);
    if (first.ends_with('\r')) first.remove_suffix(1);
  }
  const auto space = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v'; };
  while (!first.empty() && space(first.front())) first.remove_prefix(1);
  while (!first.empty() && space(first.back())) first.remove_suffix(1);
  Json reply;
  reply["path"] = base::utf8_lossy(*path);
  reply["version"] = std::string(first);
  return reply;
}

Result cli_run(CommandContext& c) {
  auto program = c.args.required<std::string>("program");
  if (!program) return std::unexpected(program.error());
  auto args = c.args.required<std::vector<std::string>>("args");
  if (!args) return std::unexpected(args.error());
  const auto path = find_cli_program(*program);
  if (!path) return std::unexpected(not_installed(*program));
  auto spec = cli_command(*path, *args);
  if (auto bad = unusable_command(spec)) return std::unexpected(start_failed(*path, *bad));
  auto run = run_to_end(spec, std::chrono::milliseconds(run_limits().run_ms.load()));
  if (!run) return std::unexpected(start_failed(*path, base::os_error_text(run.error())));
  Json reply;
  reply["zova"] = run->code ? Json(*run->code) : Json(nullptr);
  reply["stdout"] = std::move(run->out);
  reply["stderr"] = std::move(run->err);
  return reply;
}

Result cli_start(CommandContext& c, Clis& clis) {
  auto id = c.args.required<std::string>("id");
  if (!id) return std::unexpected(id.error());
  auto program = c.args.required<std::string>("program");
  if (!program) return std::unexpected(program.error());
  auto args = c.args.required<std::vector<std::string>>("args");
  if (!args) return std::unexpected(args.error());
  auto cwd = c.args.optional<std::string>("cwd");
  if (!cwd) return std::unexpected(cwd.error());
  auto env = c.args.optional<std::vector<std::pair<std::string, std::string>>>("env");
  if (!env) return std::unexpected(env.error());
  auto events = c.args.channel("events");
  if (!events) return std::unexpected(events.error());

  const auto path = find_cli_program(*program);
  if (!path) return std::unexpected(not_installed(*program));
  auto spec = cli_command(*path, *args);
  if (*env)
    for (auto& pair : **env) spec.env.push_back(std::move(pair));
  if (*cwd && (*cwd)->find('\0') == std::string::npos) spec.cwd = **cwd;
  spec.in = spec.out = spec.err = core::process::Stream::Pipe;
  if (auto bad = unusable_command(spec)) return std::unexpected(start_failed(*path, *bad));
  auto spawned = core::process::spawn(spec);
  if (!spawned) return std::unexpected(start_failed(*path, base::os_error_text(spawned.error())));

  auto process = std::make_shared<CliProcess>(spawned->pid, std::move(spawned->in));
  std::shared_ptr<CliProcess> replaced;
  {
    std::lock_guard lock(clis.mutex);
    auto& slot = clis.by_id[*id];
    replaced = std::move(slot);
    slot = process;
  }
  if (replaced) replaced->end();

  auto err_fd = std::make_shared<UniqueFd>(std::move(spawned->err));
  auto out_fd = std::make_shared<UniqueFd>(std::move(spawned->out));
  auto errors = std::make_shared<ErrorsTaken>();
  const bool started = starts_thread([fd = err_fd, process, ch = *events, errors]() mutable {
                         run_stderr_reader(std::move(*fd), process, ch, errors);
                       }) &&
                       starts_thread([fd = out_fd, process, ch = *events, errors]() mutable {
                         run_stdout_reader(std::move(*fd), process, ch, errors);
                       });
  if (!started) {
    // No reader: nothing would ever reap it or drain its pipes.
    {
      std::lock_guard lock(clis.mutex);
      auto it = clis.by_id.find(*id);
      if (it != clis.by_id.end() && it->second == process) clis.by_id.erase(it);
    }
    process->end();
    if (*out_fd) (void)process->wait();
    return std::unexpected(start_failed(*path, base::os_error_text(EAGAIN)));
  }
  return null_result();
}

std::shared_ptr<CliProcess> lookup(Clis& clis, const std::string& id) {
  std::lock_guard lock(clis.mutex);
  auto it = clis.by_id.find(id);
  return it == clis.by_id.end() ? nullptr : it->second;
}

Result cli_write(CommandContext& c, Clis& clis) {
  auto id = c.args.required<std::string>("id");
  if (!id) return std::unexpected(id.error());
  auto text = c.args.required<std::string>("text");
  if (!text) return std::unexpected(text.error());
  auto process = lookup(clis, *id);
  if (!process) return std::unexpected(CommandError::with_text("agent.cli", "The CLI is not running."));
  return Deferred{[process, text = std::move(*text)](framework::Reply reply) mutable {
    process->queue_line(std::move(text), std::move(reply));
  }};
}

Result cli_close_input(CommandContext& c, Clis& clis) {
  auto id = c.args.required<std::string>("id");
  if (!id) return std::unexpected(id.error());
  if (auto process = lookup(clis, *id)) process->close_input();
  return null_result();
}

Result cli_stop(CommandContext& c, Clis& clis) {
  auto id = c.args.required<std::string>("id");
  if (!id) return std::unexpected(id.error());
  std::shared_ptr<CliProcess> taken;
  {
    std::lock_guard lock(clis.mutex);
    auto it = clis.by_id.find(*id);
    if (it != clis.by_id.end()) {
      taken = std::move(it->second);
      clis.by_id.erase(it);
    }
  }
  if (taken) taken->end();
  return null_result();
}

Result gemini_auth(CommandContext&) { return gemini_sign_in(); }
Result antigravity_auth(CommandContext&) { return antigravity_sign_in(); }
Result limits(CommandContext& c) {
  auto thread = c.args.required<std::string>("thread");
  if (!thread) return std::unexpected(thread.error());
  auto found = codex_limits(*thread);
  if (!found) return null_result();
  return JsonText{std::move(*found)};
}

}  // namespace

std::vector<Command> commands(Clis& clis, CodexFollow& follow) {
  const auto with = [&clis](Result (*run)(CommandContext&, Clis&)) {
    return [&clis, run](CommandContext& c) { return run(c, clis); };
  };
  return {
      {"agent_cli_find", CommandKind::Async, cli_find, WorkPool::Blocking},
      {"agent_cli_run", CommandKind::Async, cli_run, WorkPool::Blocking},
      {"agent_cli_start", CommandKind::Async, with(cli_start)},
      {"agent_cli_write", CommandKind::Async, with(cli_write)},
      {"agent_cli_close_input", CommandKind::Async, with(cli_close_input)},
      {"agent_cli_stop", CommandKind::Async, with(cli_stop)},
      {"agent_gemini_auth", CommandKind::Async, gemini_auth, WorkPool::Blocking},
      {"agent_antigravity_auth", CommandKind::Async, antigravity_auth, WorkPool::Blocking},
      {"agent_codex_limits", CommandKind::Async, limits, WorkPool::Blocking},
      {"agent_codex_follow", CommandKind::Sync, [&follow](CommandContext& c) { return codex_follow(c, follow); }},
      {"agent_codex_unfollow", CommandKind::Sync, [&follow](CommandContext& c) { return codex_unfollow(c, follow); }},
  };
}

}  // namespace agent_cli
}  // namespace app

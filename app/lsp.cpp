#include "app/lsp.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <optional>
#include <thread>

#include "base/io_error.h"
#include "base/unique_fd.h"
#include "base/utf8.h"
#include "core/process/search_path.h"
#include "core/process/spawn.h"
#include "framework/application.h"

namespace app {

namespace lsp {

using base::UniqueFd;
using Json = nlohmann::ordered_json;

namespace {

void name_thread(const char* name) { ::pthread_setname_np(::pthread_self(), name); }

}  // namespace

// The child, its `stopped` flag and the kill that goes with it, under one lock.
struct ServerProcess {
  explicit ServerProcess(pid_t pid) : child(pid) {}
  std::mutex mutex;
  core::process::Child child;
  bool stopped = false;

  void stop() {
    std::lock_guard lock(mutex);
    if (stopped) return;
    stopped = true;
    child.kill_and_reap();
  }
};

// The most recent standard-error bytes of one server.
struct StderrTail {
  std::mutex mutex;
  std::condition_variable ended_cv;
  std::string bytes;
  bool ended = false;

  void append(std::string_view chunk) {
    std::lock_guard lock(mutex);
    bytes.append(chunk);
    if (bytes.size() > kStderrTail) bytes.erase(0, bytes.size() - kStderrTail);
  }
  std::string text() {
    std::lock_guard lock(mutex);
    return base::utf8_lossy(bytes);
  }
  void end() {
    {
      std::lock_guard lock(mutex);
      ended = true;
    }
    ended_cv.notify_all();
  }
  // The tail once its reader has read to the end, or as it stands at `deadline`: a server's
  // last words may still be in the pipe when its exit is seen, and a child of it may hold the
  // pipe open.
  std::string text_by(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex);
    ended_cv.wait_until(lock, deadline, [&] { return ended; });
    return base::utf8_lossy(bytes);
  }
};

// The server's standard input: written at once while the pipe takes it, the rest queued in
// order for the writer thread, one frame per message so nothing queued is copied again.
// Writes and the close happen under `mutex`, so no write ever reaches a descriptor that was
// closed and reused.
struct Input {
  std::mutex mutex;
  UniqueFd fd;  // non-blocking; closed once `closed`
  UniqueFd wake;  // eventfd: the writer looks again
  std::deque<std::string> queued;
  size_t queued_at = 0;  // into the first frame
  size_t queued_bytes = 0;  // not yet written, of every frame
  bool closed = false;

  void notify() {
    const uint64_t one = 1;
    if (wake) (void)!::write(wake.get(), &one, sizeof one);
  }
  // Under `mutex`.
  void close_locked() {
    if (closed) return;
    closed = true;
    fd.reset();
    std::deque<std::string>().swap(queued);
    queued_at = 0;
    queued_bytes = 0;
    notify();
  }
  void close() {
    std::lock_guard lock(mutex);
    close_locked();
  }
  // Under `mutex`: writes what the pipe takes of `data`; answers the bytes written, or the
  // errno of a failed write.
  std::expected<size_t, int> write_some(std::string_view data) {
    size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      return std::unexpected(n < 0 ? errno : EIO);
    }
    return done;
  }
};

class Server {
 public:
  Server(std::shared_ptr<ServerProcess> p, std::shared_ptr<Input> i) : process(std::move(p)), input(std::move(i)) {}
  ~Server() { stop(); }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Input closed, then the process group killed and the child reaped; once.
  void stop() {
    input->close();
    process->stop();
  }

  const std::shared_ptr<ServerProcess> process;
  const std::shared_ptr<Input> input;
};

namespace {

// Writes what `lsp_send` queued, as the pipe takes it; a failure closes the input.
void run_writer(std::shared_ptr<Input> input) {
  name_thread("lsp-stdin");
  for (;;) {
    int fd;
    bool want;
    {
      std::lock_guard lock(input->mutex);
      if (input->closed) return;
      fd = input->fd.get();
      want = !input->queued.empty();
    }
    pollfd fds[2] = {{input->wake.get(), POLLIN, 0}, {fd, POLLOUT, 0}};
    if (::poll(fds, want ? 2 : 1, -1) < 0 && errno != EINTR) return;
    if (fds[0].revents & POLLIN) {
      uint64_t count;
      (void)!::read(input->wake.get(), &count, sizeof count);
    }
    std::lock_guard lock(input->mutex);
    if (input->closed) return;
    while (!input->queued.empty()) {
      const std::string& front = input->queued.front();
      auto wrote = input->write_some(std::string_view(front).substr(input->queued_at));
      if (!wrote) {
        input->close_locked();
        return;
      }
      input->queued_at += *wrote;
      input->queued_bytes -= *wrote;
      if (input->queued_at < front.size()) break;  // the pipe is full
      input->queued.pop_front();
      input->queued_at = 0;
    }
  }
}

void run_stderr_reader(UniqueFd fd, std::shared_ptr<StderrTail> tail) {
  name_thread("lsp-stderr");
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n > 0) tail->append(std::string_view(buf, static_cast<size_t>(n)));
    else if (n < 0 && errno == EINTR) continue;
    else break;
  }
  tail->end();
}

// Standard output through one 8 KiB buffer.
class OutputReader {
 public:
  explicit OutputReader(int fd) : fd_(fd) {}

  enum class Line { Ok, End, TooLong };
  // One line with its "\n"; the end of input before a "\n" is the end.
  Line read_line(std::string& line) {
    line.clear();
    for (;;) {
      const size_t avail = end_ - pos_;
      const char* start = buf_ + pos_;
      const void* nl = std::memchr(start, '\n', avail);
      const size_t take = nl ? static_cast<size_t>(static_cast<const char*>(nl) - start) + 1 : avail;
      if (line.size() + take > kMaxHeaderLine) return Line::TooLong;
      line.append(start, take);
      pos_ += take;
      if (nl) return Line::Ok;
      if (!fill()) return Line::End;
    }
  }
  // Exactly `n` bytes, or false at an early end.
  bool read_exact(std::string& out, size_t n) {
    out.clear();
    out.reserve(n);
    while (out.size() < n) {
      if (pos_ == end_) {
        const size_t want = n - out.size();
        if (want >= sizeof buf_) {
          // Straight into the body, past the buffer.
          const size_t at = out.size();
          out.resize(n);
          const ssize_t r = ::read(fd_, out.data() + at, want);
          if (r < 0 && errno == EINTR) {
            out.resize(at);
            continue;
          }
          if (r <= 0) return false;
          out.resize(at + static_cast<size_t>(r));
          continue;
        }
        if (!fill()) return false;
      }
      const size_t take = std::min(end_ - pos_, n - out.size());
      out.append(buf_ + pos_, take);
      pos_ += take;
    }
    return true;
  }

 private:
  bool fill() {
    for (;;) {
      const ssize_t r = ::read(fd_, buf_, sizeof buf_);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      pos_ = 0;
      end_ = static_cast<size_t>(r);
      return true;
    }
  }

  int fd_;
  char buf_[8192];
  size_t pos_ = 0, end_ = 0;
};

std::string_view trim_ascii(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool equals_icase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  return true;
}

// An unsigned decimal, one leading "+" allowed; none past 64 bits.
std::optional<uint64_t> parse_length(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

void emit_unless_silent(Table& table, const Emit& emit, std::string_view event, const Json& payload) {
  std::lock_guard lock(table.emit_mutex);
  if (!table.silent) emit(event, payload);
}

// Reads messages until the output ends or goes wrong; then reports the end and stops the
// server if it is still the one under `id`.
void run_output_reader(std::string id, UniqueFd fd, std::shared_ptr<ServerProcess> process,
                       std::shared_ptr<StderrTail> tail, std::shared_ptr<Table> table, Emit emit) {
  name_thread("lsp-stdout");
  OutputReader reader(fd.get());
  std::string line, body;
  bool reading = true;
  while (reading) {
    std::optional<uint64_t> length;
    for (;;) {
      if (reader.read_line(line) != OutputReader::Line::Ok || !base::is_valid_utf8(line)) {
        reading = false;
        break;
      }
      while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
      if (line.empty()) {
        if (length) break;
        continue;
      }
      const size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      if (equals_icase(trim_ascii(std::string_view(line).substr(0, colon)), "content-length"))
        length = parse_length(trim_ascii(std::string_view(line).substr(colon + 1)));
    }
    if (!reading) break;
    if (*length > kMaxBodyBytes || !reader.read_exact(body, static_cast<size_t>(*length))) break;
    Json payload;
    payload["id"] = id;
    payload["message"] = base::utf8_lossy(body);
    body.clear();
    body.shrink_to_fit();
    emit_unless_silent(*table, emit, "lsp-message", payload);
  }

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  Json zova = nullptr;
  bool exited = false;
  for (;;) {
    std::optional<core::process::ExitStatus> status;
    {
      std::lock_guard lock(process->mutex);
      status = process->child.poll();
    }
    if (status) {
      if (status->code) zova = *status->code;
      exited = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  Json payload;
  payload["id"] = id;
  payload["zova"] = zova;
  payload["stderr"] = exited ? tail->text_by(std::chrono::steady_clock::now() + std::chrono::seconds(2)) : tail->text();
  emit_unless_silent(*table, emit, "lsp-exit", payload);

  std::shared_ptr<Server> taken;
  {
    std::lock_guard lock(table->mutex);
    auto it = table->by_id.find(id);
    if (it != table->by_id.end() && it->second->process == process) {
      taken = std::move(it->second);
      table->by_id.erase(it);
    }
  }
  if (taken) taken->stop();
  // Whatever the server left running in its group goes too, even when it is no longer listed.
  process->stop();
}

CommandError start_error(std::string message, const std::string& program) {
  return CommandError("lsp.start", std::move(message), program);
}

bool starts_thread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

Result lsp_start(CommandContext& c, Servers& servers) {
  auto id = c.args.required<std::string>("id");
  if (!id) return std::unexpected(id.error());
  auto program = c.args.required<Path>("program");
  if (!program) return std::unexpected(program.error());
  auto args = c.args.required<std::vector<std::string>>("args");
  if (!args) return std::unexpected(args.error());
  auto cwd = c.args.optional<Path>("cwd");
  if (!cwd) return std::unexpected(cwd.error());
  auto env = c.args.optional<std::vector<std::pair<std::string, std::string>>>("env");
  if (!env) return std::unexpected(env.error());

  // A server that has gone must not take the editor with it on the next write.
  ::signal(SIGPIPE, SIG_IGN);

  core::process::SpawnSpec spec;
  spec.argv.push_back(*program);
  for (auto& a : *args) spec.argv.push_back(std::move(a));
  if (*env) spec.env = std::move(**env);
  for (const auto& s : spec.argv)
    if (s.find('\0') != std::string::npos) return std::unexpected(start_error("an argument holds a NUL character", *program));
  for (const auto& [name, value] : spec.env)
    if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string::npos ||
        value.find('\0') != std::string::npos)
      return std::unexpected(start_error("bad environment variable name: " + name, *program));
  const std::string folder = std::filesystem::path(std::string(*program)).parent_path().string();
  if (!folder.empty())
    if (auto path = core::process::search_path_with_dir(folder)) spec.env.emplace_back("PATH", std::move(*path));
  if (*cwd) spec.cwd = std::string(**cwd);
  spec.in = spec.out = spec.err = core::process::Stream::Pipe;

  auto spawned = core::process::spawn(spec);
  if (!spawned) return std::unexpected(start_error(base::os_error_text(spawned.error()), *program));
  auto process = std::make_shared<ServerProcess>(spawned->pid);
  auto input = std::make_shared<Input>();
  input->fd = std::move(spawned->in);
  ::fcntl(input->fd.get(), F_SETFL, ::fcntl(input->fd.get(), F_GETFL) | O_NONBLOCK);
  input->wake = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  auto server = std::make_shared<Server>(process, input);
  if (!spawned->out) {
    server->stop();
    return std::unexpected(start_error("no stdout", *program));
  }
  if (!input->wake) {
    const int err = errno;
    server->stop();
    return std::unexpected(start_error(base::os_error_text(err), *program));
  }

  Emit emit = servers.emit;
  if (!emit) {
    framework::Application* app = c.app;
    emit = [app](std::string_view event, const Json& payload) {
      if (app) app->emit(event, payload);
    };
  }
  auto tail = std::make_shared<StderrTail>();
  bool started = true;
  if (spawned->err) {
    started = starts_thread([fd = std::make_shared<UniqueFd>(std::move(spawned->err)), tail]() mutable {
      run_stderr_reader(std::move(*fd), tail);
    });
  }
  started = started && starts_thread([input] { run_writer(input); });
  started = started && starts_thread([id = *id, fd = std::make_shared<UniqueFd>(std::move(spawned->out)), process,
                                      tail, table = servers.table, emit]() mutable {
              run_output_reader(std::move(id), std::move(*fd), process, tail, table, emit);
            });
  if (!started) {
    server->stop();
    return std::unexpected(start_error(base::os_error_text(EAGAIN), *program));
  }

  std::shared_ptr<Server> replaced;
  {
    std::lock_guard lock(servers.table->mutex);
    auto& slot = servers.table->by_id[*id];
    replaced = std::move(slot);
    slot = server;
  }
  if (replaced) replaced->stop();
  return Json(static_cast<uint32_t>(process->child.pid()));
}

Result lsp_send(CommandContext& c, Servers& servers) {
  auto id = c.args.required<std::string>("id");
  if (!id) return std::unexpected(id.error());
  auto message = c.args.required<std::string>("message");
  if (!message) return std::unexpected(message.error());

  std::shared_ptr<Server> server;
  {
    std::lock_guard lock(servers.table->mutex);
    auto it = servers.table->by_id.find(*id);
    if (it == servers.table->by_id.end()) return std::unexpected(CommandError("lsp.gone", "server not running"));
    server = it->second;
  }
  Input& input = *server->input;
  std::string frame;
  frame.reserve(message->size() + 32);
  frame += "Content-Length: ";
  frame += std::to_string(message->size());
  frame += "\r\n\r\n";
  frame += *message;
  {
    std::lock_guard lock(input.mutex);
    if (input.closed) return std::unexpected(CommandError("lsp.gone", "server stopped"));
    if (input.queued.empty()) {
      auto wrote = input.write_some(frame);
      if (!wrote) return std::unexpected(CommandError("lsp.gone", base::os_error_text(wrote.error())));
      if (*wrote == frame.size()) return null_result();
      input.queued_at = *wrote;
      input.queued_bytes = frame.size() - *wrote;
      input.queued.push_back(std::move(frame));
      input.notify();
      return null_result();
    }
    if (input.queued_bytes + frame.size() <= servers.max_queued_bytes) {
      // Behind what waits already, in order.
      input.queued_bytes += frame.size();
      input.queued.push_back(std::move(frame));
      input.notify();
      return null_result();
    }
    // The server has stopped reading: it goes, and its end is reported as any other.
    input.close_locked();
  }
  if (!starts_thread([server] { server->stop(); })) server->stop();
  return std::unexpected(CommandError("lsp.gone", "server stopped reading its input"));
}

Result lsp_stop(CommandContext& c, Servers& servers) {
  auto id = c.args.required<std::string>("id");
  if (!id) return std::unexpected(id.error());
  std::shared_ptr<Server> taken;
  {
    std::lock_guard lock(servers.table->mutex);
    auto it = servers.table->by_id.find(*id);
    if (it != servers.table->by_id.end()) {
      taken = std::move(it->second);
      servers.table->by_id.erase(it);
    }
  }
  if (!taken) return null_result();
  // It sees the end of its input and may leave by itself; what is left goes 800 ms later,
  // or at once when the application ends first.
  taken->input->close();
  {
    std::lock_guard lock(servers.table->mutex);
    servers.table->leaving.push_back(taken);
  }
  auto table = servers.table;
  if (!starts_thread([table, taken] {
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        taken->stop();
        std::lock_guard lock(table->mutex);
        std::erase(table->leaving, taken);
      })) {
    taken->stop();
    std::lock_guard lock(servers.table->mutex);
    std::erase(servers.table->leaving, taken);
  }
  return null_result();
}

}  // namespace

Servers::Servers() : table(std::make_shared<Table>()) {}

Servers::~Servers() { stop_all(); }

void Servers::stop_all() {
  {
    std::lock_guard lock(table->emit_mutex);
    table->silent = true;
  }
  std::vector<std::shared_ptr<Server>> taken;
  {
    std::lock_guard lock(table->mutex);
    for (auto& [id, server] : table->by_id) taken.push_back(std::move(server));
    table->by_id.clear();
    for (auto& server : table->leaving) taken.push_back(server);
    table->leaving.clear();
  }
  for (auto& server : taken) server->stop();
}

std::vector<Command> commands(Servers& servers) {
  const auto with = [&servers](Result (*run)(CommandContext&, Servers&)) {
    return [&servers, run](CommandContext& c) { return run(c, servers); };
  };
  return {
      {"lsp_start", CommandKind::Sync, with(lsp_start)},
      {"lsp_send", CommandKind::Sync, with(lsp_send)},
      {"lsp_stop", CommandKind::Sync, with(lsp_stop)},
  };
}

}  // namespace lsp
}  // namespace app

/*
 * Runs one PHP command line and collects its exit status, both outputs and the time it took.
 * run_php_command notes the start and picks the path by whether the target has a session: a child
 * process on this machine, or one shell command over SSH. Both paths look at the job's cancel flag
 * and the same time-out about every 40 ms, and answer a run they gave up on as a stopped
 * RunOutput, not as an error. Errors are for a run that could not start or an SSH call that
 * failed.
 */
#include "app/analysis/php_run.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <functional>
#include <thread>

#include "app/ssh/ssh.h"
#include "base/utf8.h"
#include "core/process/spawn.h"
#include "core/ssh/exec.h"
#include "core/ssh/ssh_error.h"
#include "core/strings.h"

namespace app {

std::expected<analysis::RunSpec, std::string> ArgReader<analysis::RunSpec>::read(const nlohmann::json& v) {
  RecordReader r(v, "RunSpec");
  analysis::RunSpec spec;
  spec.php = r.field<std::string>("php");
  spec.timeout_secs = r.field<std::optional<std::uint64_t>>("timeoutSecs");
  spec.run_as = r.field<std::optional<std::string>>("runAs");
  spec.connected = r.field<std::optional<std::string>>("connected");
  // A failed field is remembered by the reader, so this one check after the last field covers them
  // all.
  if (r.error()) return std::unexpected(*r.error());
  return spec;
}

}  // namespace app

namespace app::analysis {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPollInterval = std::chrono::milliseconds(40);
constexpr size_t kShownArgument = 200;
// Readers still blocked this long after the group was killed keep what they read.
constexpr auto kReaderGrace = std::chrono::seconds(1);

// For display only: an argument over 200 bytes is replaced as a whole, not shortened, while the
// command that really runs gets it in full.
std::string shown(const std::string& arg) { return arg.size() > kShownArgument ? "\u2026" : arg; }

uint64_t elapsed_ms(Clock::time_point start) {
  const auto d = Clock::now() - start;
  return d.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// One pipe read to its end (or until abandoned), the first 16 MiB kept and the rest drained
// so the child never blocks on a full pipe. An interrupted read is retried.
struct Capture {
  // Written by the reading thread alone, so another thread may look at `bytes` and `cut` only
  // after joining it.
  std::string bytes;
  bool cut = false;
  // Set by another thread during run(), hence atomic. It is looked at only when 100 ms passed with
  // nothing to read, so output already waiting in the pipe is still taken.
  std::atomic<bool> abandon{false};
  // Each chunk as it is read, within the limit.
  std::function<void(std::string_view)> each;

  void run(int fd) {
    char chunk[65536];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      // Waiting in slices of 100 ms keeps `abandon` noticeable; a bare read would block for as
      // long as some process holds the write end open.
      const int ready = ::poll(&p, 1, 100);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return;
      if (ready == 0) {
        if (abandon.load()) return;
        continue;
      }
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      if (bytes.size() + static_cast<size_t>(n) > kCaptureLimit) cut = true;
      if (bytes.size() < kCaptureLimit) {
        // With 10 bytes of room left and a chunk of 65536, 10 are kept and passed on, `cut` is
        // set, and later chunks are read and dropped. Output of exactly the limit is not cut.
        const size_t kept = std::min<size_t>(static_cast<size_t>(n), kCaptureLimit - bytes.size());
        bytes.append(chunk, kept);
        if (each) each(std::string_view(chunk, kept));
      }
    }
  }
};

// This thread watches the child while two readers drain its pipes, and a watchdog bounds the wait
// for those readers. The results are put together only after all three threads are joined.
std::expected<RunOutput, CommandError> run_local(const AnalysisTarget& target, const RunSpec& spec,
                                                 const std::vector<std::string>& args, AnalysisJob& job,
                                                 Clock::time_point start, const OutputSink& sink) {
  RunOutput result;
  result.command = spec.php;
  for (const auto& arg : args) result.command += " " + shown(arg);

  // A working folder that is not one would otherwise start PHP in ours.
  struct stat st;
  if (::stat(target.root.c_str(), &st) != 0)
    return std::unexpected(CommandError("analysis.phpStart", base::os_error_text(errno), spec.php));
  if (!S_ISDIR(st.st_mode))
    return std::unexpected(CommandError("analysis.phpStart", base::os_error_text(ENOTDIR), spec.php));
  core::process::SpawnSpec process;
  process.argv.push_back(spec.php);
  process.argv.insert(process.argv.end(), args.begin(), args.end());
  process.env = {{"COLUMNS", "160"}};
  process.cwd = target.root;
  auto spawned = core::process::spawn(process);
  if (!spawned) return std::unexpected(CommandError("analysis.phpStart", base::os_error_text(spawned.error()), spec.php));
  core::process::Child child(spawned->pid);

  auto out = std::make_shared<Capture>();
  auto err = std::make_shared<Capture>();
  if (sink) {
    // The two captures call the sink from two different threads with no lock between them, so a
    // sink must cope with overlapping calls.
    out->each = [sink](std::string_view text) { sink(false, text); };
    err->each = [sink](std::string_view text) { sink(true, text); };
  }
  auto out_fd = std::make_shared<base::UniqueFd>(std::move(spawned->out));
  auto err_fd = std::make_shared<base::UniqueFd>(std::move(spawned->err));
  std::thread out_reader([out, out_fd] { out->run(out_fd->get()); });
  std::thread err_reader([err, err_fd] { err->run(err_fd->get()); });

  const auto limit = run_timeout(spec);
  // The time-out counts from here, after the spawn, while the reported `ms` counts from the
  // caller's `start`.
  const auto t0 = Clock::now();
  std::optional<core::process::ExitStatus> ended;
  for (;;) {
    // Asked before the flag and the clock, so a child that has already ended counts as ended even
    // when the time-out has just passed.
    ended = child.poll();
    if (ended) break;
    if (job.cancelled.load() || Clock::now() - t0 > limit) {
      child.kill_and_reap();
      result.stopped = true;
      // When the job was cancelled and the time has run out as well, the cancel wins and this
      // stays false.
      result.timed_out = !job.cancelled.load();
      break;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  // Whatever the child left running in its group ends with the run.
  if (!result.stopped) ::kill(-spawned->pid, SIGKILL);
  // Readers wait for the pipes' other ends; one held open outside the group is bounded
  // by the time-out and the job, then by a short grace.
  std::atomic<bool> joined{false};
  // Capturing locals by reference works because this thread is joined before the function returns.
  std::thread watchdog([&] {
    while (!joined.load()) {
      if (job.cancelled.load() || Clock::now() - t0 > limit) break;
      std::this_thread::sleep_for(kPollInterval);
    }
    // Readers that have finished by now need no grace period.
    if (joined.load()) return;
    std::this_thread::sleep_for(kReaderGrace);
    out->abandon = true;
    err->abandon = true;
  });
  out_reader.join();
  err_reader.join();
  // Must come before the join below: without it the watchdog would go on waiting until the
  // time-out or a cancel.
  joined = true;
  watchdog.join();

  // The status stays empty for a stopped run and for a child that ended without an exit code.
  if (ended && !result.stopped && ended->code) result.status = *ended->code;
  // The limit can fall inside a multi-byte character, so the bytes are made valid UTF-8 only here,
  // on the whole text.
  result.out = base::utf8_lossy(out->bytes);
  result.err = base::utf8_lossy(err->bytes);
  result.cut = out->cut;
  result.ms = elapsed_ms(start);
  return result;
}

// A server's output handed to a page's sink as it comes, each stream within the capture limit
// as on this machine.
struct RemoteTap {
  // Guards `sink` and `fed`, and is held during the sink call itself. Whoever clears the sink
  // under it therefore waits for a call in progress and knows that none follows.
  std::mutex mutex;
  OutputSink sink;
  // Bytes passed on so far, indexed by the `err` flag: 0 for standard output, 1 for error output.
  size_t fed[2] = {0, 0};

  void feed(bool err, std::string_view piece) {
    std::lock_guard lock(mutex);
    if (!sink || fed[err] >= kCaptureLimit) return;
    piece = piece.substr(0, kCaptureLimit - fed[err]);
    fed[err] += piece.size();
    sink(err, piece);
  }
};

// Clears the sink on every way out of run_remote, early returns included.
struct TapClosed {
  std::shared_ptr<RemoteTap> tap;
  ~TapClosed() {
    std::lock_guard lock(tap->mutex);
    tap->sink = nullptr;
  }
};

// The blocking SSH call runs on a detached thread and leaves its answer in a shared Race; this
// thread waits for that answer, a cancel or the deadline, whichever comes first.
std::expected<RunOutput, CommandError> run_remote(const AnalysisTarget& target, const RunSpec& spec,
                                                  const std::vector<std::string>& args, AnalysisJob& job,
                                                  Clock::time_point start, const OutputSink& sink) {
  const std::string connected = spec.connected.value_or("");
  std::vector<std::string> shown_args;
  for (const auto& arg : args) shown_args.push_back(shown(arg));
  RunOutput result;
  // The line is built twice: this one with long arguments replaced, for showing, and the next with
  // the full ones, for running.
  result.command = build_php_bridge_command(target.root, spec.php, shown_args, spec.run_as, connected);
  const std::string line = build_php_bridge_command(target.root, spec.php, args, spec.run_as, connected);

  struct Race {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<std::expected<core::ssh::ExecOutput, core::ssh::SshError>> done;
  };
  // Shared because the detached thread may store its answer after this function has returned; for
  // the same reason it captures copies, not references.
  auto race = std::make_shared<Race>();
  auto connection = target.session->connection;
  const auto limit = run_timeout(spec);
  // A run given up on (stopped or timed out) ends on the server too; the command's own limit
  // is only a backstop.
  auto cancel = std::make_shared<core::ssh::ExecCancel>();
  // The call may outlive this run once given up on: the sink is let go before the run answers.
  auto tap = std::make_shared<RemoteTap>();
  tap->sink = sink;
  const TapClosed closed{tap};
  std::thread([race, connection, line, limit, cancel, tap] {
    auto out = core::ssh::ssh_exec(
        *connection, "sh -c " + core::shell_single_quote(line),
        std::chrono::duration_cast<std::chrono::milliseconds>(limit) + std::chrono::seconds(1), std::nullopt, cancel,
        core::ssh::kMaxExecOutput, [tap](int stream, std::string_view piece) { tap->feed(stream != 0, piece); });
    std::lock_guard lock(race->mutex);
    race->done = std::move(out);
    race->cv.notify_all();
  }).detach();

  const auto deadline = Clock::now() + limit;
  std::unique_lock lock(race->mutex);
  while (!race->done) {
    if (job.cancelled.load() || Clock::now() >= deadline) break;
    // Setting the job's flag does not wake this condition variable, so the wait is cut into short
    // slices to see a cancel soon.
    race->cv.wait_for(lock, kPollInterval);
  }
  // The lock has been held since the loop's last look, so an answer cannot slip in between that
  // look and this one.
  if (!race->done) {
    cancel->cancel();
    result.stopped = true;
    result.timed_out = !job.cancelled.load();
    // A stopped remote run answers without status or output; what came before the stop reached
    // only the sink.
    result.ms = elapsed_ms(start);
    return result;
  }
  if (!*race->done) return std::unexpected(core::ssh::command_error_from_ssh(race->done->error()));
  auto& out = **race->done;
  // Has to be taken before the resize, which would hide that there was more.
  result.cut = out.out.size() > kCaptureLimit;
  if (out.out.size() > kCaptureLimit) out.out.resize(kCaptureLimit);
  if (out.err.size() > kCaptureLimit) out.err.resize(kCaptureLimit);
  result.out = base::utf8_lossy(out.out);
  result.err = base::utf8_lossy(out.err);
  if (out.status) result.status = static_cast<int>(*out.status);
  result.ms = elapsed_ms(start);
  return result;
}

}  // namespace

std::chrono::seconds run_timeout(const RunSpec& spec) {
  if (!spec.timeout_secs) return std::chrono::seconds(180);
  // Clamped at both ends: 2 becomes 5 and 7200 becomes 3600.
  return std::chrono::seconds(std::min<uint64_t>(std::max<uint64_t>(*spec.timeout_secs, 5), 3600));
}

std::string build_php_bridge_command(const std::string& root, const std::string& program,
                                     const std::vector<std::string>& args, const std::optional<std::string>& run_as,
                                     const std::string& connected) {
  const auto q = [](std::string_view text) { return core::shell_single_quote(text); };
  // `exec` lets PHP take the shell's place instead of running as its child. For root /srv/app,
  // program php and argument -v the line reads: cd '/srv/app' && COLUMNS=160 exec 'php' '-v'.
  std::string base = "cd " + q(root) + " && COLUMNS=160 exec " + q(program) + " ";
  for (size_t i = 0; i < args.size(); ++i) base += (i ? " " : "") + q(args[i]);
  if (run_as) {
    std::string_view u = *run_as;
    while (!u.empty() && std::isspace(static_cast<unsigned char>(u.front()))) u.remove_prefix(1);
    while (!u.empty() && std::isspace(static_cast<unsigned char>(u.back()))) u.remove_suffix(1);
    // A blank name, or the user already logged in, needs no switch and gets the plain line.
    if (!u.empty() && u != connected) {
      // The whole line is quoted once more, since a second shell parses it and the inner quotes
      // must survive the first.
      if (connected == "root") return "su -s /bin/sh -c " + q(base) + " " + q(u);
      // With -n sudo fails instead of asking for a password, which nobody could type here.
      return "sudo -n -u " + q(u) + " sh -c " + q(base);
    }
  }
  return base;
}

std::expected<RunOutput, CommandError> run_php_command(const AnalysisTarget& target, const RunSpec& spec,
                                                       const std::vector<std::string>& args, AnalysisJob& job,
                                                       const OutputSink& sink) {
  const auto start = Clock::now();
  if (target.session) return run_remote(target, spec, args, job, start, sink);
  return run_local(target, spec, args, job, start, sink);
}

nlohmann::ordered_json run_output_json(const RunOutput& out) {
  nlohmann::ordered_json j;
  // A run without an exit status gives null, so the key is present either way. `timed_out` and
  // `cut` are not part of this JSON.
  j["status"] = out.status ? nlohmann::ordered_json(*out.status) : nlohmann::ordered_json(nullptr);
  j["stdout"] = out.out;
  j["stderr"] = out.err;
  j["ms"] = out.ms;
  j["stopped"] = out.stopped;
  j["command"] = out.command;
  return j;
}

}  // namespace app::analysis

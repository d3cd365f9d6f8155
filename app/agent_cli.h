// Command-line coding agents run as children of the editor: long-lived processes whose output
// lines stream to the page (`agent_cli_start` and its siblings), one-shot runs, the lookup of
// the agent programs, the agents' sign-in state and the Codex session logs and limits.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/lib/dispatcher.h"
#include "base/unique_fd.h"
#include "core/process/spawn.h"

namespace app::agent_cli {

// The longest output line of a started agent; one past it ends the agent with an "err" line.
inline constexpr size_t kMaxCliLine = 16u << 20;
// What may wait for an agent to read its input; a write past it fails at once.
inline constexpr size_t kMaxInputBacklog = 16u << 20;

// How every signal to an agent's group is sent; tests replace it to see what is sent.
using KillFn = int (*)(pid_t, int);
extern std::atomic<KillFn> kill_fn;

// One started program. Its child leads a process group of its own; the group is signalled
// only while the child is unreaped, so a reused process id is never hit.
class CliProcess : public std::enable_shared_from_this<CliProcess> {
 public:
  CliProcess(pid_t pid, base::UniqueFd input);

  pid_t pid() const { return pid_; }
  // Closes the input (the child reads its end); nothing when closed already.
  void close_input();
  bool input_open();
  // Input closed and SIGKILL to the whole group, unless the child was reaped.
  void end();
  // `text` and one line feed, never interleaved with another call's; "agent.cli" when the
  // input was closed, "io" when the pipe refuses.
  std::expected<void, CommandError> write_line(const std::string& text);
  // The same on a writer of the agent's own, never a shared pool's thread: `reply` is answered
  // once the line is written or has failed. Refused at once when the input is closed or the
  // lines waiting already pass kMaxInputBacklog (one line alone may be longer).
  void queue_line(std::string text, framework::Reply reply);
  // Waits for the child's end without holding the lock, then reaps it: its exit code, none
  // when a signal ended it or the wait failed.
  std::optional<int> wait();

 private:
  const pid_t pid_;
  std::mutex mutex_;  // the process lock: status and input
  bool reaped_ = false;
  std::optional<int> code_;
  std::shared_ptr<base::UniqueFd> input_;  // a writer keeps its own reference while it waits
  std::mutex write_mutex_;
  struct PendingLine {
    std::string text;
    framework::Reply reply;
  };
  void run_writer();
  // Under `mutex_`: the queued lines, the bytes of those and of the one being written, and
  // whether the writer thread runs.
  std::deque<PendingLine> lines_;
  size_t line_bytes_ = 0;
  bool writer_running_ = false;
};

class Clis {
 public:
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<CliProcess>> by_id;
  // How many stops there were; a start that finds another count than before its spawn ends
  // what it started instead of listing it.
  uint64_t stops = 0;

  // At exit: takes every entry out and ends each one (input closed, its group killed).
  void stop_all();
};

class CodexFollower;

class CodexFollow {
 public:
  std::mutex mutex;
  std::shared_ptr<CodexFollower> follower;  // freed: its watch ends and nothing more is sent
};

Result codex_follow(CommandContext& c, CodexFollow& follow);
Result codex_unfollow(CommandContext& c, CodexFollow& follow);

// The program file for a name or an absolute path: the first regular file (links followed)
// of the search path's entries, then of the folders below HOME. Execute rights are not looked at.
std::optional<std::string> find_cli_program(const std::string& program);
// The command that starts `path` with `args`: no shell, PATH set to the editor's search path.
core::process::SpawnSpec cli_command(const std::string& path, const std::vector<std::string>& args);

// Limits of runs that could otherwise never answer; tests shorten them.
struct RunLimits {
  std::atomic<std::chrono::milliseconds::rep> version_ms{15000};
  std::atomic<std::chrono::milliseconds::rep> run_ms{120000};
};
RunLimits& run_limits();

// What a run to its end gave.
struct RunOutput {
  std::optional<int> code;  // none: a signal ended it (a limit's kill too)
  std::string out;
  std::string err;
  bool timed_out = false;  // the limit ended it
};
// Starts the command with its input on the null device and reads both outputs to their end,
// waiting at most `limit`; then its group is killed. The errno when it cannot be started.
std::expected<RunOutput, int> run_to_end(const core::process::SpawnSpec& spec, std::chrono::milliseconds limit);

std::vector<Command> commands(Clis& clis, CodexFollow& follow);

// The sign-in readers, apart for their tests.
nlohmann::ordered_json gemini_sign_in();
nlohmann::ordered_json antigravity_sign_in();
// The limits object as compact JSON text, keys sorted; none when no record qualifies.
std::optional<std::string> codex_limits(const std::string& thread);

}  // namespace app::agent_cli

// The two ways the editor runs the system's git: the quiet runner (standard output only, any
// failure is nothing, a time limit) and the full runner of the interface's free-form commands
// (both outputs, an input, no limit: hooks may run long), and the allow-list those commands
// pass. Git runs from PATH with an argument vector, never through a shell.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/io_error.h"
#include "core/command_error.h"
#include "core/git/process.h"

namespace core::git {

// A quiet run that has not ended by then is killed with everything it started: a stalled
// mount must not hold a worker for good (a cold status of a huge repository can pass 30 s).
inline constexpr std::chrono::seconds kQuietLimit{120};

// Standard output of "git -C {folder} {args…}" with GIT_OPTIONAL_LOCKS=0, standard input and
// error on the null device; nothing when git cannot start, exits non-zero, is ended by a
// signal or runs past `limit`, or when an argument holds a NUL (it would be cut there).
std::optional<std::string> git_output(const std::string& folder, std::span<const std::string> args,
                                      std::chrono::steady_clock::duration limit = kQuietLimit);

struct GitRunOutput {
  std::optional<int> status;  // none when a signal ended git
  std::string stdout_text;    // UTF-8, invalid sequences as U+FFFD
  std::string stderr_text;
  bool operator==(const GitRunOutput&) const = default;
};

// "git -c core.quotepath=false --literal-pathspecs -C {top} {args…}" with LC_ALL=C,
// GIT_TERMINAL_PROMPT=0, GIT_EDITOR=":", GIT_PAGER=cat and GIT_OPTIONAL_LOCKS=0; `input`
// (when given) on its standard input. Every path is taken as a name (no glob or pathspec
// magic). Fails only when git cannot be started or its input cannot be written.
std::expected<GitRunOutput, base::IoError> run_git(const std::string& top, std::span<const std::string> args,
                                                   const std::optional<std::string>& input);

// The process run_git starts, without --literal-pathspecs unless `literal`; no input, no limit.
ProcessSpec git_process(const std::string& top, std::span<const std::string> args, bool literal);

// A first argument among the nineteen allowed subcommands, no argument beginning "--output"
// or equal to "--exec-path", and none holding a NUL.
bool git_args_allowed(std::span<const std::string> args);

// "git.notAllowed" with the arguments joined by spaces when they are not allowed or `top`
// holds a NUL (it would cut the folder where the system, or the server, reads it).
std::optional<CommandError> git_refusal(std::string_view top, std::span<const std::string> args);

}  // namespace core::git

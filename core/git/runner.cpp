/*
 * Puts git command lines together and hands them to run_process in two ways: a quiet query with a
 * time limit that yields raw bytes or nothing, and a full run without a limit that yields status
 * and both outputs as text. The check of arguments against the allowed subcommands is a separate
 * step that neither run performs itself.
 */
#include "core/git/runner.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "base/utf8.h"
#include "core/git/process.h"

namespace core::git {

namespace {

// The size must equal the number of names: a larger one would add empty entries, and an empty
// first argument would then pass.
constexpr std::array<std::string_view, 19> kAllowed = {
    "rm",     "add",    "log",    "show",    "diff",     "reset",    "merge",     "stash",        "commit",      "branch",
    "switch", "status", "remote", "restore", "rev-list", "ls-files", "rev-parse", "for-each-ref", "symbolic-ref"};

bool holds_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

}  // namespace

std::optional<std::string> git_output(const std::string& folder, std::span<const std::string> args,
                                      std::chrono::steady_clock::duration limit) {
  if (holds_nul(folder) || std::any_of(args.begin(), args.end(), [](const std::string& a) { return holds_nul(a); }))
    return std::nullopt;
  ProcessSpec spec;
  spec.argv = {"git", "-C", folder};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env = {{"GIT_OPTIONAL_LOCKS", "0"}};
  spec.capture_stderr = false;
  spec.limit = limit;
  auto run = run_process(spec);
  // A run ended by a signal has no exit code, which also compares unequal to 0 and so gives none.
  if (!run || run->timed_out || run->exit_code != 0) return std::nullopt;
  return std::move(run->out);
}

// A non-zero exit of git is still a value here; the error side means a NUL, a failed start or
// input that could not be written.
std::expected<GitRunOutput, base::IoError> run_git(const std::string& top, std::span<const std::string> args,
                                                   const std::optional<std::string>& input) {
  if (holds_nul(top) || std::any_of(args.begin(), args.end(), [](const std::string& a) { return holds_nul(a); }))
    return std::unexpected(base::IoError::make(base::IoErrorKind::InvalidInput, "an argument holds a NUL character"));
  // Paths are names, never patterns: "r[1].txt" is that file, not "r1.txt" too.
  ProcessSpec spec = git_process(top, args, true);
  spec.input = input;
  auto run = run_process(spec);
  if (!run) return std::unexpected(base::IoError::from_errno(run.error()));
  return GitRunOutput{run->exit_code, base::utf8_lossy(run->out), base::utf8_lossy(run->err)};
}

// Options before the subcommand belong to git itself, so `args` must come last: top "/w" with
// "status" gives git -c core.quotepath=false --literal-pathspecs -C /w status.
ProcessSpec git_process(const std::string& top, std::span<const std::string> args, bool literal) {
  ProcessSpec spec;
  spec.argv = {"git", "-c", "core.quotepath=false"};
  if (literal) spec.argv.push_back("--literal-pathspecs");
  spec.argv.insert(spec.argv.end(), {"-C", top});
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  // Nobody can answer a prompt or leave an editor or pager here, so each is turned off; LC_ALL
  // keeps messages untranslated.
  spec.env = {{"LC_ALL", "C"},
              {"GIT_TERMINAL_PROMPT", "0"},
              {"GIT_EDITOR", ":"},
              {"GIT_PAGER", "cat"},
              {"GIT_OPTIONAL_LOCKS", "0"}};
  return spec;
}

bool git_args_allowed(std::span<const std::string> args) {
  if (args.empty()) return false;
  if (std::find(kAllowed.begin(), kAllowed.end(), args.front()) == kAllowed.end()) return false;
  for (const auto& a : args) {
    // The prefix also covers the joined form, such as "--output=x", which would have git write a
    // file.
    if (a.starts_with("--output") || a == "--exec-path" || holds_nul(a)) return false;
  }
  return true;
}

std::optional<CommandError> git_refusal(std::string_view top, std::span<const std::string> args) {
  if (git_args_allowed(args) && top.find('\0') == std::string_view::npos) return std::nullopt;
  std::string joined;
  for (const auto& a : args) joined += (joined.empty() ? "" : " ") + a;
  return CommandError("git.notAllowed", joined);
}

}  // namespace core::git

// Stage, unstage, untrack and restore of many named paths, carried out by git's plumbing on
// exact names read from standard input, in time linear in the paths and the index: git's
// pathspec matching costs every index entry times every path. The outcome is that of the
// porcelain command the caller named; what plumbing would do otherwise (ignored, missing or
// nested paths, submodules, conflicts, sparse entries, a failure) goes through that command
// itself. Knows nothing of who lists the paths.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>

#include "base/io_error.h"
#include "core/git/runner.h"

namespace core::git {

enum class PathAction {
  Stage,    // add -A
  Unstage,  // restore --staged
  Untrack,  // rm --cached -r -q
  Restore,  // restore --worktree
};

// The action of arguments that name their paths NUL-separated on standard input: "add -A",
// "restore --staged", "rm --cached -r -q" or "restore --worktree", each followed by exactly
// "--pathspec-from-file=-" and "--pathspec-file-nul"; none for any other arguments.
std::optional<PathAction> path_action_of(std::span<const std::string> args);

// run_git(top, args, input), except that a path action with an input runs on plumbing. Its
// reply is the porcelain command's: the same index and files afterwards, the same status and
// messages when it fails (a failure runs the porcelain command over every path).
std::expected<GitRunOutput, base::IoError> run_git_command(const std::string& top, std::span<const std::string> args,
                                                           const std::optional<std::string>& input);

}  // namespace core::git

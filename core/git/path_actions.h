// Stage, unstage, untrack and restore of many named paths, carried out by git's plumbing on
// exact names read from standard input, in time linear in the paths and the index: git's
// pathspec matching costs every index entry times every path. The outcome is that of the
// porcelain command the caller named; what plumbing would do otherwise (ignored, missing or
// nested paths, submodules, conflicts, sparse entries, a failure) goes through that command
// itself. The same steps run here or on a server: only how git runs and how the files are
// looked at differ, each one run whatever the number of paths. Knows nothing of who lists
// the paths.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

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

// One run of git: its exit status (none when a signal or its time limit ended it) and output.
struct GitCallOutput {
  std::optional<int> status;
  std::string out;  // bytes: paths need not be UTF-8
  std::string err;
};

// Where the path actions run: one repository's top folder, on this system or on a server.
class GitSide {
 public:
  virtual ~GitSide() = default;
  // "git -c core.quotepath=false [--literal-pathspecs] -C {top} {args…}" with run_git's
  // environment; `read` marks a read of the index or a tree, which may have a time limit.
  // None when git could not be run at all (the side keeps why).
  virtual std::optional<GitCallOutput> git(std::span<const std::string> args, const std::optional<std::string>& input,
                                           bool literal, bool read) = 0;
  // What each path below the top holds, without following links, one letter per path: 'f' a
  // file, 'l' a link, 'd' a folder, 'g' a folder with its own ".git", 'm' nothing, 'o'
  // anything else or unknown. None when the side cannot look.
  virtual std::optional<std::string> look(std::span<const std::string> paths) = 0;
};

// The command `args` with `input` on `side`: a path action on plumbing, anything else as it
// is. None when the side failed to run git.
std::optional<GitRunOutput> run_path_action(GitSide& side, std::span<const std::string> args, const std::string& input);

// run_git(top, args, input), except that a path action with an input runs on plumbing. Its
// reply is the porcelain command's: the same index and files afterwards, the same status and
// messages when it fails (a failure runs the porcelain command over every path).
std::expected<GitRunOutput, base::IoError> run_git_command(const std::string& top, std::span<const std::string> args,
                                                           const std::optional<std::string>& input);

}  // namespace core::git

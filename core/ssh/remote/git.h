// Git on an SSH server: the shell lines of status, head text, free-form commands, trust and
// repository discovery, and how their output, error text and exit status are judged. Each step
// is one line run through a `RemoteExec`; nothing is installed or kept on the server beyond
// what the step itself does. Knows nothing of sessions or the interface.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_error.h"
#include "core/git/runner.h"
#include "core/git/status.h"
#include "core/ssh/remote/exec_step.h"

namespace core::ssh::remote {

// "sh -c '…'" of the text behind the exports of LC_ALL=C and GIT_OPTIONAL_LOCKS=0.
std::string remote_git_command(std::string_view text);

struct RemoteGitError {
  enum class Kind { Ssh, Unsafe, GitFailed } kind = Kind::GitFailed;
  std::optional<SshError> ssh;  // for Ssh
  std::string text;             // for GitFailed: git's (or the shell's) error text, trimmed
};

// "dubious ownership" anywhere in the error text is Unsafe; anything else GitFailed.
RemoteGitError remote_git_failure(std::string_view stderr_bytes);
// Unsafe: "ssh.gitUnsafe" naming `path`; GitFailed: "ssh.git" with the text; Ssh: its own code.
CommandError remote_git_error_to_command_error(const RemoteGitError& error, std::string_view path);

// The command texts (before `remote_git_command`).
std::string git_status_text(std::string_view top);
std::string git_bare_branch_text(std::string_view top);
std::string git_head_text_text(std::string_view path);
// With `input`, git reads the channel's input (any size, NULs too); without, the null device.
// Without `literal`, paths are pathspecs (plumbing that takes no literal ones).
std::string git_run_text(std::string_view top, std::span<const std::string> args, const std::optional<std::string>& input,
                         bool literal = true);
// Reads newline-ended paths below `top` from standard input and prints for each, in order, the
// letter of core::git::GitSide::look.
std::string git_look_text(std::string_view top);
std::string git_trust_text(std::string_view top);
std::string repo_discovery_text(std::string_view dir);

// The steps. A path holding a NUL runs nothing and answers none (the shell line would be cut
// there). A step ended by its time limit answers as the step's other failures do.
std::expected<std::optional<git::GitStatus>, CommandError> remote_git_status(
    const RemoteExec& exec, const std::string& top, bool bare, std::chrono::milliseconds limit = kRemoteStepLimit);
std::expected<std::optional<std::string>, CommandError> remote_git_head_text(
    const RemoteExec& exec, const std::string& path, std::chrono::milliseconds limit = kRemoteStepLimit);
// The allow-list is the caller's; no time limit (hooks run long). Git's own outcome is never
// an error. Stage, unstage, untrack and restore of listed paths run on plumbing, a constant
// number of runs whatever the number of paths, answering as the porcelain command.
std::expected<git::GitRunOutput, CommandError> remote_git_run(const RemoteExecWithInput& exec, const std::string& top,
                                                              std::span<const std::string> args,
                                                              const std::optional<std::string>& input);
// Adds `top` to the global "safe.directory" values unless one equals it.
std::expected<void, CommandError> remote_git_trust(const RemoteExec& exec, const std::string& top,
                                                   std::chrono::milliseconds limit = kRemoteStepLimit);

struct RemoteRepositories {
  bool git = false;
  std::vector<std::string> repos;  // in the order found, each once
  std::vector<std::string> bare;
  bool operator==(const RemoteRepositories&) const = default;
};
// Reads the lines the discovery script printed for `dir`.
RemoteRepositories parse_repo_discovery(std::string_view dir, std::string_view output);
// "ssh.sftp" "sftp: no such folder: {dir}" when the folder cannot be entered; a step ended by
// its time limit answers that nothing was found.
std::expected<std::optional<RemoteRepositories>, CommandError> remote_git_repositories(
    const RemoteExec& exec, const std::string& dir, std::chrono::milliseconds limit = kRemoteStepLimit);

}  // namespace core::ssh::remote

/*
 * Runs the remote Git steps over the connection of a live SSH session. A command reads its
 * arguments, finds the session by id, wraps that session's connection in a callable and hands it
 * to the core Git function, which sends its command lines through it; the answer then becomes
 * JSON. Failures at any of these stages come back as the command's error, while an empty answer
 * from a successful step becomes null.
 */
#include "app/ssh/git_commands.h"

#include "app/git/commands.h"
#include "core/git/runner.h"
#include "core/ssh/exec.h"
#include "core/ssh/remote/git.h"

namespace app::ssh {

namespace cs = core::ssh;
namespace remote = core::ssh::remote;
using json = nlohmann::ordered_json;

// The callable owns a share of the session, so the connection object outlives the lookup for as
// long as a step or a job holds the callable.
remote::RemoteExec session_exec(std::shared_ptr<SshSession> session) {
  return [session = std::move(session)](const std::string& line, std::optional<std::chrono::milliseconds> limit)
             -> std::expected<cs::ExecOutput, remote::ExecFailure> {
    auto out = cs::ssh_exec(*session->connection, line, limit);
    if (out) return std::move(*out);
    // A time-out is recognised by comparing the error with the one that this very limit would
    // produce. Without a limit the failure is not marked late, so the wording must keep coming
    // from exec_time_limit_error.
    const bool late = limit && out.error() == cs::exec_time_limit_error(*limit);
    return std::unexpected(remote::ExecFailure{out.error(), late});
  };
}

// The same with an input on the command's standard input, and no time limit.
remote::RemoteExecWithInput session_exec_with_input(std::shared_ptr<SshSession> session) {
  // The missing limit is passed on as nullopt, so no failure here can be a time-out and the late
  // flag stays false.
  return [session = std::move(session)](const std::string& line, const std::optional<std::string>& input)
             -> std::expected<cs::ExecOutput, remote::ExecFailure> {
    auto out = cs::ssh_exec(*session->connection, line, std::nullopt, input);
    if (out) return std::move(*out);
    return std::unexpected(remote::ExecFailure{out.error(), false});
  };
}

// Holds the session as session_exec does, but hands output to `read` as it arrives and sets no
// limit of its own.
remote::StreamExec session_stream(std::shared_ptr<SshSession> session) {
  return [session = std::move(session)](const std::string& line, const remote::OutputReader& read) {
    return remote::ssh_exec_streaming(*session->connection, line, read);
  };
}

namespace {

json repositories_json(const remote::RemoteRepositories& r) {
  json out;
  out["git"] = r.git;
  out["repos"] = r.repos;
  out["bare"] = r.bare;
  return out;
}

// Two outcomes are kept apart: a failed step is an error, a step that worked but found no status
// is null. An absent `bare` counts as false.
Result ssh_git_status(CommandContext& c, Ssh& ssh) {
  auto id = c.args.required<std::string>("id");
  if (!id) return std::unexpected(id.error());
  auto top = c.args.required<std::string>("top");
  if (!top) return std::unexpected(top.error());
  auto bare = c.args.optional<bool>("bare");
  if (!bare) return std::unexpected(bare.error());
  auto session = lookup_ssh_session(ssh, *id);
  if (!session) return std::unexpected(session.error());
  auto status = remote::remote_git_status(session_exec(*session), *top, bare->value_or(false), ssh.step_limit);
  if (!status) return std::unexpected(status.error());
  return *status ? git::status_json(**status) : json(nullptr);
}

// Null means there is no text to give; a text that exists but is empty comes back as "", so the
// caller can tell the two apart.
Result ssh_git_head_text(CommandContext& c, Ssh& ssh) {
  auto id = c.args.required<std::string>("id");
  if (!id) return std::unexpected(id.error());
  auto path = c.args.required<std::string>("path");
  if (!path) return std::unexpected(path.error());
  auto session = lookup_ssh_session(ssh, *id);
  if (!session) return std::unexpected(session.error());
  auto text = remote::remote_git_head_text(session_exec(*session), *path, ssh.step_limit);
  if (!text) return std::unexpected(text.error());
  return *text ? json(**text) : json(nullptr);
}

// Unlike the other commands here, this one passes no step limit, so a long Git run is not cut off
// by ssh.step_limit.
Result ssh_git_run(CommandContext& c, Ssh& ssh) {
  auto given = read_args(c.args, Req<std::string>{"id"}, Req<std::string>{"top"}, Req<std::vector<std::string>>{"args"});
  if (!given) return std::unexpected(given.error());
  auto& [id, top, args] = *given;
  auto input = git::run_input(c.args);
  if (!input) return std::unexpected(input.error());
  // Before the session: a refused command fails alike whether the connection is live or not.
  // The input goes through the channel and may hold NULs (NUL-separated paths).
  if (auto refused = core::git::git_refusal(top, args)) return std::unexpected(std::move(*refused));
  auto session = lookup_ssh_session(ssh, id);
  if (!session) return std::unexpected(session.error());
  auto run = remote::remote_git_run(session_exec_with_input(*session), top, args, *input);
  if (!run) return std::unexpected(run.error());
  return git::run_output_json(*run);
}

// Success carries no data, so the reply is null; a failure is still an error.
Result ssh_git_trust(CommandContext& c, Ssh& ssh) {
  auto id = c.args.required<std::string>("id");
  if (!id) return std::unexpected(id.error());
  auto top = c.args.required<std::string>("top");
  if (!top) return std::unexpected(top.error());
  auto session = lookup_ssh_session(ssh, *id);
  if (!session) return std::unexpected(session.error());
  auto done = remote::remote_git_trust(session_exec(*session), *top, ssh.step_limit);
  if (!done) return std::unexpected(done.error());
  return null_result();
}

Result ssh_git_repositories(CommandContext& c, Ssh& ssh) {
  auto id = c.args.required<std::string>("id");
  if (!id) return std::unexpected(id.error());
  auto dir = c.args.required<std::string>("dir");
  if (!dir) return std::unexpected(dir.error());
  auto session = lookup_ssh_session(ssh, *id);
  if (!session) return std::unexpected(session.error());
  auto found = remote::remote_git_repositories(session_exec(*session), *dir, ssh.step_limit);
  if (!found) return std::unexpected(found.error());
  return *found ? repositories_json(**found) : json(nullptr);
}

}  // namespace

// The handlers keep a reference to `ssh`, which must therefore outlive the returned list and every
// copy of its handlers.
std::vector<Command> git_commands(Ssh& ssh) {
  using K = CommandKind;
  // Adapts a plain function to the dispatcher's handler form. `run` is copied since the parameter
  // ends with this call.
  const auto with = [&ssh](Result (*run)(CommandContext&, Ssh&)) {
    return [&ssh, run](CommandContext& c) { return run(c, ssh); };
  };
  // They wait on the network: the blocking pool, so that a slow server holds no short worker.
  return {
      {"ssh_git_status", K::Async, with(ssh_git_status), WorkPool::Blocking},
      {"ssh_git_head_text", K::Async, with(ssh_git_head_text), WorkPool::Blocking},
      {"ssh_git_run", K::Async, with(ssh_git_run), WorkPool::Blocking},
      {"ssh_git_trust", K::Async, with(ssh_git_trust), WorkPool::Blocking},
      {"ssh_git_repositories", K::Async, with(ssh_git_repositories), WorkPool::Blocking},
  };
}

}  // namespace app::ssh

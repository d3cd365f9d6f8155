#include "app/git/commands.h"

#include <cerrno>

#include "core/git/path_actions.h"

namespace app::git {

namespace {

using json = nlohmann::ordered_json;

json optional_text(const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); }

// Paths are read as text: one holding a NUL runs no git and answers null, as any other failure.
Result git_status(CommandContext& c) {
  auto dir = c.args.required<std::string>("dir");
  if (!dir) return std::unexpected(dir.error());
  const auto status = core::git::git_status(*dir);
  return status ? status_json(*status) : json(nullptr);
}

Result git_run(CommandContext& c) {
  auto given =
      read_args(c.args, Req<std::string>{"top"}, Req<std::vector<std::string>>{"args"}, Opt<std::string>{"input"});
  if (!given) return std::unexpected(given.error());
  auto& [top, args, input] = *given;
  if (auto refused = core::git::git_refusal(top, args)) return std::unexpected(std::move(*refused));
  // The panel's stage, unstage and discard of many paths run on git's plumbing.
  auto run = core::git::run_git_command(top, args, input);
  // Only a git that is not there is "git.missing"; any other refusal to start (an argument
  // list too long, no memory) is said as it is.
  if (!run)
    return std::unexpected(CommandError::with_text(run.error().is_os(ENOENT) ? "git.missing" : "git.cannotStart",
                                                   run.error().display()));
  return run_output_json(*run);
}

Result git_head_text(CommandContext& c) {
  auto path = c.args.required<std::string>("path");
  if (!path) return std::unexpected(path.error());
  const auto text = core::git::git_head_text(*path);
  return optional_text(text);
}

}  // namespace

json status_json(const core::git::GitStatus& status) {
  json files = json::array();
  for (const auto& [path, code] : status.files) files.push_back(json::array({path, code}));
  json out;
  out["top"] = status.top;
  out["branch"] = optional_text(status.branch);
  out["files"] = std::move(files);
  out["bare"] = status.bare;
  out["upstream"] = optional_text(status.upstream);
  out["ahead"] = status.ahead;
  out["behind"] = status.behind;
  return out;
}

json run_output_json(const core::git::GitRunOutput& output) {
  json out;
  out["status"] = output.status ? json(*output.status) : json(nullptr);
  out["stdout"] = output.stdout_text;
  out["stderr"] = output.stderr_text;
  return out;
}

std::span<const Command> commands() {
  static const Command kTable[] = {
      {"git_status", CommandKind::Async, git_status, WorkPool::Blocking},
      {"git_run", CommandKind::Async, git_run, WorkPool::Blocking},
      {"git_head_text", CommandKind::Async, git_head_text, WorkPool::Blocking},
  };
  return kTable;
}

}  // namespace app::git

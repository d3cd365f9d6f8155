#include "app/git/commands.h"

#include <cerrno>

#include "base/utf8.h"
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
  auto given = read_args(c.args, Req<std::string>{"top"}, Req<std::vector<std::string>>{"args"});
  if (!given) return std::unexpected(given.error());
  auto& [top, args] = *given;
  auto input = run_input(c.args);
  if (!input) return std::unexpected(input.error());
  if (auto refused = core::git::git_refusal(top, args)) return std::unexpected(std::move(*refused));
  // The panel's stage, unstage and discard of many paths run on git's plumbing.
  auto run = core::git::run_git_command(top, args, *input);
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

namespace {

// A path's bytes in hex when they are no UTF-8 text, so that the page can name the very file.
void add_bytes(json& extra, const char* key, const std::string& path) {
  if (auto hex = hex_if_not_text(path)) extra[key] = std::move(*hex);
}

}  // namespace

json status_json(const core::git::GitStatus& status) {
  json files = json::array();
  auto source = status.sources.begin();
  for (size_t i = 0; i < status.files.size(); ++i) {
    const auto& [path, code] = status.files[i];
    json entry = json::array({base::utf8_lossy(path), code});
    json extra = json::object();
    add_bytes(extra, "bytes", path);
    while (source != status.sources.end() && source->first < i) ++source;
    if (source != status.sources.end() && source->first == i) {
      extra["from"] = base::utf8_lossy(source->second);
      add_bytes(extra, "fromBytes", source->second);
    }
    if (!extra.empty()) entry.push_back(std::move(extra));
    files.push_back(std::move(entry));
  }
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

std::expected<std::optional<std::string>, ArgError> run_input(const Args& args) {
  auto input = args.optional<std::string>("input");
  if (!input) return std::unexpected(input.error());
  auto hex = args.optional<std::string>("inputHex");
  if (!hex) return std::unexpected(hex.error());
  if (!*hex) return std::move(*input);
  auto bytes = bytes_of_hex(**hex);
  if (*input || !bytes)
    return std::unexpected(args.refusal("inputHex", "expected lower-case hex digits in pairs, without `input`"));
  return std::move(*bytes);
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

/*
 * Finds what a PHP rename would change, for a file on the local disk or on an SSH server.
 * find_rename chooses the side from the path's prefix, keeps only the roots and open texts of that
 * side, and builds one query for the PHP search. Framework folders are detected before the search
 * and travel inside the query. Both runs wrap their source so that the job's cancel flag cuts the
 * search short; as a cut-short search looks like one without hits, the flag is checked again
 * before an outcome is returned. Server paths are plain during the run and get their address
 * prefix back at the end.
 */
#include "app/rename/engine.h"

#include <exception>

#include "app/rename/profiles.h"
#include "app/ssh/ssh.h"
#include "core/analysis/remote_snapshot.h"
#include "core/php/lexer.h"
#include "core/ssh/exec.h"
#include "core/ssh/ssh_error.h"
#include "core/strings.h"

namespace app::rename {

namespace {

constexpr std::string_view kPrefix = "ssh://";

// Compares the last four bytes with ASCII case folded by hand, so "A.PHP" passes whatever the
// locale, and "a.phtml" does not.
bool is_php_path(std::string_view path) {
  if (path.size() < 4) return false;
  std::string tail(path.substr(path.size() - 4));
  for (char& c : tail)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return tail == ".php";
}

// The file's folder and its ancestors, nearest first. A file right under "/" has the folder
// "/": its empty parent text would make the snapshots read the working folder instead.
std::vector<std::string> detection_folders(std::string_view path) {
  std::string folder = parent_folder(path);
  if (folder.empty()) folder = "/";
  return analysis::ancestor_dirs(folder);
}

}  // namespace

std::optional<ServerPath> split_server_path(std::string_view address) {
  if (address.size() < kPrefix.size() || !address.starts_with(kPrefix)) return std::nullopt;
  const auto rest = address.substr(kPrefix.size());
  const size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return ServerPath{std::string(rest), "/"};
  return ServerPath{std::string(rest.substr(0, slash)), std::string(rest.substr(slash))};
}

// Also serves for the addresses of open files. Local paths and other connections give none, which
// is how callers filter their lists.
std::optional<std::string> remote_root_path(std::string_view root, std::string_view connection) {
  auto s = split_server_path(root);
  if (!s || s->connection != connection) return std::nullopt;
  return s->path;
}

void prefix_remote_paths(core::php::RenameOutcome& outcome, std::string_view connection) {
  if (outcome.kind != core::php::RenameOutcome::Kind::Found) return;
  const std::string prefix = std::string(kPrefix) + std::string(connection);
  for (auto& f : outcome.files) f.path = prefix + f.path;
  for (auto& f : outcome.pins) f.path = prefix + f.path;
  if (outcome.file_rename) {
    outcome.file_rename->from = prefix + outcome.file_rename->from;
    outcome.file_rename->dir = prefix + outcome.file_rename->dir;
  }
}

std::string parent_folder(std::string_view path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  // Trailing separators are gone by now, so "/srv/app/" gives "/srv". "/a.php" gives "", which
  // detection_folders turns back into "/", and "a.php" comes back unchanged.
  const size_t sep = path.find_last_of("/\\");
  if (sep == std::string_view::npos) return std::string(path);
  return std::string(path.substr(0, sep));
}

// "/dist/" is trimmed to "dist" and added, while "vendor" is already there and is not repeated.
std::vector<std::string> remote_prune_names(const std::vector<std::string>& folder_excludes) {
  std::vector<std::string> out{"vendor", "node_modules", "storage", ".git"};
  for (const auto& e : folder_excludes) {
    std::string_view s = e;
    while (!s.empty() && (s.front() == '/' || s.front() == '\\')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.remove_suffix(1);
    // An exclude such as "app/cache" cannot be expressed as a single folder name, so it is left
    // out of this list. It still takes effect through the query's path filters, which are built
    // from the untrimmed excludes.
    if (s.empty() || s.find('/') != std::string_view::npos) continue;
    if (std::find(out.begin(), out.end(), s) == out.end()) out.emplace_back(s);
  }
  return out;
}

// Keeps bare names only; entries with a slash are left to the query's path filters.
std::vector<std::string> remote_excluded_names(const std::vector<std::string>& file_excludes) {
  std::vector<std::string> out;
  for (const auto& e : file_excludes)
    if (!e.empty() && e.find('/') == std::string::npos) out.push_back(e);
  return out;
}

core::php::PhpRenameQuery build_php_rename_query(const core::project::ProjectFilters& filters, std::string path,
                                                  std::vector<std::string> roots,
                                                  std::vector<std::pair<std::string, std::string>> open,
                                                  std::optional<std::string> choice, uint32_t line, uint32_t col) {
  core::php::PhpRenameQuery q;
  q.roots = std::move(roots);
  auto folders = filters.folder_excludes;
  // The same four folders as in remote_prune_names; keep the two lists in step, or local and
  // remote searches would cover different folders.
  for (const char* n : {"vendor", "node_modules", "storage", ".git"}) folders.emplace_back(n);
  q.filters = core::project::build_path_filters(folders, filters.file_excludes, filters.show_hidden, filters.use_gitignore);
  q.path = std::move(path);
  q.open = std::move(open);
  q.choice = std::move(choice);
  q.hit_limit = 20000;
  q.line = line;
  q.col = col;
  return q;
}

std::expected<std::string, std::string> run_remote_command(const ssh::SshSession& session, const std::string& command) {
  if (!session.connection) return std::unexpected(std::string("ssh: the connection is gone"));
  // Quoting makes the whole command one argument of "sh -c", so pipes and quotes inside it are
  // interpreted by that shell and not by the one that receives the line.
  auto out = core::ssh::ssh_exec(*session.connection, "sh -c " + core::shell_single_quote(command));
  if (!out) return std::unexpected(core::ssh::fmt_ssh_error(out.error()));
  return std::move(out->out);
}

std::vector<std::string> StoppableSource::files_containing(const std::vector<std::string>& words) {
  // The flag is read before the call only, so a search already under way in the inner source is
  // not interrupted here. The empty answer is the same as "no hits"; callers tell them apart by
  // the flag.
  if (stopped_.load()) return {};
  return inner_.files_containing(words);
}

std::optional<std::string> StoppableSource::read_text(const std::string& path) {
  // Looks like an unreadable file to the search, and first_error is not touched by it.
  if (stopped_.load()) return std::nullopt;
  return inner_.read_text(path);
}

std::optional<std::string> StoppableSource::find_upwards(const std::string& start, std::string_view name) {
  if (stopped_.load()) return std::nullopt;
  return inner_.find_upwards(start, name);
}

core::php::RenameOutcome local_rename_run(std::vector<core::rename::LoadedProfile> profiles,
                                          core::php::PhpRenameQuery query, core::rename::DetectionFiles detection,
                                          const std::atomic<bool>& stopped, core::php::SpentModels* spent) {
  // Without profiles there is nothing to detect, and the query keeps its conventions as they were
  // built.
  if (!profiles.empty()) {
    const auto request = core::rename::detection_request(detection);
    const core::analysis::DetectBound bound(core::analysis::kDetectTimeLimit, &stopped);
    // Walks from the file's folder up to its ancestors and takes a snapshot for the folder it is
    // asked about. The one bound is shared by all of them, so a deep path does not get more time.
    query.conventions_by_folder = core::rename::detect_framework_folders(
        profiles, detection_folders(query.path),
        [&](const std::string& folder) { return core::analysis::collect_local_snapshot(folder, request); }, &bound);
  }
  core::rename::LocalRenameSource local(query.roots, query.filters, {"*.php"});
  // Holds references to the local source and the flag, so it is declared after the source and used
  // only within this call.
  StoppableSource source(local, stopped);
  return core::php::find_php_rename(query, source, spent);
}

// Returns the outcome together with the source's first error, because a failed command does not
// show in the outcome itself; the caller has to look at both.
std::pair<core::php::RenameOutcome, std::optional<std::string>> remote_rename_run(
    std::shared_ptr<ssh::SshSession> session, core::php::PhpRenameQuery query, std::vector<std::string> folder_excludes,
    std::vector<std::string> file_excludes, analysis::AnalysisJob& job, core::php::SpentModels* spent) {
  // Each command can be stopped on the server while it runs.
  const auto runner = [session, &job](const std::string& command) -> std::expected<std::string, std::string> {
    if (!session->connection) return std::unexpected(std::string("ssh: the connection is gone"));
    // A fresh handle for each command, so that a cancel acts on the command now running.
    auto cancel = std::make_shared<core::ssh::ExecCancel>();
    {
      // Checking the flag and publishing the handle under one lock closes a gap: a cancel made
      // under the same mutex either is seen here, before the command starts, or finds the handle
      // to stop it.
      std::lock_guard lock(job.mutex);
      if (job.cancelled.load()) return std::unexpected(std::string("stopped"));
      job.remote = cancel;
    }
    auto out = core::ssh::ssh_exec(*session->connection, "sh -c " + core::shell_single_quote(command), std::nullopt,
                                   std::nullopt, cancel);
    {
      // Withdraws the handle once the command has ended, whether it succeeded or not, so that a
      // later cancel does not reach for a finished command.
      std::lock_guard lock(job.mutex);
      job.remote.reset();
    }
    if (!out) return std::unexpected(core::ssh::fmt_ssh_error(out.error()));
    return std::move(out->out);
  };
  // The runner goes into this source and holds the job by reference, while its copy of the session
  // pointer keeps the session alive during the search.
  core::rename::SshRenameSource remote(query.roots, remote_prune_names(folder_excludes),
                                       remote_excluded_names(file_excludes), {"*.php"}, runner);
  StoppableSource source(remote, job.cancelled);
  auto outcome = core::php::find_php_rename(query, source, spent);
  // Must be read after the search, as errors are gathered while it runs.
  return {std::move(outcome), source.first_error()};
}

std::expected<core::rename::ConventionsByFolder, CommandError> detect_remote_framework_folders(
    const ssh::SshSession& session, const std::vector<core::rename::LoadedProfile>& profiles,
    const core::rename::DetectionFiles& detection, const std::string& server_path, const std::atomic<bool>* stopped) {
  if (profiles.empty()) return core::rename::ConventionsByFolder{};
  if (!session.connection)
    return std::unexpected(core::ssh::command_error_from_ssh(core::ssh::SshError::ssh("the connection is gone")));
  // The same list feeds the script and the detection, so the folders examined below are the ones
  // the listing was asked to cover.
  const auto folders = detection_folders(server_path);
  const auto script = core::analysis::build_remote_snapshot_script(folders, core::rename::detection_request(detection));
  // Neither the exit status nor standard error matters: a folder without the files detects nothing.
  auto out = core::ssh::ssh_exec(*session.connection, "sh -c " + core::shell_single_quote(script));
  if (!out) return std::unexpected(core::ssh::command_error_from_ssh(out.error()));
  core::analysis::ProjectSnapshot snapshot;
  core::analysis::parse_snapshot_listing(out->out, snapshot.files);
  const core::analysis::DetectBound bound(core::analysis::kDetectTimeLimit, stopped);
  // One listing serves all folders: it is rebased under the folder in question instead of asking
  // the server again, which saves a round trip per ancestor.
  return core::rename::detect_framework_folders(
      profiles, folders,
      [&](const std::string& folder) { return core::analysis::snapshot_rebase_under_root(snapshot, folder); }, &bound);
}

std::expected<core::php::RenameOutcome, CommandError> find_rename(const analysis::Config& config, ssh::Ssh& ssh,
                                                                  const RenameRequest& request, analysis::AnalysisJob& job,
                                                                  core::php::SpentModels* spent) {
  // A file of another type is an ordinary outcome with a reason, not a command error, and is
  // settled before any profile is loaded.
  if (!is_php_path(request.path)) return core::php::RenameOutcome::nothing("unsupported");
  const auto stopped = [&] { return CommandError("analysis.stopped", "stopped", "stopped"); };
  try {
    auto profiles = load_rename_profiles(config, request.packages);
    auto detection = core::rename::detection_files(profiles);
    if (auto server = split_server_path(request.path)) {
      auto session = ssh::lookup_ssh_session(ssh, server->connection);
      if (!session) return std::unexpected(session.error());
      std::vector<std::string> roots;
      // Roots that are local or lie on another connection are dropped, since the search on this
      // server could not read them.
      for (const auto& r : request.roots)
        if (auto p = remote_root_path(r, server->connection)) roots.push_back(std::move(*p));
      std::vector<std::pair<std::string, std::string>> open;
      for (const auto& o : request.open)
        if (auto p = remote_root_path(o.path, server->connection)) open.push_back({std::move(*p), o.text});
      auto query = build_php_rename_query(request.filters, server->path, std::move(roots), std::move(open),
                                          request.choice, request.line, request.col);
      // Has to precede the run, because the search takes the conventions from the query, which is
      // moved away below.
      auto detected = detect_remote_framework_folders(**session, profiles, detection, server->path, &job.cancelled);
      if (!detected) return std::unexpected(detected.error());
      query.conventions_by_folder = std::move(*detected);
      profiles.clear();
      auto [outcome, error] = remote_rename_run(*session, std::move(query), request.filters.folder_excludes,
                                                request.filters.file_excludes, job, spent);
      // The flag comes before the error: a cancelled command may leave an error text such as
      // "stopped", which would otherwise be reported as a failure of the server.
      if (job.cancelled.load()) return std::unexpected(stopped());
      if (error) return std::unexpected(CommandError::with_text("rename.remote", *error));
      // Only now do the paths become addresses; the search itself works with plain server paths.
      prefix_remote_paths(outcome, server->connection);
      return outcome;
    }
    std::vector<std::string> roots;
    // The counterpart of the filter above: server roots and server texts stay out of a local
    // search.
    for (const auto& r : request.roots)
      if (!r.starts_with(kPrefix)) roots.push_back(r);
    std::vector<std::pair<std::string, std::string>> open;
    for (const auto& o : request.open)
      if (!o.path.starts_with(kPrefix)) open.push_back({o.path, o.text});
    auto query = build_php_rename_query(request.filters, request.path, std::move(roots), std::move(open), request.choice,
                                        request.line, request.col);
    auto outcome = local_rename_run(std::move(profiles), std::move(query), std::move(detection), job.cancelled, spent);
    // A stopped search returns normally with what little it has, so without this check the user
    // would be told that nothing was found.
    if (job.cancelled.load()) return std::unexpected(stopped());
    return outcome;
  } catch (const core::rename::DetectionStopped& e) {
    // A framework detection out of its bound says so, as the analysis's does.
    if (e.failure.kind == core::analysis::RunFailure::Kind::Cancelled) return std::unexpected(stopped());
    // The case left over here is a detection that ended for a reason other than a cancel.
    return std::unexpected(CommandError("analysis.detectTooLong", e.failure.message, e.failure.detail));
  } catch (const core::php::RenameTooLarge& e) {
    // When the budget ran out and the job was cancelled as well, the cancel is what gets reported.
    if (job.cancelled.load()) return std::unexpected(stopped());
    // Whole GiB budgets are shown as such, others in MiB rounded down: 2147483648 gives "2 GiB"
    // and 1610612736 gives "1536 MiB".
    const bool gib = e.budget % (1ull << 30) == 0;
    const std::string limit = gib ? std::to_string(e.budget >> 30) + " GiB" : std::to_string(e.budget >> 20) + " MiB";
    return std::unexpected(CommandError("rename.tooLarge", e.what(), limit));
  } catch (const std::exception& e) {
    return std::unexpected(CommandError::with_text("rename.failed", e.what()));
  }
}

}  // namespace app::rename

/*
 * Runs package-supplied analyzers over a project folder, local or on an SSH server, and finds
 * which installed analyzers recognise a folder. A run loads rules from an installed package,
 * resolves where the project lives, registers a cancellable job, gathers a snapshot of the files,
 * evaluates the rules on it and masks the secrets of ".env" in the answer. Detection uses the same
 * target, job and snapshot steps for several candidate folders, and PHP commands share the target
 * and job handling. Jobs live in the shared Analysis state by id: registering an id stops the run
 * that held it before, and each job must be marked ended so that its successor can start.
 */
#include "app/analysis/analysis.h"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "app/analysis/bridge.h"
#include "app/analysis/php_discovery.h"
#include "app/analysis/php_run.h"
#include "app/analysis/secrets.h"
#include "app/lib/app_dirs.h"
#include "app/ssh/ssh.h"
#include "base/json_reader.h"
#include "base/utf8.h"
#include "core/analysis/remote_snapshot.h"
#include "core/analysis/run.h"
#include "core/analysis/snapshot.h"
#include "core/packages/installed.h"
#include "core/ssh/exec.h"
#include "core/ssh/ssh_error.h"
#include "core/strings.h"

namespace app::analysis {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Manifests and analyzer files are small; this only bounds what a broken package makes us read.
constexpr uint64_t kMaxAnalyzerBytes = 64ull << 20;

// Stops a job from any thread. The flag is set and the remote handle copied under one lock, which
// pairs with run_remote_script: either that function sees the flag and starts nothing, or its
// handle is already published and is cancelled here.
void AnalysisJob::cancel() {
  std::shared_ptr<core::ssh::ExecCancel> now;
  {
    std::lock_guard lock(mutex);
    cancelled.store(true);
    now = remote;
  }
  wake.notify_all();
  // Called on the copy after the lock is released, so the job's mutex is not held while the remote
  // command is being told to stop.
  if (now) now->cancel();
}

// Marks the run as over. The flag changes under the mutex that wait_ended checks it with,
// otherwise a waiter could test it, miss the notification and sleep on.
void AnalysisJob::end() {
  {
    std::lock_guard lock(mutex);
    ended = true;
  }
  wake.notify_all();
}

// Blocks with no time limit until end() has been called, so a job must always reach end(), which
// the destructor of JobRegistration takes care of.
void AnalysisJob::wait_ended() {
  std::unique_lock lock(mutex);
  wake.wait(lock, [&] { return ended; });
}

// Sleeps until the given time or a cancel, whichever comes first. True means the job was
// cancelled, false that the time passed; a job already cancelled returns at once.
bool AnalysisJob::wait_cancelled_until(std::chrono::steady_clock::time_point until) {
  std::unique_lock lock(mutex);
  return wake.wait_until(lock, until, [&] { return cancelled.load(); });
}

// Puts a new job in the map under its id and takes over from the one there. The new job is in the
// map before the wait begins, so a cancel by id in the meantime reaches the new run and not the
// old one. With an empty id the job is never in the map and cannot be cancelled by id.
JobRegistration::JobRegistration(Analysis& state, std::string id)
    : state_(state), id_(std::move(id)), job_(std::make_shared<AnalysisJob>()) {
  if (id_.empty()) return;
  std::shared_ptr<AnalysisJob> before;
  {
    std::lock_guard lock(state_.jobs_mutex);
    // For an id not seen before, the lookup creates an empty entry, so the exchange hands back
    // null and there is nothing to wait for.
    before = std::exchange(state_.jobs[id_], job_);
  }
  // Done without jobs_mutex, so other ids can still be registered and cancelled while the earlier
  // run winds down. When the constructor returns, two runs under one id do not overlap.
  if (before) {
    before->cancel();
    before->wait_ended();
  }
}

// Ends the job first, which releases a successor waiting in its constructor, and only then touches
// the map. The job's own mutex is free again before jobs_mutex is taken, so this order does not
// clash with cancel_analysis_job, which takes them the other way round.
JobRegistration::~JobRegistration() {
  job_->end();
  if (id_.empty()) return;
  std::lock_guard lock(state_.jobs_mutex);
  // A later run under the same id owns the entry now.
  auto it = state_.jobs.find(id_);
  if (it != state_.jobs.end() && it->second == job_) state_.jobs.erase(it);
}

// A missing id becomes the empty one, so the caller always gets a job to pass on, even when nobody
// can cancel it by name.
std::unique_ptr<JobRegistration> register_analysis_job(Analysis& state, const std::optional<std::string>& id) {
  return std::make_unique<JobRegistration>(state, id.value_or(""));
}

// An id with no running job is ignored, since the run may have finished just before the cancel
// arrived. Holding jobs_mutex during the call keeps the map entry in place.
void cancel_analysis_job(Analysis& state, const std::string& id) {
  std::lock_guard lock(state.jobs_mutex);
  auto it = state.jobs.find(id);
  if (it != state.jobs.end()) it->second->cancel();
}

// No connection, or an empty one, leaves the session unset, and that is what callers test to
// choose between local files and the server. A connection that is named but not found is an error
// and does not fall back to local files.
std::expected<AnalysisTarget, CommandError> resolve_analysis_target(ssh::Ssh& ssh,
                                                                    const std::optional<std::string>& connection,
                                                                    std::string root) {
  AnalysisTarget target;
  target.root = std::move(root);
  if (connection && !connection->empty()) {
    auto session = ssh::lookup_ssh_session(ssh, *connection);
    if (!session) return std::unexpected(session.error());
    target.session = std::move(*session);
  }
  return target;
}

namespace {

// The folder supplied by the configuration wins over the application's default one.
std::expected<fs::path, CommandError> packages_folder(const Config& config) {
  if (config.packages_dir) return config.packages_dir();
  return packages_dir();
}

}  // namespace

// Reads the manifest of one installed package and keeps its folder, which later relative paths
// start from. The id is validated before it is joined to the packages folder because it becomes
// part of a file path.
std::expected<PackageJson, CommandError> load_installed_package_json(const Config& config, std::string_view id) {
  if (auto bad = core::packages::validate_package_id(id)) return std::unexpected(*bad);
  auto packages = packages_folder(config);
  if (!packages) return std::unexpected(packages.error());
  PackageJson out;
  out.dir = *packages / std::string(id);
  auto bytes = core::packages::read_whole(out.dir / "package.json", kMaxAnalyzerBytes);
  if (!bytes) return std::unexpected(bytes.error());
  base::JsonReader reader(*bytes);
  auto value = reader.read_value(base::JsonDuplicates::KeepLast);
  if (value) {
    // The manifest must be one JSON value and nothing more. Anything left after it turns the value
    // into an error, so both kinds of bad JSON are reported in one place below.
    if (auto end = reader.end(); !end) value = std::unexpected(end.error());
  }
  if (!value) return std::unexpected(CommandError::with_text("analysis.package", value.error().text()));
  out.value = std::move(*value);
  return out;
}

// Follows the manifest's "analyzer" entry to the rules file and parses it. Each stage has its own
// failure: a manifest without a string there is "analysis.package", rules that do not parse are
// "analysis.rules" with the package id in front.
std::expected<core::analysis::Rules, CommandError> load_package_analyzer(const Config& config, std::string_view id) {
  auto manifest = load_installed_package_json(config, id);
  if (!manifest) return std::unexpected(manifest.error());
  const auto& value = manifest->value;
  // The lookup is made only on an object; an array or a plain value at the top ends up in the same
  // "has no analyzer" error.
  auto it = value.is_object() ? value.find("analyzer") : value.end();
  if (!value.is_object() || it == value.end() || !it->is_string())
    return std::unexpected(CommandError::with_text("analysis.package", std::string(id) + " has no analyzer"));
  // The path comes out of the manifest, so it is validated as a relative path inside a package
  // before it is joined to the folder.
  auto rel = core::packages::validate_package_relpath(it->get_ref<const std::string&>());
  if (!rel) return std::unexpected(rel.error());
  auto text = core::packages::read_whole(manifest->dir / *rel, kMaxAnalyzerBytes);
  if (!text) return std::unexpected(text.error());
  if (!base::is_valid_utf8(*text)) return std::unexpected(core::io_error_text("stream did not contain valid UTF-8"));
  auto rules = core::analysis::read_rules(*text);
  if (!rules) return std::unexpected(CommandError::with_text("analysis.rules", std::string(id) + ": " + rules.error()));
  return std::move(*rules);
}

// Lists a path and the folders above it, nearest first, at most seven entries. "/srv/app/lib/"
// gives "/srv/app/lib", "/srv/app", "/srv" and "/". Callers rely on entry 0 being the path itself
// without its trailing separators.
std::vector<std::string> ancestor_dirs(std::string_view path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  std::vector<std::string> out{std::string(path)};
  std::string_view current = path;
  for (int step = 0; step < 6; ++step) {
    const size_t cut = current.find_last_of("/\\");
    if (cut == std::string_view::npos) break;
    // The only separator left is the leading one, so the root is the last step. The check keeps it
    // from being added twice: for "//a" the step before has already added "/".
    if (cut == 0) {
      if (current != "/") out.emplace_back("/");
      break;
    }
    std::string_view parent = current.substr(0, cut);
    // A bare drive is not a folder to look in: for "C:\work\app" the list ends with "C:\work".
    if (parent.back() == ':') break;
    out.emplace_back(parent);
    current = parent;
  }
  return out;
}

// Removes a generic analyzer's hit where a specific one recognised the same folder. With hits gen
// at "/w", spec at "/w" and gen at "/w/a", the first goes and the last stays, since nothing
// specific matched "/w/a". The order of the rest is kept.
std::vector<DetectedAnalyzer> drop_shadowed_generic_hits(std::vector<DetectedAnalyzer> hits,
                                                         const std::vector<std::string>& generic) {
  if (hits.empty() || generic.empty()) return hits;
  const auto is_generic = [&](const std::string& package) {
    return std::find(generic.begin(), generic.end(), package) != generic.end();
  };
  // All specific folders are gathered before anything is removed, because a generic hit may stand
  // ahead of the specific one that displaces it.
  std::set<std::string, std::less<>> specific_roots;
  for (const auto& hit : hits)
    if (!is_generic(hit.package)) specific_roots.insert(hit.root);
  std::erase_if(hits, [&](const DetectedAnalyzer& hit) { return is_generic(hit.package) && specific_roots.contains(hit.root); });
  return hits;
}

namespace {

// One error for every way a run can be stopped, so that the caller can tell a stop from a failure
// by its code alone.
CommandError stopped_error() { return CommandError("analysis.stopped", "stopped", "stopped"); }

}  // namespace

// Runs one script on the server so that cancelling the job also cancels the command in progress. A
// non-zero exit status is not an error here: it is handed back in the output for callers that give
// it a meaning.
std::expected<core::ssh::ExecOutput, CommandError> run_remote_script(ssh::SshSession& session, const std::string& script,
                                                                     AnalysisJob& job) {
  auto cancel = std::make_shared<core::ssh::ExecCancel>();
  {
    // The check and the publishing of the handle share one lock. Apart, a cancel falling between
    // them would find no handle to stop, and the command would run to its end.
    std::lock_guard lock(job.mutex);
    if (job.cancelled.load()) return std::unexpected(stopped_error());
    job.remote = cancel;
  }
  // Quoting makes the whole script a single argument of sh, so the account's own shell neither
  // expands nor splits it.
  auto out = core::ssh::ssh_exec(*session.connection, "sh -c " + core::shell_single_quote(script), std::nullopt,
                                 std::nullopt, cancel);
  {
    std::lock_guard lock(job.mutex);
    // The command is over, so a later cancel must not act on its handle. The next script of the
    // same job publishes a new one.
    job.remote.reset();
  }
  // Asked before the result is looked at, since a cancelled command may come back as a connection
  // error or with partial output, and both should read as a stop.
  if (job.cancelled.load()) return std::unexpected(stopped_error());
  if (!out) return std::unexpected(core::ssh::command_error_from_ssh(out.error()));
  return std::move(*out);
}

namespace {

// A detection out of its bound says so: it is not a folder that no analyzer recognises.
CommandError detect_failure_error(const core::analysis::RunFailure& failure) {
  if (failure.kind == core::analysis::RunFailure::Kind::Cancelled) return stopped_error();
  return CommandError("analysis.detectTooLong", failure.message, failure.detail);
}


// Every analyzer's named files and patterns, for one snapshot per candidate folder.
core::analysis::SnapshotRequest detection_selection(const std::vector<LoadedAnalyzer>& analyzers) {
  // The selection is shared by all analyzers, so a folder is read once however many of them look
  // at it.
  core::analysis::SnapshotRequest selection;
  for (const auto& analyzer : analyzers) {
    const auto files = core::analysis::detect_files(analyzer.rules.detect);
    for (auto& name : core::sorted_unique_names(files)) selection.literals.push_back(std::move(name));
    for (auto& [pattern, content] : core::sorted_unique_entries(files)) {
      // A pattern wanted by several analyzers appears once, and its content is read if at least
      // one of them needs it: a pattern asked for by name only in one and with content in another
      // becomes one entry with read set.
      auto same = std::find_if(selection.globs.begin(), selection.globs.end(),
                               [&](const core::analysis::SnapshotGlob& g) { return g.pattern == pattern; });
      if (same != selection.globs.end())
        same->read = same->read || content;
      else
        selection.globs.push_back({std::move(pattern), content});
    }
  }
  // Names were unique within each analyzer but may repeat across them, and std::unique drops only
  // neighbours, hence the sort first.
  std::sort(selection.literals.begin(), selection.literals.end());
  selection.literals.erase(std::unique(selection.literals.begin(), selection.literals.end()), selection.literals.end());
  return selection;
}

// False for an analyzer whose detection part has no files, expressions or alternatives. Such an
// analyzer can still be run on request but is never offered as a hit.
bool can_match(const core::analysis::Detect& detect) {
  return !detect.files.empty() || !detect.regex.empty() || !detect.any.empty();
}

// Each analyzer's detection within the command's one bound; running out of it ends the search.
std::expected<void, CommandError> evaluate_candidate(const std::vector<LoadedAnalyzer>& analyzers, const std::string& root,
                                                     const core::analysis::ProjectSnapshot& snapshot,
                                                     const core::analysis::DetectBound& bound,
                                                     std::vector<DetectedAnalyzer>& hits) {
  for (const auto& analyzer : analyzers) {
    if (!can_match(analyzer.rules.detect)) continue;
    auto holds = bound.holds(analyzer.rules.detect, snapshot);
    if (!holds) return std::unexpected(detect_failure_error(holds.error()));
    if (*holds) hits.push_back({root, analyzer.package});
  }
  return {};
}

// The folders right inside `path` by their own type (a link to a folder is none), sorted.
std::vector<std::string> local_subfolders(const std::string& path) {
  std::vector<std::string> out;
  std::error_code ec;
  fs::directory_iterator it(path, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    // is_directory follows links, so a link to a folder passes it and has to be turned away by the
    // second test. Errors go to a code of their own, so one unreadable entry does not end the
    // listing.
    if (!it->is_directory(type_ec) || it->is_symlink(type_ec)) continue;
    const std::string name = base::utf8_lossy(it->path().filename().native());
    // Avoids a doubled slash when the path already ends in one: "/" and "srv" give "/srv".
    out.push_back(!path.empty() && path.back() == '/' ? path + name : path + "/" + name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The ids of the loaded analyzers that call themselves generic, in the form both settle_climb and
// drop_shadowed_generic_hits compare hits against.
std::vector<std::string> generic_ids(const std::vector<LoadedAnalyzer>& analyzers) {
  std::vector<std::string> out;
  for (const auto& analyzer : analyzers)
    if (analyzer.rules.generic) out.push_back(analyzer.package);
  return out;
}

// One step of the climb from the path upward with the hits of its folder; true when the climb
// ends there. A folder only generic analyzers recognise is kept as the answer but gives way to
// a specific match further up: a library inside a workspace has a manifest of its own, and
// belongs to the workspace.
bool settle_climb(std::vector<DetectedAnalyzer>& nearest, std::vector<DetectedAnalyzer> found,
                  const std::vector<std::string>& generic) {
  if (found.empty()) return false;
  const bool specific = std::any_of(found.begin(), found.end(), [&](const DetectedAnalyzer& hit) {
    return std::find(generic.begin(), generic.end(), hit.package) == generic.end();
  });
  // A specific match replaces whatever was kept from further down. If "/w/lib" had only a generic
  // hit and "/w" has a specific one, the answer becomes "/w" and the climb ends.
  if (specific) {
    nearest = std::move(found);
    return true;
  }
  // Only the first generic folder is kept. A generic match higher up does not replace it, so the
  // nearest one wins if nothing specific turns up.
  if (nearest.empty()) nearest = std::move(found);
  return false;
}

}  // namespace

// Climbs from the path upward and looks into its direct subfolders only when the climb found
// nothing. The climb answers with one folder, while the second pass collects hits from all
// subfolders. Snapshots are taken folder by folder, so an early match saves reading the rest.
std::expected<std::vector<DetectedAnalyzer>, CommandError> detect_local(const std::vector<LoadedAnalyzer>& analyzers,
                                                                       const std::string& path, AnalysisJob& job,
                                                                       std::chrono::steady_clock::duration time) {
  const core::analysis::DetectBound bound(time, &job.cancelled);
  const auto selection = detection_selection(analyzers);
  const auto ancestors = ancestor_dirs(path);
  const auto generic = generic_ids(analyzers);
  std::vector<DetectedAnalyzer> hits;
  for (const auto& candidate : ancestors) {
    std::vector<DetectedAnalyzer> found;
    auto done =
        evaluate_candidate(analyzers, candidate, core::analysis::collect_local_snapshot(candidate, selection), bound, found);
    if (!done) return std::unexpected(done.error());
    if (settle_climb(hits, std::move(found), generic)) break;
  }
  // The folder that settled the climb may hold generic hits next to the specific one, so the
  // filter is needed here too.
  if (!hits.empty()) return drop_shadowed_generic_hits(std::move(hits), generic);
  for (const auto& candidate : local_subfolders(path)) {
    auto done =
        evaluate_candidate(analyzers, candidate, core::analysis::collect_local_snapshot(candidate, selection), bound, hits);
    if (!done) return std::unexpected(done.error());
  }
  return drop_shadowed_generic_hits(std::move(hits), generic);
}

// Gives the same answer as a climb followed by a look into subfolders, but with two commands on
// the server: one lists the subfolders, the other reads every candidate at once. The choice
// between folders is then made here from the combined snapshot.
std::expected<std::vector<DetectedAnalyzer>, CommandError> detect_remote(const std::vector<LoadedAnalyzer>& analyzers,
                                                                        ssh::SshSession& session, const std::string& path,
                                                                        AnalysisJob& job,
                                                                        std::chrono::steady_clock::duration time) {
  const auto run = [&](const std::string& script) -> std::expected<std::string, CommandError> {
    auto out = run_remote_script(session, script, job);
    if (!out) return std::unexpected(out.error());
    return std::move(out->out);
  };
  const auto selection = detection_selection(analyzers);
  const auto ancestors = ancestor_dirs(path);
  auto listed = run("cd " + core::shell_single_quote(path) +
                    " 2>/dev/null && for d in */; do [ -d \"$d\" ] && printf '%s\\n' \"${d%/}\"; done");
  if (!listed) return std::unexpected(listed.error());
  // For "/" this leaves an empty string, so that adding "/" and a name below gives "/name" and not
  // "//name".
  std::string_view trimmed = path;
  while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  std::vector<std::string> candidates = ancestors;
  const std::string names = base::utf8_lossy(*listed);
  for (size_t at = 0; at < names.size();) {
    size_t feed = names.find('\n', at);
    // A last line without a newline is taken up to the end of the text, and the next start then
    // lies past it, which ends the loop.
    if (feed == std::string::npos) feed = names.size();
    std::string_view line = std::string_view(names).substr(at, feed - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty()) candidates.push_back(std::string(trimmed) + "/" + std::string(line));
    at = feed + 1;
  }
  // The order of candidates matters below: those before ancestors.size() belong to the climb, the
  // rest are subfolders.
  auto output = run(core::analysis::build_remote_snapshot_script(candidates, selection));
  if (!output) return std::unexpected(output.error());
  core::analysis::ProjectSnapshot all;
  core::analysis::parse_snapshot_listing(*output, all.files);
  // The bound is the evaluation's: the server's time is its own commands'.
  const core::analysis::DetectBound bound(time, &job.cancelled);
  const auto generic = generic_ids(analyzers);
  std::vector<DetectedAnalyzer> hits;
  for (size_t i = 0; i < candidates.size(); ++i) {
    // Reached after the climb has gone through all its folders. A generic hit kept from it is the
    // answer, so subfolders are not considered. For "/srv/app" the climb has indexes 0 to 2 and
    // this test applies at 3.
    if (i == ancestors.size() && !hits.empty()) break;
    std::vector<DetectedAnalyzer> found;
    auto done = evaluate_candidate(analyzers, candidates[i], core::analysis::snapshot_rebase_under_root(all, candidates[i]),
                                   bound, found);
    if (!done) return std::unexpected(done.error());
    if (i >= ancestors.size())
      hits.insert(hits.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    else if (settle_climb(hits, std::move(found), generic))
      break;
  }
  return drop_shadowed_generic_hits(std::move(hits), generic);
}

// Takes a snapshot in two stages: a listing of names first, then scripts that read the contents
// the request asks for. A failing or cancelled script gives up the whole snapshot, so no partial
// one is returned as an error's substitute.
std::expected<core::analysis::ProjectSnapshot, CommandError> remote_snapshot(ssh::SshSession& session,
                                                                             const std::string& root,
                                                                             const core::analysis::ListingRequest& request,
                                                                             AnalysisJob& job) {
  const auto run = [&](const std::string& script) { return run_remote_script(session, script, job); };
  auto listing = run(core::analysis::build_remote_listing_script(root, request));
  if (!listing) return std::unexpected(listing.error());
  // Exit status 3 of the listing script means the folder is not there, which is reported apart
  // from a project without matching files.
  if (listing->status == 3u) return std::unexpected(CommandError("analysis.noFolder", "no folder " + root, root));
  core::analysis::ProjectSnapshot snapshot;
  const auto listed = core::analysis::parse_remote_listing(listing->out, snapshot.truncated);
  core::analysis::parse_link_records(listing->err, snapshot);
  // Each listed file starts without content. One that no read script gets to stays that way, so it
  // counts as existing but unread.
  for (const auto& path : listed) snapshot.files.emplace(path, std::nullopt);
  // Each script reads within what the ones before it left of the total.
  uint64_t left = core::analysis::kListingReadTotal;
  for (const auto& script : core::analysis::build_remote_read_scripts(root, request, listed)) {
    if (left == 0) break;
    auto read = run(core::analysis::with_read_budget(script, left));
    if (!read) return std::unexpected(read.error());
    // The output's full size is charged to the total. The minimum keeps the unsigned counter from
    // wrapping: with 100 left and 120 received it drops to 0, and the loop stops before the next
    // script.
    left -= std::min<uint64_t>(left, read->out.size());
    core::analysis::parse_snapshot_listing(read->out, snapshot.files);
    core::analysis::parse_link_records(read->err, snapshot);
  }
  return snapshot;
}

// Maps a failed evaluation to the command's error codes. Cancellation leaves the switch and
// becomes the same stop error as everywhere else.
CommandError run_failure_error(const core::analysis::RunFailure& failure) {
  using Kind = core::analysis::RunFailure::Kind;
  switch (failure.kind) {
    case Kind::TooLarge: return CommandError("analysis.tooLarge", failure.message, failure.detail);
    case Kind::TooLong: return CommandError("analysis.tooLong", failure.message, failure.detail);
    case Kind::Cancelled: break;
  }
  return stopped_error();
}

namespace {

// A workspace member's files from the workspace's root, named as the rules read them: the
// climb stops at the first folder above whose marker takes the project in.
std::expected<void, CommandError> add_workspace_files(const core::analysis::WorkspaceRule& rule, const AnalysisTarget& target,
                                                      AnalysisJob& run, core::analysis::ProjectSnapshot& snapshot) {
  // The prefix is reserved for files taken from the workspace. A project file whose own path
  // begins with it would otherwise be read by the rules as the workspace's.
  std::erase_if(snapshot.files, [](const auto& f) { return f.first.starts_with(core::analysis::kWorkspacePrefix); });
  core::analysis::ListingRequest request;
  request.exact = rule.read;
  request.exact.insert(request.exact.end(), rule.file.begin(), rule.file.end());
  std::sort(request.exact.begin(), request.exact.end());
  request.exact.erase(std::unique(request.exact.begin(), request.exact.end()), request.exact.end());
  // Contents are needed for all of them: the files in rule.read are handed to the rules, and the
  // markers in rule.file are judged by what they say.
  request.read = request.exact;
  const auto folders = ancestor_dirs(target.root);
  // Starts at 1 because entry 0 is the project itself. The climb is bounded both by the folders
  // there are and by kWorkspaceLevels.
  for (size_t up = 1; up < folders.size() && up <= core::analysis::kWorkspaceLevels; ++up) {
    // The local listing returns a snapshot and no error, so a cancel during it shows only here or
    // in the check run_analysis makes afterwards.
    if (run.cancelled.load()) return std::unexpected(stopped_error());
    core::analysis::ProjectSnapshot there;
    if (target.session) {
      auto remote = remote_snapshot(*target.session, folders[up], request, run);
      if (!remote) return std::unexpected(remote.error());
      there = std::move(*remote);
    } else {
      there = core::analysis::collect_local_listing(folders[up], request, &run.cancelled);
    }
    const std::string& base = folders[up];
    // The project's path relative to the folder being tried. With "/srv/ws/packages/a" and base
    // "/srv/ws" it cuts 8 characters and leaves "packages/a"; for the root only the one slash is
    // cut.
    const std::string member = folders[0].substr(base == "/" ? 1 : base.size() + 1);
    const bool holds = std::any_of(rule.file.begin(), rule.file.end(), [&](const std::string& file) {
      const auto marker = there.files.find(file);
      // A marker that is listed but was not read cannot show that it takes the project in, so it
      // does not count.
      return marker != there.files.end() && marker->second && core::analysis::workspace_holds(rule, file, *marker->second, member);
    });
    if (!holds) continue;
    snapshot.workspace_member = member;
    // Files the workspace lacks are left out, so the rules see them as absent.
    for (const auto& name : rule.read)
      if (auto f = there.files.find(name); f != there.files.end())
        snapshot.files.insert_or_assign(std::string(core::analysis::kWorkspacePrefix) + name, std::move(f->second));
    return {};
  }
  // No workspace above is a normal result: the project is analysed by itself and workspace_member
  // is left as it was.
  return {};
}

// Carries out one analysis from arguments to masked report. Everything that can be wrong with the
// rules is checked before the target is resolved and the job registered, so a broken package fails
// without stopping an earlier run or contacting the server.
Result run_analysis(CommandContext& c, Analysis& state, ssh::Ssh& ssh, const Config& config) {
  auto given = read_args(c.args, Opt<std::string>{"job"}, Opt<std::string>{"connection"}, Req<Path>{"root"},
                         Req<std::string>{"package"});
  if (!given) return std::unexpected(given.error());
  auto& [job, connection, root, package] = *given;

  auto rules = load_package_analyzer(config, package);
  if (!rules) return std::unexpected(rules.error());
  const auto request = core::analysis::snapshot_request(*rules);
  // Patterns are compiled here only to report a bad one as an error of the rules; the compiled
  // form is dropped.
  for (const auto& glob : request.globs)
    if (auto compiled = core::analysis::compile_glob_patterns({glob.pattern}); !compiled)
      return std::unexpected(CommandError::with_text("analysis.rules", compiled.error()));
  auto listing = core::analysis::listing_request(request);
  if (!listing) return std::unexpected(CommandError::with_text("analysis.rules", listing.error()));
  auto target = resolve_analysis_target(ssh, connection, root);
  if (!target) return std::unexpected(target.error());
  // Held until the function returns. Its destructor marks the job ended on each way out, including
  // the early error returns, and `run` refers to the job it owns.
  auto registration = register_analysis_job(state, job);
  AnalysisJob& run = *registration->job();
  core::analysis::ProjectSnapshot snapshot;
  if (target->session) {
    auto remote = remote_snapshot(*target->session, target->root, *listing, run);
    if (!remote) return std::unexpected(remote.error());
    snapshot = std::move(*remote);
  } else {
    snapshot = core::analysis::collect_local_listing(target->root, *listing, &run.cancelled);
  }
  if (rules->workspace)
    if (auto added = add_workspace_files(*rules->workspace, *target, run, snapshot); !added)
      return std::unexpected(added.error());
  // A cancelled local listing may be incomplete and cannot say so itself, so it must not reach the
  // rules.
  if (run.cancelled.load()) return std::unexpected(stopped_error());
  // A report without a file the rules name would read as if it were not there. ".env" is
  // asked for by every run, whether a rule names it or not: one kept elsewhere is not read.
  const std::string* first_out = nullptr;  // in path order, as both kinds of listing agree on
  for (const auto& path : snapshot.outside)
    if (path != ".env" && (!first_out || path < *first_out)) first_out = &path;
  if (first_out)
    return std::unexpected(
        CommandError::with_text("analysis.rules", "pattern outside the project through a link: " + *first_out));
  core::analysis::RunLimits limits;
  // The evaluation watches the same flag as the listing, so a cancel also reaches rules that are
  // already being evaluated.
  limits.cancelled = &run.cancelled;
  auto report = core::analysis::run_rules(*rules, snapshot, limits);
  if (!report) return std::unexpected(run_failure_error(report.error()));
  // A secret of ".env" is masked wherever the project's files repeat it, an address's too.
  const auto env = snapshot.files.find(".env");
  // Without a ".env" that was read there are no values to mask, and the report goes out with an
  // empty list.
  const auto secrets = env != snapshot.files.end() && env->second ? core::analysis::env_secret_values(*env->second)
                                                                  : std::vector<std::string>{};
  return JsonText{masked_json_text(std::move(*report), secrets)};
}

// A run's output for a page that follows it: whole lines, masked as the answer is, so that a
// secret is never cut in two by a read; a line longer than the bound goes as it is.
class OutputLines {
 public:
  OutputLines(framework::Channel channel, std::vector<std::string> secrets)
      : channel_(std::move(channel)), secrets_(std::move(secrets)) {}
  // The returned function refers to this object, so the object must outlive each call to it. Text
  // after the last newline is held back: "ab\ncd" sends "ab\n" and keeps "cd", and a following
  // "e\n" sends "cde\n".
  OutputSink sink() {
    return [this](bool err, std::string_view bytes) {
      std::lock_guard lock(mutex_);
      // Each stream has its own remainder, so half a line of output is not joined to an error
      // message that arrives in between.
      std::string& held = held_[err ? 1 : 0];
      held.append(bytes);
      const size_t feed = held.rfind('\n');
      if (feed != std::string::npos) {
        send(err, held.substr(0, feed + 1));
        held.erase(0, feed + 1);
      } else if (held.size() >= kLongLine) {
        send(err, held);
        held.clear();
      }
    };
  }
  // Sends what is left of both streams, then ends the channel. It has to come after the last call
  // of the sink, since nothing may be sent once the channel has ended.
  void finish() {
    std::lock_guard lock(mutex_);
    for (int i = 0; i < 2; ++i)
      if (!held_[i].empty()) send(i == 1, held_[i]);
    channel_.end();
  }

 private:
  static constexpr size_t kLongLine = 65536;
  void send(bool err, const std::string& bytes) {
    // Bytes become valid UTF-8 before masking, because JSON text requires it and the secrets are
    // compared as text.
    channel_.send(nlohmann::json{{"stream", err ? "err" : "out"},
                                 {"text", core::analysis::mask_secret_text(base::utf8_lossy(bytes), secrets_)}});
  }
  framework::Channel channel_;
  std::vector<std::string> secrets_;
  std::mutex mutex_;
  std::string held_[2];
};

// Runs a PHP command in the project and answers with its output, optionally streaming it line by
// line as well. Secrets are read before the command starts, so the first line streamed is already
// masked.
Result exec(CommandContext& c, Analysis& state, ssh::Ssh& ssh) {
  auto given = read_args(c.args, Opt<std::string>{"job"}, Opt<std::string>{"connection"}, Req<Path>{"root"},
                         Req<RunSpec>{"spec"}, Req<std::vector<std::string>>{"args"});
  if (!given) return std::unexpected(given.error());
  auto& [job, connection, root, spec, args] = *given;
  auto target = resolve_analysis_target(ssh, connection, root);
  if (!target) return std::unexpected(target.error());
  auto registration = register_analysis_job(state, job);
  // What the console prints may repeat a secret of ".env".
  const auto secrets = project_secrets(*target, *registration->job());
  if (!secrets) return std::unexpected(secrets.error());
  std::unique_ptr<OutputLines> lines;
  // Streaming is optional: with "output" missing or null no channel is opened, and the command
  // gets an empty sink.
  if (const auto& p = c.args.payload(); p.is_object() && p.contains("output") && !p["output"].is_null()) {
    auto channel = c.args.channel("output");
    if (!channel) return std::unexpected(channel.error());
    lines = std::make_unique<OutputLines>(std::move(*channel), *secrets);
  }
  auto out = run_php_command(*target, spec, args, *registration->job(), lines ? lines->sink() : OutputSink{});
  // Comes before the error check so that a page following the output sees the channel end after a
  // failed or stopped command too.
  if (lines) lines->finish();
  // The error text may quote what the command printed, so it is masked like the output.
  if (!out) return std::unexpected(masked_error(out.error(), *secrets));
  auto answer = run_output_json(*out);
  core::analysis::mask_secret_json(answer, *secrets);
  return answer;
}

Result php(CommandContext& c, Analysis& state, ssh::Ssh& ssh, const Config& config) {
  auto given = read_args(c.args, Opt<std::string>{"connection"}, Req<Path>{"root"}, Opt<bool>{"refresh"});
  if (!given) return std::unexpected(given.error());
  auto& [connection, root, refresh] = *given;
  auto target = resolve_analysis_target(ssh, connection, root);
  if (!target) return std::unexpected(target.error());
  const LocalPhpSearch usual_places;
  // A search given by the configuration replaces the usual places, and a missing "refresh" counts
  // as false.
  auto out = discover_php(state, *target, refresh.value_or(false), config.php_search ? *config.php_search : usual_places);
  if (!out) return std::unexpected(out.error());
  return std::move(*out);
}

Json hits_json(const std::vector<DetectedAnalyzer>& hits) {
  Json out = Json::array();
  for (const auto& hit : hits) out.push_back(Json{{"root", hit.root}, {"package", hit.package}});
  return out;
}

// Tries the listed packages on a path and answers with the folders and analyzers that matched. The
// order of "packages" carries through to the hits within one folder.
Result detect(CommandContext& c, Analysis& state, ssh::Ssh& ssh, const Config& config) {
  auto connection = c.args.optional<std::string>("connection");
  if (!connection) return std::unexpected(connection.error());
  auto path = c.args.required<Path>("path");
  if (!path) return std::unexpected(path.error());
  auto ids = c.args.required<std::vector<std::string>>("packages");
  if (!ids) return std::unexpected(ids.error());
  auto job = c.args.optional<std::string>("job");
  if (!job) return std::unexpected(job.error());

  std::vector<LoadedAnalyzer> analyzers;
  for (const auto& id : *ids) {
    auto rules = load_package_analyzer(config, id);
    // A package that does not load is passed over, so one broken or removed package does not keep
    // the others from being tried.
    if (rules) analyzers.push_back({id, std::move(*rules)});
  }
  // With no usable analyzer the answer is an empty list, given before the connection is even
  // looked up.
  if (analyzers.empty()) return Json::array();
  auto target = resolve_analysis_target(ssh, *connection, *path);
  if (!target) return std::unexpected(target.error());
  auto registration = register_analysis_job(state, *job);
  auto hits = target->session ? detect_remote(analyzers, *target->session, target->root, *registration->job())
                              : detect_local(analyzers, target->root, *registration->job());
  if (!hits) return std::unexpected(hits.error());
  return hits_json(*hits);
}

}  // namespace

// The handlers keep references to state and ssh, so both must outlive the returned commands, while
// the configuration is shared and kept alive by them. The cancel command is synchronous and stays
// off the blocking pool, so it does not need a free worker there while runs occupy them.
std::vector<Command> commands(Analysis& state, ssh::Ssh& ssh, std::shared_ptr<Config> config) {
  return {
      {"analysis_cancel", CommandKind::Sync,
       [&state](CommandContext& c) -> Result {
         auto job = c.args.required<std::string>("job");
         if (!job) return std::unexpected(job.error());
         cancel_analysis_job(state, *job);
         return null_result();
       }},
      {"analysis_run", CommandKind::Async,
       [&state, &ssh, config](CommandContext& c) { return run_analysis(c, state, ssh, *config); }, WorkPool::Blocking},
      {"analysis_exec", CommandKind::Async, [&state, &ssh](CommandContext& c) { return exec(c, state, ssh); },
       WorkPool::Blocking},
      {"analysis_php", CommandKind::Async,
       [&state, &ssh, config](CommandContext& c) { return php(c, state, ssh, *config); }, WorkPool::Blocking},
      {"analysis_bridge", CommandKind::Async,
       [&state, &ssh, config](CommandContext& c) { return run_bridge(c, state, ssh, *config); }, WorkPool::Blocking},
      {"analysis_detect", CommandKind::Async,
       [&state, &ssh, config](CommandContext& c) { return detect(c, state, ssh, *config); }, WorkPool::Blocking},
  };
}

}  // namespace app::analysis

// The analysis commands' shared state and what every one of them starts with: the runs that
// can be stopped by their job id, the folder a command works on (this machine or a live SSH
// session), and an installed package's manifest and analyzer rules, read afresh each time.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/lib/dispatcher.h"
#include "core/analysis/php.h"
#include "core/analysis/rules.h"
#include "core/analysis/run.h"
#include "core/analysis/snapshot.h"

namespace app::ssh {
class Ssh;
struct SshSession;
}  // namespace app::ssh

namespace core::ssh {
class ExecCancel;
struct ExecOutput;
}  // namespace core::ssh

namespace app::analysis {

// One run that a cancel can reach; the runner holds its own reference.
struct AnalysisJob {
  std::mutex mutex;
  std::condition_variable wake;
  std::atomic<bool> cancelled{false};
  // The stop of the command the run has on a server now, if any (under `mutex`).
  std::shared_ptr<core::ssh::ExecCancel> remote;
  // The run has ended and let its threads go (under `mutex`).
  bool ended = false;

  void cancel();
  void end();
  // Waits until the run has ended.
  void wait_ended();
  // Waits until cancelled or `until`; true when cancelled.
  bool wait_cancelled_until(std::chrono::steady_clock::time_point until);
};

using core::analysis::PhpBinary;

struct Analysis {
  // The local PHP list, kept between calls until a refresh.
  std::mutex php_mutex;
  std::optional<std::vector<PhpBinary>> php_binaries;

  std::mutex jobs_mutex;
  std::unordered_map<std::string, std::shared_ptr<AnalysisJob>> jobs;
};

// Holds the id in the job table for the length of a run; leaving takes it out.
class JobRegistration {
 public:
  JobRegistration(Analysis& state, std::string id);
  ~JobRegistration();
  JobRegistration(const JobRegistration&) = delete;
  JobRegistration& operator=(const JobRegistration&) = delete;

  const std::shared_ptr<AnalysisJob>& job() const { return job_; }

 private:
  Analysis& state_;
  std::string id_;
  std::shared_ptr<AnalysisJob> job_;
};

// A run without an id (or with "") is not entered; a second run of one id replaces the first:
// it stops the first and waits for its end, so that two runs of one id never share the cores.
std::unique_ptr<JobRegistration> register_analysis_job(Analysis& state, const std::optional<std::string>& id);
// Stops the run of `id`, if there is one now.
void cancel_analysis_job(Analysis& state, const std::string& id);

struct AnalysisTarget {
  std::shared_ptr<ssh::SshSession> session;  // none: this machine
  std::string root;
};

// A null or empty connection is this machine; else its live session or "ssh.offline".
std::expected<AnalysisTarget, CommandError> resolve_analysis_target(ssh::Ssh& ssh,
                                                                    const std::optional<std::string>& connection,
                                                                    std::string root);

// A script on the server that a cancel of `job` stops while it runs ("analysis.stopped").
std::expected<core::ssh::ExecOutput, CommandError> run_remote_script(ssh::SshSession& session, const std::string& script,
                                                                     AnalysisJob& job);

struct LocalPhpSearch;

struct Config {
  // The packages folder; unset: "Packages" in the data folder.
  std::function<std::expected<std::filesystem::path, CommandError>()> packages_dir;
  // Where this machine's PHP programs are looked for; unset: the usual places.
  std::shared_ptr<const LocalPhpSearch> php_search;
  // The temporary folder for the bridge's scripts; unset: TMPDIR, else /tmp.
  std::optional<std::string> temp_dir;
};

struct PackageJson {
  nlohmann::json value;
  std::filesystem::path dir;
};

// "package.json" of an installed package, parsed; "analysis.package" with the reader's
// positioned text when it is not JSON.
std::expected<PackageJson, CommandError> load_installed_package_json(const Config& config, std::string_view id);
// The analyzer file that "package.json" names under "analyzer", read as rules.
std::expected<core::analysis::Rules, CommandError> load_package_analyzer(const Config& config, std::string_view id);

// The path without trailing separators, then up to six of its parents, nearest first.
std::vector<std::string> ancestor_dirs(std::string_view path);

struct DetectedAnalyzer {
  std::string root;
  std::string package;
  bool operator==(const DetectedAnalyzer&) const = default;
};

// Generic analyzers' hits at a root where a specific one matched are dropped; order kept.
std::vector<DetectedAnalyzer> drop_shadowed_generic_hits(std::vector<DetectedAnalyzer> hits,
                                                         const std::vector<std::string>& generic);

struct LoadedAnalyzer {
  std::string package;
  core::analysis::Rules rules;
};
// The detection of one folder on this machine (loading the analyzers is the caller's), within
// one bound of its own (its time, and a cancel of `job`): running out of it is
// "analysis.detectTooLong" with the limit, a cancel "analysis.stopped".
std::expected<std::vector<DetectedAnalyzer>, CommandError> detect_local(
    const std::vector<LoadedAnalyzer>& analyzers, const std::string& path, AnalysisJob& job,
    std::chrono::steady_clock::duration time = core::analysis::kDetectTimeLimit);
// The same on a server: one listing of the subfolders, then one script for every candidate;
// a cancel stops the script that runs.
std::expected<std::vector<DetectedAnalyzer>, CommandError> detect_remote(
    const std::vector<LoadedAnalyzer>& analyzers, ssh::SshSession& session, const std::string& path, AnalysisJob& job,
    std::chrono::steady_clock::duration time = core::analysis::kDetectTimeLimit);

// The files an analysis run reads from a server: one listing, then batched reads within the
// listing's read total; a cancel of `job` stops the command that runs ("analysis.stopped").
std::expected<core::analysis::ProjectSnapshot, CommandError> remote_snapshot(ssh::SshSession& session,
                                                                             const std::string& root,
                                                                             const core::analysis::ListingRequest& request,
                                                                             AnalysisJob& job);

// The command error of a run of the rules that stopped before its end.
CommandError run_failure_error(const core::analysis::RunFailure& failure);

std::vector<Command> commands(Analysis& state, ssh::Ssh& ssh, std::shared_ptr<Config> config);

}  // namespace app::analysis

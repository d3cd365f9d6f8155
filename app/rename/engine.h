// The rename engine: which side the file lies on, the query the search reads, and the two
// runs (local disk, SSH server) that own a rename source each.
#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/analysis/analysis.h"
#include "app/lib/error_json.h"
#include "app/rename/request.h"
#include "core/php/rename.h"
#include "core/rename/detect.h"
#include "core/rename/source.h"

namespace app::ssh {
class Ssh;
struct SshSession;
}  // namespace app::ssh

namespace app::rename {

// A server address "ssh://{id}{path}" split; none for a local path.
struct ServerPath {
  std::string connection;
  std::string path;
};
std::optional<ServerPath> split_server_path(std::string_view address);

// The server path of a root on that connection, or none.
std::optional<std::string> remote_root_path(std::string_view root, std::string_view connection);

// The found outcome's paths (and the file rename's from and dir) as addresses on the connection.
void prefix_remote_paths(core::php::RenameOutcome& outcome, std::string_view connection);

// The parent of a path as text: "" for a separator first, the path itself without one.
std::string parent_folder(std::string_view path);

// Folder names the remote word search skips: the four of every search, then the excludes that
// are single names.
std::vector<std::string> remote_prune_names(const std::vector<std::string>& folder_excludes);
std::vector<std::string> remote_excluded_names(const std::vector<std::string>& file_excludes);

core::php::PhpRenameQuery build_php_rename_query(const core::project::ProjectFilters& filters, std::string path,
                                                  std::vector<std::string> roots,
                                                  std::vector<std::pair<std::string, std::string>> open,
                                                  std::optional<std::string> choice, uint32_t line, uint32_t col);

// Runs one command line through "sh -c" on the session: its standard output, or the error text.
std::expected<std::string, std::string> run_remote_command(const ssh::SshSession& session, const std::string& command);

// A rename source that answers nothing more once `stopped` is set, so a search ends soon.
class StoppableSource final : public core::rename::RenameSource {
 public:
  StoppableSource(core::rename::RenameSource& inner, const std::atomic<bool>& stopped) : inner_(inner), stopped_(stopped) {}
  std::string normalize_path(std::string_view path) const override { return inner_.normalize_path(path); }
  std::span<const std::string> roots() const override { return inner_.roots(); }
  void set_roots(std::vector<std::string> roots) override { inner_.set_roots(std::move(roots)); }
  std::vector<std::string> files_containing(const std::vector<std::string>& words) override;
  std::optional<std::string> read_text(const std::string& path) override;
  bool reads_concurrently() const override { return inner_.reads_concurrently(); }
  bool stopped() const override { return stopped_.load(); }
  void expect_many_searches() override { inner_.expect_many_searches(); }
  std::optional<std::string> find_upwards(const std::string& start, std::string_view name) override;
  std::string join_path(std::string_view base, std::string_view relative) const override {
    return inner_.join_path(base, relative);
  }
  std::optional<std::string> parent_path(std::string_view path) const override { return inner_.parent_path(path); }
  std::optional<std::string> first_error() const override { return inner_.first_error(); }

 private:
  core::rename::RenameSource& inner_;
  const std::atomic<bool>& stopped_;
};

// With profiles, the framework folders are detected from the file's folder upwards first,
// within one bound that `stopped` ends too (out of it, core::rename::DetectionStopped is thrown).
// A search stopped through `job` answers "nothing" early; the caller tells it by the flag.
core::php::RenameOutcome local_rename_run(std::vector<core::rename::LoadedProfile> profiles,
                                          core::php::PhpRenameQuery query, core::rename::DetectionFiles detection,
                                          const std::atomic<bool>& stopped, core::php::SpentModels* spent = nullptr);
// The framework folders of a server file from one snapshot command over the file's folder and
// its ancestors; none is run without profiles. The detections run within one bound, which
// `stopped` ends too; out of it, core::rename::DetectionStopped is thrown.
std::expected<core::rename::ConventionsByFolder, CommandError> detect_remote_framework_folders(
    const ssh::SshSession& session, const std::vector<core::rename::LoadedProfile>& profiles,
    const core::rename::DetectionFiles& detection, const std::string& server_path,
    const std::atomic<bool>* stopped = nullptr);
std::pair<core::php::RenameOutcome, std::optional<std::string>> remote_rename_run(
    std::shared_ptr<ssh::SshSession> session, core::php::PhpRenameQuery query, std::vector<std::string> folder_excludes,
    std::vector<std::string> file_excludes, analysis::AnalysisJob& job, core::php::SpentModels* spent = nullptr);

// `job` is the run's entry of the analysis job table: a cancel of it ends the search with
// "analysis.stopped". `spent`, when given, receives the search's models to free later.
std::expected<core::php::RenameOutcome, CommandError> find_rename(const analysis::Config& config, ssh::Ssh& ssh,
                                                                  const RenameRequest& request, analysis::AnalysisJob& job,
                                                                  core::php::SpentModels* spent = nullptr);

}  // namespace app::rename

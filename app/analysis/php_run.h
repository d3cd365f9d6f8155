// The one runner of PHP for the analysis commands: a local child in a process group of its
// own with both outputs captured, or one command over the SSH session; bounded by a
// time-out and stopped by the run's job.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/analysis/analysis.h"
#include "app/lib/args.h"

namespace app::analysis {

struct RunSpec {
  std::string php;
  std::optional<uint64_t> timeout_secs;
  std::optional<std::string> run_as;
  std::optional<std::string> connected;
};

struct RunOutput {
  std::optional<int> status;
  std::string out;
  std::string err;
  uint64_t ms = 0;
  bool stopped = false;
  // Stopped because the run's time-out passed, not by its job.
  bool timed_out = false;
  // Standard output went past kCaptureLimit: what is kept is its start only.
  bool cut = false;
  std::string command;
};

inline constexpr size_t kCaptureLimit = 16u << 20;

// 5..3600 s, 180 s when not given.
std::chrono::seconds run_timeout(const RunSpec& spec);
// The shell line that runs PHP in `root` on a server, through "sudo -n -u" or (logged in as
// root) "su" when another user is asked for.
std::string build_php_bridge_command(const std::string& root, const std::string& program,
                                     const std::vector<std::string>& args, const std::optional<std::string>& run_as,
                                     const std::string& connected);

// Output as it comes, from the reading threads: error output or not, and the bytes.
using OutputSink = std::function<void(bool err, std::string_view bytes)>;
// The run also hands its output to `sink` while it runs, on this machine or a server.
std::expected<RunOutput, CommandError> run_php_command(const AnalysisTarget& target, const RunSpec& spec,
                                                       const std::vector<std::string>& args, AnalysisJob& job,
                                                       const OutputSink& sink = {});

nlohmann::ordered_json run_output_json(const RunOutput& out);

}  // namespace app::analysis

namespace app {
template <>
struct ArgReader<analysis::RunSpec> {
  static std::expected<analysis::RunSpec, std::string> read(const nlohmann::json& v);
};
}  // namespace app

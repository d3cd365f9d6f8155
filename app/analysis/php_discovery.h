// Which PHP programs can run a project: on this machine a search of the usual install places
// with every candidate asked for its version at once (kept until a refresh), on a server one
// script that searches, asks and gathers the hosting's hints; then the recommended one.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/analysis/analysis.h"
#include "core/analysis/php.h"

namespace app::analysis {

// Where this machine's PHP programs are looked for.
struct LocalPhpSearch {
  std::optional<std::string> path = core::analysis::path_env();
  // Folders whose "php", "php8", "php8.2" ... entries are candidates.
  std::vector<std::string> folders{"/usr/bin", "/usr/local/bin", "/opt/homebrew/bin"};
  // Per-version installs: each entry of the base that names PHP, joined with the suffix.
  struct Versioned {
    std::string base, suffix;
    bool every_entry = false;  // entries are version folders such as 8.2
  };
  std::vector<Versioned> versioned{{"/opt/homebrew/opt", "bin/php"},
                                   {"/usr/local/opt", "bin/php"},
                                   {"/opt/remi", "root/usr/bin/php"},
                                   {"/opt/cpanel", "root/usr/bin/php"},
                                   {"/opt/plesk/php", "bin/php", true}};
  std::optional<std::string> home = home_env();
  // How long the collection waits for each next answer.
  std::chrono::milliseconds wait{8000};

  static std::optional<std::string> home_env();
};

// Every candidate that answered a version, one per program (its first candidate), the one a
// bare "php" starts marked. Probes still running when the wait ends are killed with their
// groups. Fails with the system's text when a probe thread cannot be started.
std::expected<std::vector<core::analysis::PhpBinary>, std::string> discover_local_php_binaries(
    const LocalPhpSearch& search);

// The command's answer for one folder.
std::expected<nlohmann::ordered_json, CommandError> discover_php(Analysis& state, const AnalysisTarget& target,
                                                                 bool refresh, const LocalPhpSearch& search);

}  // namespace app::analysis

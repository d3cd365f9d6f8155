// What a project and its server say about the PHP it wants: version texts, the versions
// named in paths and handler names, and the requirements composer wrote; the PHP programs
// found on a machine, and the choice of the one that serves a project.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core::analysis {

struct PhpHints {
  std::optional<std::string> php_version_file;
  std::vector<std::string> pools;
  std::vector<std::string> fcgid;
  std::optional<std::string> handler;
  std::optional<std::string> constraint;
  std::optional<std::string> minimum;
};

// Major, minor and patch; a missing or unreadable minor or patch is 0. None when the major
// part is not a number.
std::optional<std::array<uint32_t, 3>> parse_php_version(std::string_view text);
// "8.2" from a path or handler name ("php8.2-fpm", "/opt/php/8.2/bin", "ea-php82").
std::optional<std::string> php_version_from_text(std::string_view text);
// constraint, minimum and phpVersionFile from "composer.json",
// "vendor/composer/platform_check.php" and ".php-version".
PhpHints read_php_requirements(const std::map<std::string, std::string, std::less<>>& files);

using VersionTriple = std::array<uint32_t, 3>;

struct PhpBinary {
  std::string path;
  std::string version;
  bool is_default = false;
  bool operator==(const PhpBinary&) const = default;
};

struct PhpChoice {
  std::optional<std::string> path;  // none only without binaries
  std::string reason;
  bool operator==(const PhpChoice&) const = default;
};

// The one text all of them are, if there is exactly one distinct text.
std::optional<std::string> single_value(std::vector<std::string> texts);
// Composer's constraint language as far as a PHP version needs it.
bool constraint_satisfied(const VersionTriple& version, std::string_view constraint);
// Hosting first (pinned file, pools, fcgid, handler), then the constraint, then the default
// or the newest program; `minimum` is a floor for all of them.
PhpChoice resolve_php_version_sources(const std::vector<PhpBinary>& binaries, const PhpHints& hints);
// The code after any byte-order marks, leading white space and one "<?php".
std::string_view skip_bom_and_php_open_tag(std::string_view text);

// PATH as folders, empty entries kept; none when unset.
std::vector<std::string> split_path_env(const std::optional<std::string>& path);
std::optional<std::string> path_env();
// The first "php" along the folders that is a regular file (links followed), as built.
std::optional<std::string> find_php_on_path(const std::vector<std::string>& dirs);
// The folder's entries as full paths in byte order; nothing when it cannot be listed.
std::vector<std::string> list_dir_sorted(const std::string& folder);

// What the remote discovery script printed, read.
struct PhpDiscoveryOutput {
  std::vector<PhpBinary> binaries;
  PhpHints hints;
  std::optional<std::string> user;
  std::optional<std::string> owner;
};
// The script run by "sh" on the server, entering `root` first (status 3 when it cannot).
std::string build_php_discovery_script(std::string_view root);
PhpDiscoveryOutput parse_php_discovery_output(std::string_view output);

}  // namespace core::analysis

// What a project and its server say about the PHP it wants: version texts, the versions
// named in paths and handler names, and the requirements composer wrote.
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

}  // namespace core::analysis

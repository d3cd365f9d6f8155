// The program's own configuration and data folders, both named "kiv-code".
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/lib/error_json.h"

namespace app {

inline constexpr std::string_view kProductFolder = "kiv-code";

struct AppDirs {
  std::string config;
  std::string data;
};

// The framework's text when no folder can be found.
inline constexpr std::string_view kUnknownPath = "unknown path";

using EnvLookup = std::function<std::optional<std::string>(const char*)>;
EnvLookup process_env();

// "XDG_CONFIG_HOME"/"XDG_DATA_HOME" when set, non-empty and absolute, else ".config" and
// ".local/share" in the home folder; each joined with "kiv-code". Creates nothing.
std::expected<AppDirs, std::string> resolve_app_dirs(const EnvLookup& env = process_env());
std::expected<AppDirs, CommandError> resolve_app_dirs_io(const EnvLookup& env = process_env());

// The user's data folder itself: "XDG_DATA_HOME" when set, non-empty and absolute, else
// ".local/share" in the home folder; "io" "unknown path" when neither is known.
std::expected<std::string, CommandError> data_home(const EnvLookup& env = process_env());

// The installed add-on packages: "Packages" in the data folder. Creates nothing.
std::expected<std::filesystem::path, CommandError> packages_dir(const EnvLookup& env = process_env());

// The user's home folder ("HOME"; the process lookup falls back to the password database).
std::optional<std::string> home_folder(const EnvLookup& env = process_env());

}  // namespace app

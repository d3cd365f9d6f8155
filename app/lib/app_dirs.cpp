#include "app/lib/app_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace app {

EnvLookup process_env() {
  return [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (v) return std::string(v);
    // Without HOME or SHELL the password database still knows the home folder and the login
    // shell (terminals would otherwise start the first shell /etc/shells lists, often sh).
    const std::string_view wanted(name);
    if (wanted != "HOME" && wanted != "SHELL") return std::nullopt;
    const passwd* pw = ::getpwuid(::getuid());
    if (!pw) return std::nullopt;
    const char* field = wanted == "HOME" ? pw->pw_dir : pw->pw_shell;
    if (field && *field) return std::string(field);
    return std::nullopt;
  };
}

std::optional<std::string> home_folder(const EnvLookup& env) {
  if (auto home = env("HOME"); home && !home->empty()) return home;
  return std::nullopt;
}

namespace {

std::optional<std::string> base(const EnvLookup& env, const char* variable, const char* fallback) {
  if (auto v = env(variable); v && !v->empty() && v->front() == '/') return v;
  auto home = home_folder(env);
  if (!home) return std::nullopt;
  return *home + "/" + fallback;
}

}  // namespace

std::expected<AppDirs, std::string> resolve_app_dirs(const EnvLookup& env) {
  auto config = base(env, "XDG_CONFIG_HOME", ".config");
  if (!config) return std::unexpected(std::string(kUnknownPath));
  auto data = base(env, "XDG_DATA_HOME", ".local/share");
  if (!data) return std::unexpected(std::string(kUnknownPath));
  return AppDirs{*config + "/" + std::string(kProductFolder), *data + "/" + std::string(kProductFolder)};
}

std::expected<AppDirs, CommandError> resolve_app_dirs_io(const EnvLookup& env) {
  auto dirs = resolve_app_dirs(env);
  if (!dirs) return std::unexpected(CommandError("io", dirs.error()));
  return *dirs;
}

std::expected<std::string, CommandError> data_home(const EnvLookup& env) {
  auto data = base(env, "XDG_DATA_HOME", ".local/share");
  if (!data) return std::unexpected(CommandError("io", std::string(kUnknownPath)));
  return *data;
}

std::expected<std::filesystem::path, CommandError> packages_dir(const EnvLookup& env) {
  auto dirs = resolve_app_dirs_io(env);
  if (!dirs) return std::unexpected(dirs.error());
  return std::filesystem::path(dirs->data) / "Packages";
}

}  // namespace app

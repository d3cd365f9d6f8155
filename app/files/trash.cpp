/*
 * Turns paths into absolute entries with a resolved folder, then hands them one by one to the
 * framework's trash call. Resolving and moving are separate loops, so a path that cannot be
 * resolved ends the call while nothing has moved yet.
 */
#include "app/files/trash.h"

#include <stdlib.h>

#include <memory>

#include "base/paths.h"
#include "core/files/paths.h"
#include "framework/trash.h"

namespace app::files {

namespace {

CommandError trash_error(const std::string& what) {
  return CommandError::with_text("fs.trash", "An error occurred during a trash operation: " + what);
}

// A variable that exists but is empty counts as unset.
bool set(const EnvLookup& env, const char* name) {
  auto value = env(name);
  return value && !value->empty();
}

}  // namespace

std::expected<std::string, std::string> trash_path(const std::string& path) {
  auto absolute = base::make_absolute(path);
  if (!absolute) return std::unexpected(absolute.error().display());
  const std::string& abs = absolute->native();
  auto name = base::file_name(abs);
  auto folder = base::parent(abs);
  if (!name || !folder) return std::unexpected(abs + ": the path names no entry that can go to the trash");
  // realpath allocates the buffer with malloc, so free has to release it. Resolving only the
  // folder means it must exist, while the entry itself is not looked up here.
  std::unique_ptr<char, decltype(&::free)> real(::realpath(folder->c_str(), nullptr), &::free);
  if (!real) return std::unexpected(*folder + ": " + core::os_error_text(errno));
  return base::join(real.get(), *name);
}

std::expected<void, CommandError> trash(const std::vector<std::string>& paths, const EnvLookup& env) {
  // Either variable is enough. The check comes first, so without both even an empty list fails.
  if (!set(env, "XDG_DATA_HOME") && !set(env, "HOME")) return std::unexpected(trash_error("no home folder"));
  std::vector<std::string> absolute;
  absolute.reserve(paths.size());
  for (const auto& path : paths) {
    auto abs = trash_path(path);
    if (!abs) return std::unexpected(trash_error(abs.error()));
    absolute.push_back(std::move(*abs));
  }
  for (const auto& path : absolute) {
    if (auto moved = framework::move_to_trash(path); !moved) return std::unexpected(trash_error(moved.error()));
  }
  return {};
}

}  // namespace app::files

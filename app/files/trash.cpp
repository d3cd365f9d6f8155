#include "app/files/trash.h"

#include <gio/gio.h>
#include <stdlib.h>

#include <memory>

#include "core/files/paths.h"
#include "core/path_util.h"

namespace app::files {

namespace {

CommandError trash_error(const std::string& what) {
  return CommandError::with_text("fs.trash", "An error occurred during a trash operation: " + what);
}

bool set(const EnvLookup& env, const char* name) {
  auto value = env(name);
  return value && !value->empty();
}

}  // namespace

std::expected<std::string, std::string> trash_path(const std::string& path) {
  auto absolute = core::make_absolute(path);
  if (!absolute) return std::unexpected(absolute.error().message);
  const std::string& abs = absolute->native();
  auto name = core::files::file_name(abs);
  auto folder = core::files::parent(abs);
  if (!name || !folder) return std::unexpected(abs + ": the path names no entry that can go to the trash");
  std::unique_ptr<char, decltype(&::free)> real(::realpath(folder->c_str(), nullptr), &::free);
  if (!real) return std::unexpected(*folder + ": " + core::os_error_text(errno));
  return core::files::join(real.get(), *name);
}

std::expected<void, CommandError> trash(const std::vector<std::string>& paths, const EnvLookup& env) {
  if (!set(env, "XDG_DATA_HOME") && !set(env, "HOME")) return std::unexpected(trash_error("no home folder"));
  std::vector<std::string> absolute;
  absolute.reserve(paths.size());
  for (const auto& path : paths) {
    auto abs = trash_path(path);
    if (!abs) return std::unexpected(trash_error(abs.error()));
    absolute.push_back(std::move(*abs));
  }
  for (const auto& path : absolute) {
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    gboolean ok = g_file_trash(file, nullptr, &error);
    g_object_unref(file);
    if (!ok) {
      std::string text = error ? error->message : path;
      if (error) g_error_free(error);
      return std::unexpected(trash_error(text));
    }
  }
  return {};
}

}  // namespace app::files

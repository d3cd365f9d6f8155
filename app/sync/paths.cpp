/*
 * Works out where this computer keeps its sync state, device id and replaced files, all from the
 * data folder that the environment gives, and hands the reading and writing to the core sync code.
 * Each call resolves the folders afresh, and nothing is cached here.
 */
#include "app/sync/paths.h"

#include <chrono>
#include <ctime>

#include "app/version.h"
#include "core/sync/state_file.h"
#include "core/sync/vault_files.h"

namespace app::sync {

std::expected<std::filesystem::path, CommandError> sync_state_path(const EnvLookup& env) {
  auto dirs = resolve_app_dirs_io(env);
  if (!dirs) return std::unexpected(dirs.error());
  return std::filesystem::path(dirs->data) / "sync" / "state.json";
}

// A data folder that cannot be resolved gives the same empty state as a first run, so the caller
// sees no error.
core::sync::State load_sync_state(const EnvLookup& env) {
  auto path = sync_state_path(env);
  return path ? core::sync::load_sync_state(*path) : core::sync::State{};
}

std::expected<void, CommandError> save_sync_state(const EnvLookup& env, const std::optional<core::sync::State>& state) {
  auto path = sync_state_path(env);
  if (!path) return std::unexpected(path.error());
  return core::sync::save_sync_state(*path, state);
}

std::expected<std::string, CommandError> load_or_create_device_id(const EnvLookup& env) {
  auto dirs = resolve_app_dirs_io(env);
  if (!dirs) return std::unexpected(dirs.error());
  return core::sync::load_or_create_device_id(dirs->data);
}

std::expected<std::filesystem::path, CommandError> sync_copies_path(const EnvLookup& env) {
  auto dirs = resolve_app_dirs_io(env);
  if (!dirs) return std::unexpected(dirs.error());
  return std::filesystem::path(dirs->data) / "sync" / "copies";
}

std::expected<std::filesystem::path, CommandError> new_copies_folder(const EnvLookup& env) {
  auto root = sync_copies_path(env);
  if (!root) return std::unexpected(root.error());
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char name[32];
  // Gives a name like "2024-03-05 14.07.09": 19 characters and the terminator, which fit the
  // buffer.
  std::strftime(name, sizeof name, "%Y-%m-%d %H.%M.%S", &local);
  std::filesystem::path folder = *root / name;
  std::error_code ec;
  // symlink_status looks at the entry itself, so even a dangling link counts as taken. The second
  // folder of the same second ends in " (2)". The name is not reserved: until the folder is made,
  // another call in that second returns the same path.
  for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(folder, ec)); ++n) {
    folder = *root / (std::string(name) + " (" + std::to_string(n) + ")");
  }
  return folder;
}

core::sync::DeviceInfo this_device_info(std::string_view name, std::string_view id) {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock before 1970 gives a negative count, which the cast would turn into a huge number;
  // hence the 0.
  return core::sync::this_device_info(name, id, version::kVersion, ms < 0 ? 0 : static_cast<uint64_t>(ms));
}

}  // namespace app::sync

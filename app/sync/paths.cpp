#include "app/sync/paths.h"

#include <chrono>

#include "app/version.h"
#include "core/sync/state_file.h"
#include "core/sync/vault_files.h"

namespace app::sync {

std::expected<std::filesystem::path, CommandError> sync_state_path(const EnvLookup& env) {
  auto dirs = resolve_app_dirs_io(env);
  if (!dirs) return std::unexpected(dirs.error());
  return std::filesystem::path(dirs->data) / "sync" / "state.json";
}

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

core::sync::DeviceInfo this_device_info(std::string_view name, std::string_view id) {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return core::sync::this_device_info(name, id, version::kVersion, ms < 0 ? 0 : static_cast<uint64_t>(ms));
}

}  // namespace app::sync

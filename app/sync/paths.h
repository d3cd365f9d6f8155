// Where this computer's own sync files lie: "state.json" and "device.json" in the data
// folder's "sync" folder.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "app/lib/app_dirs.h"
#include "core/sync/payload.h"
#include "core/sync/records.h"

namespace app::sync {

// data folder / "sync" / "state.json", or the folder's "io" error.
std::expected<std::filesystem::path, CommandError> sync_state_path(const EnvLookup& env);
// The empty state on any failure.
core::sync::State load_sync_state(const EnvLookup& env);
// Without a state the file is deleted.
std::expected<void, CommandError> save_sync_state(const EnvLookup& env, const std::optional<core::sync::State>& state);
std::expected<std::string, CommandError> load_or_create_device_id(const EnvLookup& env);
// data folder / "sync" / "copies": where joining and importing keep the files they replace.
std::expected<std::filesystem::path, CommandError> sync_copies_path(const EnvLookup& env);
// A folder inside it named after the local date and time, with " (2)" and on when one of that
// name is there; not made yet.
std::expected<std::filesystem::path, CommandError> new_copies_folder(const EnvLookup& env);
// This computer as its device file describes it now: "linux", the program's version, the
// clock in milliseconds (0 before 1970).
core::sync::DeviceInfo this_device_info(std::string_view name, std::string_view id);

}  // namespace app::sync

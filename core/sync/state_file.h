// "state.json": this computer's memory of the last sync pass, in its exact compact text and
// its tolerant read form. Knows nothing of where the file lies.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_reader.h"
#include "core/command_error.h"
#include "core/sync/records.h"

namespace core::sync {

// {"items":{key:{"hash","updated","device"[,"deleted":true]}}} without white space.
std::string sync_state_json(const State& state);
std::expected<State, base::JsonTextError> parse_sync_state(std::string_view text);

// The empty state when the file is missing, unreadable or not a valid state.
State load_sync_state(const std::filesystem::path& path);
// Writes the state through a temporary sibling; without one, deletes the file (a failed
// deletion, no file included, is success).
std::expected<void, CommandError> save_sync_state(const std::filesystem::path& path, const std::optional<State>& state);

}  // namespace core::sync

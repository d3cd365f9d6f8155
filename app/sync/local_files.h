// Reading the local files that settings sync gathers and applies, telling a missing file
// from one that is there but unusable. Internal to app/sync.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/command_error.h"

namespace app::sync {

inline constexpr uint64_t kLocalFileLimit = 64ull << 20;

// The whole file as UTF-8 text; none when nothing is there (or only a folder, a device or a
// pipe stands at the path); "io" naming the file when it cannot be read, is too large or is
// not UTF-8.
std::expected<std::optional<std::string>, core::CommandError> read_local_text(const std::filesystem::path& path);

// The file as JSON with comments that must hold an object; none when missing; "io" naming it
// when unreadable or anything but an object.
std::expected<std::optional<nlohmann::json>, core::CommandError> read_local_jsonc_object(
    const std::filesystem::path& path);

// The folder's entries (names), unsorted; empty when it does not exist; "io" when it is
// there but cannot be listed.
std::expected<std::vector<std::string>, core::CommandError> list_local_folder(const std::filesystem::path& path);

// The text's lines: split at "\n" with one "\r" before it dropped; a final "\n" starts no line.
std::vector<std::string_view> split_lines(std::string_view text);

// "io" with the text as message and detail.
core::CommandError local_io_error(const std::filesystem::path& path, const std::string& what);

}  // namespace app::sync

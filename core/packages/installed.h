// The packages folder: package ids and paths inside a package, the record of an installed
// package, listing, reading a package's file and removing a package. Knows nothing of the
// catalog or of where the folder lies.
#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/command_error.h"

namespace core::packages {

// The root folders of every package's runtime and storage folders: never a package id.
inline constexpr std::string_view kRuntimeFolder = "runtime";
inline constexpr std::string_view kStorageFolder = "storage";
// What a package file, a manifest or a saved catalog entry may hold.
inline constexpr uint64_t kMaxPackageFileBytes = 64ull << 20;

// "bad package id: <id>" unless the id is ASCII letters, digits, "-", "." and "_", not
// starting with ".".
std::optional<CommandError> validate_package_id(std::string_view id);
// The same check, and the ids "runtime" and "storage" refused too: installing, removing or
// filling a package of either would act on the root of every package's folders.
std::optional<CommandError> validate_writable_package_id(std::string_view id);
// The relative path, or "bad path in package: <path>" for an empty path, one starting with
// "/" or ".", one with a ".." component, a "\" or a ":".
std::expected<std::filesystem::path, CommandError> validate_package_relpath(std::string_view path);

// The record of an installed package (id, version, dir, runtime, storage, entry, manifest),
// or none when its ".kiv-package.json" cannot be read or is not JSON.
std::optional<nlohmann::ordered_json> read_installed_package(const std::filesystem::path& packages,
                                                            const std::string& id);
// Every installed package, sorted by id; an unlistable folder lists none.
nlohmann::ordered_json list_installed(const std::filesystem::path& packages);
// A file inside a package as UTF-8 text.
std::expected<std::string, CommandError> read_package_file(const std::filesystem::path& packages, std::string_view id,
                                                           std::string_view path);
// Removes the package, runtime and storage folders of the id; a link is removed, not its target.
std::expected<void, CommandError> remove_package(const std::filesystem::path& packages, std::string_view id);

// At the editor's start, what an install cut off by a crash or a kill left: scratch folders
// (".tmp-" and the id) go, and an earlier version set aside (".old-") goes back where no package
// folder took its place, else goes too. In the packages folder and its runtime folder.
void sweep_scratch(const std::filesystem::path& packages);

// A byte count in the largest unit that holds it whole: "64 KiB", "64 MiB", "100 bytes".
std::string size_text(uint64_t bytes);
// A whole file through the user-file opener, at most `limit` bytes; a longer one fails
// "the file is larger than " and the limit in its unit.
std::expected<std::string, CommandError> read_whole(const std::filesystem::path& path, uint64_t limit);

// Creates or truncates the file (mode 0666 less the umask, a link at the end refused) and
// writes all of `bytes`.
std::expected<void, CommandError> write_whole(const std::filesystem::path& path, std::string_view bytes);

// Text of a path, invalid UTF-8 replaced.
std::string path_text(const std::filesystem::path& path);

}  // namespace core::packages

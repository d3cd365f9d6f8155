// Lexical path helpers shared by the file commands: the last normal component, making a
// path absolute without touching the disk, and a path's text as UTF-8. No file access
// beyond reading the current folder.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "core/command_error.h"

namespace core {

// The last component when it is a normal name; none for an empty path, a root, "." or "..".
// Trailing separators and "." components are ignored ("a/b/." names "b").
std::optional<std::string> normal_file_name(const std::filesystem::path& path);

// The path made absolute lexically: an empty path fails with "cannot make an empty path
// absolute"; a relative path is joined to the current folder; "." components and repeated
// separators are dropped; ".." components, a trailing separator and links are kept.
std::expected<std::filesystem::path, CommandError> make_absolute(const std::string& path);

// The path's bytes as UTF-8, malformed sequences replaced by U+FFFD.
std::string path_to_utf8_lossy(const std::filesystem::path& path);

// The last component when it is a normal name, else the whole path; both as lossy UTF-8.
std::string file_name_of(const std::filesystem::path& path);

}  // namespace core

// The status questions of the local file operations (exists, is a folder) that follow
// symbolic links, and the case folding of file names. The lexical path rules are base's.
// Knows nothing of commands.
#pragma once

#include <sys/stat.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_error.h"

namespace core::files {

// None when every path can reach a system call whole; else the "io" failure of a path that
// holds a NUL (the call would cut it there and act on another file).
std::optional<CommandError> nul_in_paths(std::initializer_list<std::string_view> paths);
std::optional<CommandError> nul_in_paths(const std::vector<std::string>& paths);

// The status following links; none when it cannot be read (missing, dangling link, a path
// holding a NUL, ...).
std::optional<struct stat> status(const std::string& path);
// The entry's own status, not following a link at the end.
std::optional<struct stat> link_status(const std::string& path);
inline bool exists(const std::string& path) { return status(path).has_value(); }
bool is_folder(const std::string& path);

// Unicode lower-casing by the full mappings; malformed UTF-8 counts as U+FFFD.
std::string unicode_lower(std::string_view text);

}  // namespace core::files

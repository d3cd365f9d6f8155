// Copying a file or a whole folder tree, the names of copies ("notes copy 2.txt") and
// the "fs.exists" failure shared by the copy, move and create operations. Knows nothing
// of commands or of the interface.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/command_error.h"

namespace core::files {

// The text of a source that is neither a file nor a folder (a FIFO, a device, a socket).
inline constexpr std::string_view kNotRegularFile =
    "the source path is neither a regular file nor a symlink to a regular file";

// "fs.exists": "{path} already exists", the path as detail.
CommandError already_exists_error(std::string_view path);

// Creates the folder and every missing ancestor (mode 0777 less the umask); an existing
// folder is fine, an existing non-folder fails with EEXIST. Returns the errno on failure.
std::expected<void, int> create_dir_all(const std::string& path);

// Copies `source` to `destination`, following links in the source: a link to a file
// arrives as a file, a link to a folder as a real folder. A folder merges into a folder
// already there; a file is created with the source's permission bits or rewritten in
// place. A link found at a destination is replaced, never written through; a destination
// that is the source itself is left alone. Fails with "io" at the first error, leaving
// what was copied: a link back to a folder being copied fails at once ("Too many levels
// of symbolic links"), and a FIFO, device or socket fails with kNotRegularFile without
// being opened. Times, owners and extended attributes are not copied.
std::expected<void, CommandError> copy_recursive(const std::string& source, const std::string& destination);

// The first free name for a copy of `source` inside `folder`: "{stem} copy{.ext}", then
// "{stem} copy 2{.ext}" up to 999 (a folder keeps its whole name as stem). Fails with
// already_exists_error(source) when every name is taken.
std::expected<std::string, CommandError> next_free_copy_name(const std::string& folder, const std::string& source);

}  // namespace core::files

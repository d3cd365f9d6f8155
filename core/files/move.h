// Moving or renaming one path, across file systems when need be, without ever replacing
// another entry. Knows nothing of commands or of the interface.
#pragma once

#include <expected>
#include <string>

#include "core/command_error.h"

namespace core::files {

// "fs.intoItself" of a move: "a folder cannot go inside itself", the moved path as detail.
CommandError into_itself_error(const std::string& path);

// The one system call behind a move that must not replace: 0 or the errno. Tests put a
// stand-in here to reach answers a local disk does not give (EINVAL, EXDEV).
using RenameNoReplace = int (*)(const char* from, const char* to);
int rename_noreplace(const char* from, const char* to);

// Moves `from` to the full path `to`. An existing `to` fails with "fs.exists" unless the
// two paths differ only in letter case and name the same entry (a case-only rename on a
// case-insensitive disk, or a path to itself). A folder moved below itself fails with
// "fs.intoItself". Across file systems (EXDEV, and only then) the source is copied and
// then removed, a link as a link. Other failures are "io".
std::expected<void, CommandError> move_path(const std::string& from, const std::string& to,
                                            RenameNoReplace rename = rename_noreplace);

// Flushes a file, or a folder with everything below it, to disk; links and special
// files are left alone (their entries go with their folder).
std::expected<void, CommandError> sync_tree(const std::string& path);

}  // namespace core::files

// The local file operations behind the project panel's commands: create, rename, move,
// copy, duplicate and exists, on paths exactly as the interface sends them (nothing is
// canonicalised or confined to a project). Each stops at its first failure and keeps
// what it did before it. Knows nothing of JSON or of the dispatcher.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/command_error.h"
#include "core/files/move.h"

namespace core::files {

// A new empty file (0666 less the umask) created exclusively, its folders made first.
// "fs.exists" when the path exists; a dangling link at the path fails the creation ("io").
std::expected<void, CommandError> create_file(const std::string& path);
// A new folder with every missing ancestor; "fs.exists" when the path exists.
std::expected<void, CommandError> create_dir(const std::string& path);

// Renames one path; the parent of `to` is not created. A folder renamed below itself
// fails with "fs.intoItself".
std::expected<void, CommandError> rename_path(const std::string& from, const std::string& to,
                                              RenameNoReplace rename = rename_noreplace);

// Moves each path into `target` in order; paths without a file name or already in
// `target` are skipped, a target inside a moved path fails with "fs.intoItself".
std::expected<void, CommandError> move_into(const std::vector<std::string>& paths, const std::string& target,
                                            RenameNoReplace rename = rename_noreplace);

// "fs.intoItself" of a copy: "{target} is inside {source}", the source as detail.
CommandError copy_into_itself_error(const std::string& target, const std::string& source);

// Copies beside the original under the first free copy name; returns the new path.
std::expected<std::string, CommandError> duplicate(const std::string& path);

// Copies each path into `target`, choosing a copy name when the name is taken or the
// path already lies there; returns the path of each copy made.
std::expected<std::vector<std::string>, CommandError> copy_paths(const std::vector<std::string>& paths,
                                                                 const std::string& target);

struct CopyIntoResult {
  std::vector<std::string> copied;     // destinations written
  std::vector<std::string> conflicts;  // destinations that existed and were left alone
};
// Copies each path into `target` under its own name. Without `overwrite` a taken name is a
// conflict; with it a file is rewritten and a folder merged into. A path already in
// `target` is skipped.
std::expected<CopyIntoResult, CommandError> copy_into(const std::vector<std::string>& paths, const std::string& target,
                                                      bool overwrite);

// Copies `from` to the path `to` itself, making the missing folders of `to`. True when
// copied or when `to` equals `from`; false when `to` exists and `overwrite` is false.
std::expected<bool, CommandError> copy_to(const std::string& from, const std::string& to, bool overwrite);

// Per path, following links: true for a folder, false for anything else, none when the
// status cannot be read.
std::vector<std::optional<bool>> kinds(const std::vector<std::string>& paths);

}  // namespace core::files

/*
 * Turns the panel's file requests into checks followed by calls to move_path, copy_recursive and
 * create_dir_all. The functions that change the disk first look for a NUL in their whole input, so
 * one bad path in a list stops the call before the first change. Lists are then worked through in
 * order, and the state of the disk is asked anew for each path, so a later path sees what earlier
 * ones left behind.
 */
#include "core/files/operations.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "base/io.h"
#include "base/paths.h"
#include "core/files/copy.h"
#include "core/files/paths.h"

namespace core::files {

std::expected<void, CommandError> create_file(const std::string& path) {
  if (auto bad = nul_in_paths({path})) return std::unexpected(*bad);
  if (exists(path)) return std::unexpected(already_exists_error(path));
  if (auto up = base::parent(path)) {
    if (auto r = create_dir_all(*up); !r) return io_failure(r.error());
  }
  // The check above gives the clear "fs.exists" answer; O_EXCL settles the matter when an entry
  // appears in between. It also refuses a dangling link, which exists() reports as absent because
  // it follows links.
  auto fd = base::open_fd(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (!fd) return io_failure(fd.error());
  // Some file systems report a failed write no earlier than at close, so its result decides too.
  if (int err = fd->close(); err != 0) return io_failure(err);
  return {};
}

std::expected<void, CommandError> create_dir(const std::string& path) {
  if (auto bad = nul_in_paths({path})) return std::unexpected(*bad);
  if (exists(path)) return std::unexpected(already_exists_error(path));
  if (auto r = create_dir_all(path); !r) return io_failure(r.error());
  return {};
}

std::expected<void, CommandError> rename_path(const std::string& from, const std::string& to, RenameNoReplace rename) {
  if (auto bad = nul_in_paths({from, to})) return std::unexpected(*bad);
  // Checked before move_path, which would answer "fs.exists" for "/a" to "/a/b" when "/a/b" is
  // already there. Equal paths go on, and move_path renames an existing entry onto itself without
  // error.
  if (base::lies_inside(to, from) && !base::same_path(to, from)) return std::unexpected(into_itself_error(from));
  return move_path(from, to, rename);
}

std::expected<void, CommandError> move_into(const std::vector<std::string>& paths, const std::string& target,
                                            RenameNoReplace rename) {
  if (auto bad = nul_in_paths({target})) return std::unexpected(*bad);
  if (auto bad = nul_in_paths(paths)) return std::unexpected(*bad);
  for (const auto& path : paths) {
    auto name = base::file_name(path);
    if (!name) continue;
    std::string destination = base::join(target, *name);
    // Moving "/p/a" into "/p" gives "/p/a" again and is skipped; moving it into "/p/a/b" fails on
    // the next line.
    if (base::same_path(destination, path)) continue;
    if (base::lies_inside(target, path)) return std::unexpected(into_itself_error(path));
    if (auto r = move_path(path, destination, rename); !r) return r;
  }
  return {};
}

CommandError copy_into_itself_error(const std::string& target, const std::string& source) {
  return CommandError("fs.intoItself", target + " is inside " + source, source);
}

std::expected<std::string, CommandError> duplicate(const std::string& path) {
  if (auto bad = nul_in_paths({path})) return std::unexpected(*bad);
  std::string folder = base::parent(path).value_or("");
  // The original's path supplies the name to vary, and the search looks in its own folder.
  auto name = next_free_copy_name(folder, path);
  if (!name) return std::unexpected(name.error());
  std::string destination = base::join(folder, *name);
  if (auto r = copy_recursive(path, destination); !r) return std::unexpected(r.error());
  return destination;
}

std::expected<std::vector<std::string>, CommandError> copy_paths(const std::vector<std::string>& paths,
                                                                 const std::string& target) {
  if (auto bad = nul_in_paths({target})) return std::unexpected(*bad);
  if (auto bad = nul_in_paths(paths)) return std::unexpected(*bad);
  std::vector<std::string> out;
  for (const auto& path : paths) {
    auto name = base::file_name(path);
    if (!name) continue;
    // A folder copied below itself could meet its own growing copy during the walk. Links are
    // followed here, so a link to a folder is held to the same rule.
    if (is_folder(path) && base::lies_inside(target, path)) return std::unexpected(copy_into_itself_error(target, path));
    std::string destination = base::join(target, *name);
    // With "/a/x.txt" and "/b/x.txt" in one call, the first copy takes "x.txt" and the second,
    // finding it taken, gets a copy name.
    if (base::same_path(destination, path) || exists(destination)) {
      auto free = next_free_copy_name(target, path);
      if (!free) return std::unexpected(free.error());
      destination = base::join(target, *free);
    }
    if (auto r = copy_recursive(path, destination); !r) return std::unexpected(r.error());
    out.push_back(std::move(destination));
  }
  return out;
}

std::expected<CopyIntoResult, CommandError> copy_into(const std::vector<std::string>& paths, const std::string& target,
                                                      bool overwrite) {
  if (auto bad = nul_in_paths({target})) return std::unexpected(*bad);
  if (auto bad = nul_in_paths(paths)) return std::unexpected(*bad);
  CopyIntoResult out;
  for (const auto& path : paths) {
    auto name = base::file_name(path);
    if (!name) continue;
    std::string destination = base::join(target, *name);
    // A path already in place appears in neither list of the result.
    if (base::same_path(destination, path)) continue;
    if (is_folder(path) && base::lies_inside(target, path)) return std::unexpected(copy_into_itself_error(target, path));
    // Two sources of the same name meet here as well: without overwrite the second is a conflict
    // with the first one's copy, with it the second is copied onto the first.
    if (exists(destination) && !overwrite) {
      out.conflicts.push_back(std::move(destination));
      continue;
    }
    if (auto r = copy_recursive(path, destination); !r) return std::unexpected(r.error());
    out.copied.push_back(std::move(destination));
  }
  return out;
}

std::expected<bool, CommandError> copy_to(const std::string& from, const std::string& to, bool overwrite) {
  if (auto bad = nul_in_paths({from, to})) return std::unexpected(*bad);
  // Answered before the existence check, which would otherwise report the path as a conflict with
  // itself.
  if (base::same_path(to, from)) return true;
  if (is_folder(from) && base::lies_inside(to, from)) return std::unexpected(copy_into_itself_error(to, from));
  // Comes before the folders are made, so a false answer leaves the disk unchanged.
  if (exists(to) && !overwrite) return false;
  if (auto up = base::parent(to)) {
    if (auto r = create_dir_all(*up); !r) return io_failure(r.error());
  }
  if (auto r = copy_recursive(from, to); !r) return std::unexpected(r.error());
  return true;
}

std::vector<std::optional<bool>> kinds(const std::vector<std::string>& paths) {
  std::vector<std::optional<bool>> out;
  out.reserve(paths.size());
  for (const auto& path : paths) {
    auto st = status(path);
    // One answer is pushed per path, so results match the input by index; a dangling link gives
    // none.
    out.push_back(st ? std::optional<bool>(S_ISDIR(st->st_mode)) : std::nullopt);
  }
  return out;
}

}  // namespace core::files

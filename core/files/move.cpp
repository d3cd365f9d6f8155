#include "core/files/move.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "base/paths.h"
#include "core/files/copy.h"
#include "core/files/paths.h"

namespace core::files {

namespace {

bool same_entry(const std::string& a, const std::string& b) {
  auto sa = link_status(a);
  auto sb = link_status(b);
  return sa && sb && sa->st_dev == sb->st_dev && sa->st_ino == sb->st_ino;
}

// A plain rename's failure: a folder going below itself is refused by name.
std::unexpected<CommandError> rename_failure(const std::string& from, int err) {
  if (err == EINVAL && is_folder(from)) return std::unexpected(into_itself_error(from));
  return io_failure(err);
}

// The source goes after its copy: a link as a link, a folder with everything under it.
std::expected<void, CommandError> remove_source(const std::string& from) {
  auto own = link_status(from);
  if (own && !S_ISLNK(own->st_mode) && is_folder(from)) {
    std::error_code ec;
    std::filesystem::remove_all(from, ec);
    if (ec) return std::unexpected(io_error_to_command_error(ec));
    return {};
  }
  if (::unlink(from.c_str()) != 0) return io_failure(errno);
  return {};
}

// Flushes one descriptor; file systems that cannot sync answer EINVAL and pass.
std::expected<void, CommandError> sync_fd(int fd) {
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  if (rc != 0 && err != EINVAL) return io_failure(err);
  return {};
}

// The folder's own entries, not what lies below it.
std::expected<void, CommandError> sync_folder(const std::string& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return io_failure(errno);
  return sync_fd(fd);
}

std::expected<void, CommandError> copy_then_remove(const std::string& from, const std::string& to) {
  // The no-replace promise holds across devices too; a dangling link counts as taken.
  if (link_status(to)) return std::unexpected(already_exists_error(to));
  if (auto r = copy_recursive(from, to); !r) return r;
  // The copy is on disk before the only other copy goes.
  if (auto r = sync_tree(to); !r) return r;
  if (auto r = sync_folder(base::parent(to).value_or("/")); !r) return r;
  return remove_source(from);
}

}  // namespace

std::expected<void, CommandError> sync_tree(const std::string& path) {
  auto st = link_status(path);
  if (!st) return io_failure(errno ? errno : ENOENT);
  // Links, FIFOs and devices hold no data of their own; their entries are synced with the folder.
  if (!S_ISREG(st->st_mode) && !S_ISDIR(st->st_mode)) return {};
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (S_ISDIR(st->st_mode) ? O_DIRECTORY : 0));
  if (fd < 0) return io_failure(errno);
  if (S_ISDIR(st->st_mode)) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(path, ec)) {
      if (auto r = sync_tree(entry.path().string()); !r) {
        ::close(fd);
        return r;
      }
    }
    if (ec) {
      ::close(fd);
      return std::unexpected(io_error_to_command_error(ec));
    }
  }
  return sync_fd(fd);
}

CommandError into_itself_error(const std::string& path) {
  return CommandError("fs.intoItself", "a folder cannot go inside itself", path);
}

int rename_noreplace(const char* from, const char* to) {
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0 ? 0 : errno;
}

std::expected<void, CommandError> move_path(const std::string& from, const std::string& to, RenameNoReplace rename) {
  if (auto bad = nul_in_paths({from, to})) return std::unexpected(*bad);
  const bool case_only = unicode_lower(from) == unicode_lower(to);
  if (exists(to)) {
    // Only the entry itself under another spelling may stand at `to`: the rename then
    // changes the letter case, or nothing.
    if (!case_only || !same_entry(from, to)) return std::unexpected(already_exists_error(to));
    if (::rename(from.c_str(), to.c_str()) != 0) return rename_failure(from, errno);
    return {};
  }
  int err = rename(from.c_str(), to.c_str());
  if (err == 0) return {};
  if (err == EEXIST) return std::unexpected(already_exists_error(to));
  if (err == EINVAL) {
    // Either the file system does not know the flag or a folder would go below itself:
    // check, then rename plainly.
    if (link_status(to)) return std::unexpected(already_exists_error(to));
    if (::rename(from.c_str(), to.c_str()) == 0) return {};
    err = errno;
    if (err != EXDEV) return rename_failure(from, err);
  }
  if (err == EXDEV) return copy_then_remove(from, to);
  return io_failure(err);
}

}  // namespace core::files

// The remote file operations the editor builds on: path arithmetic, the RemoteEntry of an
// item, listing, describing, creating folders, permissions, renaming without ever losing the
// file at the target, whole-file reads and writes (through a fresh hidden sibling, or in place
// behind a copy of the old bytes), and removing or re-permissioning whole trees. Every call
// asks the server again; nothing is cached.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ssh/sftp/file.h"

namespace core::ssh::sftp {

struct RemoteEntry {
  std::string name;
  std::string path;
  bool is_dir = false;
  bool is_link = false;
  std::uint64_t size = 0;
  std::optional<std::uint64_t> modified;
  std::optional<std::uint32_t> permissions;  // mode AND 07777
  bool operator==(const RemoteEntry&) const = default;
};

// Folder and name with one "/" between them unless the folder ends with one.
std::string join_remote_path(std::string_view folder, std::string_view name);
// At the last "/": (".", path) without one, ("/", rest) for one at the start.
std::pair<std::string_view, std::string_view> split_remote_path(std::string_view path);
// "sh -c '…'" with every "'" of the line written as "'\''".
std::string sh_c_command(std::string_view line);
// (access, modification) seconds of a local file; none when the time is unknown, before
// 1970 or past 32 bits (a bad access time takes the modification time).
std::optional<std::pair<std::uint32_t, std::uint32_t>> local_file_times(const struct stat& st);

// The entry of a name with its attributes, for a listing (`path` = folder joined with name)
// or a path (`path` as given, `name` its last part).
RemoteEntry entry_from_attrs(std::string name, std::string path, const Attrs& attrs);

std::expected<std::vector<RemoteEntry>, SshError> list_remote_dir(const Sftp& sftp, std::string_view folder);
std::expected<RemoteEntry, SshError> stat_remote_entry(const Sftp& sftp, std::string_view path);
// The entry, none when the server answers "No such file", or any other failure: a refused or
// broken STAT never passes for a free path.
std::expected<std::optional<RemoteEntry>, SshError> stat_remote_entry_if_any(const Sftp& sftp, std::string_view path);
// True when STAT succeeds, false on "No such file"; every other failure is returned.
std::expected<bool, SshError> remote_path_exists(const Sftp& sftp, std::string_view path);
std::expected<void, SshError> make_remote_dir(const Sftp& sftp, std::string_view path);
std::expected<void, SshError> chmod_remote(const Sftp& sftp, std::string_view path, std::uint32_t mode);

// posix-rename when the server has it, else RENAME; when RENAME onto an existing target that
// is not a folder fails, the target goes aside to a fresh hidden sibling, the file is renamed
// in and the aside copy removed; if that fails the copy goes back, and if that fails too the
// error names where the old content lies. A folder target fails as it did; a RENAME that
// fails with nothing at the target moves nothing.
std::expected<void, SshError> sftp_rename(const Sftp& sftp, std::string_view from, std::string_view to);

// The failure of a read that ended before the size the server reported for the file: a file
// that shrank meanwhile, or a server that stopped sending, never passes for the whole file.
SshError short_read_error(std::string_view path, std::uint64_t got, std::uint64_t size);

// The whole file; fewer bytes than its FSTAT size fail (short_read_error).
std::expected<std::string, SshError> read_remote_file(const std::shared_ptr<Sftp>& sftp, std::string_view path);
// A whole regular file of at most `limit` bytes, whatever STAT said of its size: STAT first,
// and only a regular file is opened (a FIFO's OPEN alone holds the server); the read stops
// one byte past the limit, at an empty DATA, or at `cancel` ("cancelled"). A read that ends
// before STAT's size fails (short_read_error).
struct BoundedRead {
  Attrs attrs;          // of the STAT before the read
  std::string bytes;    // empty unless regular and not larger
  bool regular = true;  // false: nothing was opened
  bool larger = false;  // more than `limit` bytes, by STAT or by the read
};
std::expected<BoundedRead, SshError> read_remote_file_bounded(const std::shared_ptr<Sftp>& sftp, std::string_view path,
                                                              std::uint64_t limit,
                                                              const std::atomic<bool>* cancel = nullptr);
// OPEN write, create and truncate, the bytes in 256 KiB slices, shutdown.
std::expected<void, SshError> write_remote_file(const std::shared_ptr<Sftp>& sftp, std::string_view path,
                                                std::span<const std::uint8_t> bytes);

// The mode a fresh copy of `path` is created with: the target's permission bits when it
// exists, else `new_mode` (none: the server's default).
std::optional<std::uint32_t> sibling_mode(const std::optional<Attrs>& target, std::optional<std::uint32_t> new_mode);
// A fresh hidden sibling of `path` (".{name}.kiv-code-{suffix}-" and 8 random hex digits),
// opened exclusive with `mode` in the OPEN itself, so its bytes are never wider open than
// the target's, not even while they arrive (another name when one is taken).
struct OpenSibling {
  std::string path;
  std::unique_ptr<RemoteFile> file;
};
std::expected<OpenSibling, SshError> open_fresh_sibling(const std::shared_ptr<Sftp>& sftp, std::string_view path,
                                                        std::string_view suffix, std::optional<std::uint32_t> mode);
// Creates the file by one exclusive OPEN, never replacing anything: false when something is
// at the path already.
std::expected<bool, SshError> create_remote_file(const std::shared_ptr<Sftp>& sftp, std::string_view path,
                                                 std::optional<std::uint32_t> mode = std::nullopt);

// The file that `path` names: a symbolic link, or a chain of them, followed to its end (which
// need not exist); `path` itself when it is no link. A LSTAT or READLINK that fails other than
// with "No such file" is returned: a save must not replace a link it could not read.
std::expected<std::string, SshError> resolve_remote_link(const Sftp& sftp, std::string_view path);

// The file a link at `path` names is written (resolve_remote_link), as a local save writes
// through a link; the link stays. Through a fresh sibling (open_fresh_sibling) of that file
// created with the old file's permissions, or
// `new_mode` when there is no old file, given the exact bits and renamed over it; when no
// sibling can be written and the target is a regular file, in place behind its old bytes,
// which go back when that write fails. A STAT of the target that fails other than with
// "No such file" ends it before anything is written. Answers the file's entry afterwards.
std::expected<RemoteEntry, SshError> write_remote_file_atomic(const std::shared_ptr<Sftp>& sftp, std::string_view path,
                                                              std::span<const std::uint8_t> bytes,
                                                              std::optional<std::uint32_t> new_mode = std::nullopt);

// Removes a file, a link or a whole folder depth-first, links never followed; the first
// failure ends it and what was removed stays removed.
std::expected<void, SshError> remove_remote_tree(const Sftp& sftp, std::string_view path);
// `dir_mode` on the root and every folder under it, `file_mode` on every other non-link
// entry; links skipped. Answers the number of items changed, the root included.
std::expected<std::uint64_t, SshError> chmod_remote_tree(const Sftp& sftp, std::string_view root, std::uint32_t dir_mode,
                                                         std::uint32_t file_mode);

// A fresh hidden sibling of `path`: ".{name}.kiv-code-{suffix}-" and 8 random hex digits.
std::string hidden_sibling(std::string_view path, std::string_view suffix);

}  // namespace core::ssh::sftp

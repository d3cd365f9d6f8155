// Opening what a user or a page names: a path that holds a NUL is refused before any system
// call sees it, nothing waits on a named pipe, a device, a socket or a folder is refused by
// its kind before a byte is read, and reads stop one byte past their limit whatever the size
// says (devices and procfs files report 0). Knows nothing of file formats or commands.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "base/io_error.h"
#include "base/unique_fd.h"

namespace base {

inline constexpr std::string_view kPathHoldsNul = "the path holds a NUL character";
inline constexpr uint64_t kNoReadLimit = std::numeric_limits<uint64_t>::max();

// The system calls take a path up to its first NUL, so such a path would name another file:
// fails with kind InvalidInput and kPathHoldsNul.
IoResult<void> check_path_text(std::string_view path);
inline IoResult<void> check_path_text(const std::string& path) { return check_path_text(std::string_view(path)); }
inline IoResult<void> check_path_text(const char* path) { return check_path_text(std::string_view(path)); }
inline IoResult<void> check_path_text(const std::filesystem::path& path) {
  return check_path_text(std::string_view(path.native()));
}

// "is a named pipe", "is a device", "is a socket", "is a folder", "is a symbolic link", or
// "is not a regular file" for any other kind; empty for a regular file.
std::string_view file_kind_text(mode_t mode);

enum class Expect { File, Folder, FileOrFolder };

struct UserOpen {
  Expect expect = Expect::File;
  bool follow_links = true;  // false refuses a link at the end of the path (ELOOP)
  int flags = O_RDONLY;      // access mode and O_NOFOLLOW-like extras; O_CREAT is not for here
};

// An open descriptor and its status as read through it.
struct OpenedFile {
  UniqueFd fd;
  struct stat status {};
};

// Opens without waiting (O_NONBLOCK, O_NOCTTY, O_CLOEXEC), reads the status through the
// descriptor and refuses what was not asked for: a folder where a file is expected fails as
// EISDIR, a file where a folder is expected as ENOTDIR, any other kind with kind NotRegular
// and file_kind_text. A status read before opening keeps devices and pipes unopened. The
// descriptor is blocking again when it is handed back.
IoResult<OpenedFile> open_user_file(const std::filesystem::path& path, UserOpen how = {});
// The same for `name` inside the open folder `dir_fd` (a walker's entry).
IoResult<OpenedFile> open_user_file_at(int dir_fd, std::string_view name, UserOpen how = {});

// Reads from offset 0 until the end or until `limit` + 1 bytes are in: a result longer than
// `limit` means there is more.
IoResult<std::vector<uint8_t>> read_fd_limited(int fd, uint64_t limit);

}  // namespace base

#include "app/lib/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/io.h"
#include "base/utf8.h"

namespace app {

base::IoResult<void> create_private_dirs(const std::filesystem::path& path) {
  if (path.empty()) return {};
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return base::os_fail(ENOTDIR);
  }
  if (errno != ENOENT) return base::last_os_fail();
  if (path.has_parent_path() && path.parent_path() != path) {
    if (auto r = create_private_dirs(path.parent_path()); !r) return r;
  }
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return base::last_os_fail();
  return {};
}

base::IoResult<void> write_private_file(const std::filesystem::path& path, std::span<const uint8_t> bytes, bool flush) {
  auto fd = base::open_fd(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!fd) return std::unexpected(fd.error());
  // A file left by an older write may have been made with a wider mode.
  if (::fchmod(fd->get(), 0600) != 0) return base::last_os_fail();
  if (auto r = base::write_all(fd->get(), bytes); !r) return r;
  if (flush)
    if (auto r = base::fsync_fd(fd->get()); !r) return r;
  return base::close_fd(*fd);
}

base::IoResult<void> append_private_file(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  auto fd = base::open_fd(path, O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (!fd) return std::unexpected(fd.error());
  if (auto r = base::write_all(fd->get(), bytes); !r) return r;
  while (::fdatasync(fd->get()) != 0) {
    if (errno != EINTR) return base::last_os_fail();
  }
  return base::close_fd(*fd);
}

base::IoResult<std::string> read_utf8_file(const std::filesystem::path& path) {
  auto bytes = base::read_file_bytes(path);
  if (!bytes) return std::unexpected(bytes.error());
  std::string text(bytes->begin(), bytes->end());
  if (!base::is_valid_utf8(text)) return base::io_fail(base::IoErrorKind::InvalidData, std::string(kNotUtf8));
  return text;
}

std::expected<std::string, core::CommandError> private_temp_folder(std::string_view temp_dir, std::string_view name) {
  std::string root(temp_dir);
  if (root.empty() || root.back() != '/') root += '/';
  root += name;
  if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(core::io_error_to_command_error(errno));
  struct stat st {};
  if (::lstat(root.c_str(), &st) != 0) return std::unexpected(core::io_error_to_command_error(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
    return std::unexpected(core::CommandError::with_text("io", root + ": not a private folder of this user"));
  return root;
}

}  // namespace app

#include "core/files/copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "base/io.h"
#include "base/paths.h"
#include "core/files/paths.h"

namespace core::files {

namespace {

using Identity = std::pair<dev_t, ino_t>;

Identity identity(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// The folders on the way down of one copy: their sources and destinations. A source
// folder met again is a link loop; a source that is one of the destinations means the
// copy would grow inside itself.
struct Chain {
  std::vector<Identity> sources;
  std::vector<Identity> destinations;
};

// A link at the destination goes, so the copy lands in a new entry and not in the target.
std::expected<void, int> remove_link_at(const std::string& destination) {
  auto st = link_status(destination);
  if (st && S_ISLNK(st->st_mode) && ::unlink(destination.c_str()) != 0 && errno != ENOENT) return std::unexpected(errno);
  return {};
}

std::expected<void, int> copy_bytes(int in, int out) {
  bool plain = false;
  for (;;) {
    if (!plain) {
      ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t{1} << 30, 0);
      if (n == 0) return {};
      if (n > 0) continue;
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP && errno != EPERM)
        return std::unexpected(errno);
      plain = true;
    }
    std::vector<uint8_t> buf(1 << 20);
    for (;;) {
      ssize_t n = ::read(in, buf.data(), buf.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(errno);
      }
      if (n == 0) return {};
      if (auto w = base::write_all(out, std::span<const uint8_t>(buf.data(), static_cast<size_t>(n))); !w)
        return std::unexpected(w.error().kind == base::IoErrorKind::Os ? w.error().os_error : EIO);
    }
  }
}

std::expected<void, CommandError> copy_file(const std::string& source, const std::optional<struct stat>& st,
                                            int stat_errno, const std::string& destination) {
  // What cannot be read fails as opening it would; what is no file fails unopened, so a
  // FIFO never blocks the copy.
  if (!st) return io_failure(stat_errno);
  if (!S_ISREG(st->st_mode)) return std::unexpected(io_error_text(std::string(kNotRegularFile)));
  auto in = base::open_fd(source, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (!in) return io_failure(in.error());
  struct stat in_st {};
  if (::fstat(in->get(), &in_st) != 0) return io_failure(errno);
  if (!S_ISREG(in_st.st_mode)) return std::unexpected(io_error_text(std::string(kNotRegularFile)));

  if (auto r = remove_link_at(destination); !r) return io_failure(r.error());
  const mode_t mode = in_st.st_mode & 07777;
  // Opened without waiting, so a FIFO nobody reads fails instead of holding the copy.
  auto out = base::open_fd(destination, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, mode);
  if (!out) return io_failure(out.error());
  struct stat out_st {};
  if (::fstat(out->get(), &out_st) != 0) return io_failure(errno);
  if (!S_ISREG(out_st.st_mode) && ::fcntl(out->get(), F_SETFL, ::fcntl(out->get(), F_GETFL) & ~O_NONBLOCK) != 0)
    return io_failure(errno);
  // The same file under another name (a hard link, a linked folder on the way): it
  // already holds the source's bytes, and truncating it would lose them.
  if (identity(out_st) == identity(in_st)) return {};
  // Permissions first: a file we may not change is refused before it loses its content.
  if (S_ISREG(out_st.st_mode)) {
    if (::fchmod(out->get(), mode) != 0) return io_failure(errno);
    if (::ftruncate(out->get(), 0) != 0) return io_failure(errno);
  }
  if (auto r = copy_bytes(in->get(), out->get()); !r) return io_failure(r.error());
  if (int err = out->close(); err != 0) return io_failure(err);
  return {};
}

std::expected<std::vector<std::string>, int> list_names(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return std::unexpected(errno);
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (!entry) {
      int err = errno;
      ::closedir(dir);
      if (err != 0) return std::unexpected(err);
      return names;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
}

std::expected<void, CommandError> copy_into(const std::string& source, const std::string& destination, Chain& chain) {
  struct stat st {};
  int stat_errno = 0;
  std::optional<struct stat> source_st;
  if (::stat(source.c_str(), &st) == 0) source_st = st;
  else stat_errno = errno;
  if (!source_st || !S_ISDIR(source_st->st_mode)) return copy_file(source, source_st, stat_errno, destination);

  const Identity id = identity(*source_st);
  if (std::ranges::find(chain.sources, id) != chain.sources.end()) return io_failure(ELOOP);
  if (std::ranges::find(chain.destinations, id) != chain.destinations.end())
    return std::unexpected(io_error_text("cannot copy a folder into itself"));

  if (auto r = remove_link_at(destination); !r) return io_failure(r.error());
  if (auto r = create_dir_all(destination); !r) return io_failure(r.error());
  auto dest_st = status(destination);
  if (!dest_st) return io_failure(errno);
  // The folder itself under another name: everything is in place already.
  if (identity(*dest_st) == id) return {};

  // Names are read first, so a deep tree holds one open folder at a time.
  auto names = list_names(source);
  if (!names) return io_failure(names.error());
  chain.sources.push_back(id);
  chain.destinations.push_back(identity(*dest_st));
  for (const auto& name : *names) {
    if (auto r = copy_into(base::join(source, name), base::join(destination, name), chain); !r) return r;
  }
  chain.sources.pop_back();
  chain.destinations.pop_back();
  return {};
}

}  // namespace

CommandError already_exists_error(std::string_view path) {
  return CommandError("fs.exists", std::string(path) + " already exists", std::string(path));
}

std::expected<void, int> create_dir_all(const std::string& path) {
  if (path.empty()) return {};
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  int err = errno;
  if (is_folder(path)) return {};
  if (err != ENOENT) return std::unexpected(err);
  if (auto up = base::parent(path); up && !up->empty()) {
    if (auto r = create_dir_all(*up); !r) return r;
  }
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  err = errno;
  if (is_folder(path)) return {};
  return std::unexpected(err);
}

std::expected<void, CommandError> copy_recursive(const std::string& source, const std::string& destination) {
  if (auto bad = nul_in_paths({source, destination})) return std::unexpected(*bad);
  Chain chain;
  return copy_into(source, destination, chain);
}

std::expected<std::string, CommandError> next_free_copy_name(const std::string& folder, const std::string& source) {
  const std::string name = base::file_name(source).value_or("");
  std::string base = name;
  std::string extension;
  if (!is_folder(source)) {
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot != 0) {
      base = name.substr(0, dot);
      extension = name.substr(dot);
    }
  }
  for (int n = 1; n <= 999; ++n) {
    std::string candidate = base + " copy" + (n == 1 ? "" : " " + std::to_string(n)) + extension;
    if (!exists(base::join(folder, candidate))) return candidate;
  }
  return std::unexpected(already_exists_error(source));
}

}  // namespace core::files

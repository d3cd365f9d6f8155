/*
 * Reads local files and folders so that "nothing there" and "there but unusable" stay apart: the
 * first is an empty result, the second an "io" error naming the path. The JSON reader builds on
 * the text reader and passes its errors on unchanged. Callers rely on the difference, because an
 * unreadable file taken for an empty one would look like deleted data.
 */
#include "app/sync/local_files.h"

#include <dirent.h>

#include <cerrno>

#include "base/io.h"
#include "base/unique_fd.h"
#include "base/utf8.h"
#include "core/sync/temp_write.h"

namespace app::sync {

namespace fs = std::filesystem;

core::CommandError local_io_error(const fs::path& path, const std::string& what) {
  return core::CommandError::with_text("io", base::utf8_lossy(path.string()) + ": " + what);
}

std::expected<std::optional<std::string>, core::CommandError> read_local_text(const fs::path& path) {
  auto bytes = base::read_file_bytes(path, kLocalFileLimit);
  if (!bytes) {
    const auto& e = bytes.error();
    // ENOTDIR means that a parent in the path is a plain file, so the file cannot exist. Other
    // failures, such as denied access, are errors.
    if (e.is_os(ENOENT) || e.is_os(ENOTDIR) || e.is_os(EISDIR) || e.kind == base::IoErrorKind::NotRegular) {
      return std::optional<std::string>();
    }
    return std::unexpected(local_io_error(path, e.display()));
  }
  if (bytes->size() > kLocalFileLimit) return std::unexpected(local_io_error(path, "the file is too large"));
  std::string text(base::as_chars(*bytes));
  if (!base::is_valid_utf8(text)) return std::unexpected(local_io_error(path, "not UTF-8 text"));
  return std::optional<std::string>(std::move(text));
}

std::expected<std::optional<nlohmann::json>, core::CommandError> read_local_jsonc_object(const fs::path& path) {
  auto text = read_local_text(path);
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::optional<nlohmann::json>();
  auto doc = core::sync::parse_jsonc_text(**text);
  if (!doc || !doc->is_object()) return std::unexpected(local_io_error(path, "not a JSON object"));
  return std::optional<nlohmann::json>(std::move(*doc));
}

std::expected<std::vector<std::string>, core::CommandError> list_local_folder(const fs::path& path) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) {
    if (errno == ENOENT || errno == ENOTDIR) return std::vector<std::string>();
    return std::unexpected(local_io_error(path, base::os_error_text(errno)));
  }
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure, and only errno tells them apart, so it is
  // cleared first.
  errno = 0;
  while (dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  // Saved before closedir, which may change errno. On an error the names read so far are dropped,
  // so half a listing never passes for a whole one.
  const int err = errno;
  ::closedir(dir);
  if (err != 0) return std::unexpected(local_io_error(path, base::os_error_text(err)));
  return names;
}

// The views point into `text`, which must outlive them. "a\r\n\nb\n" gives "a", "" and "b"; an
// empty text gives no lines.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
  }
  return lines;
}

}  // namespace app::sync

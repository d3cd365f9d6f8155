/*
 * Asks the system about paths and folds names for comparison. A failed status call leaves its
 * reason in errno, which callers must read before another call changes it.
 */
#include "core/files/paths.h"

#include <unicode/unistr.h>
#include <unicode/locid.h>

#include <cerrno>

#include "base/user_file.h"
#include "base/utf8.h"

namespace core::files {

std::optional<CommandError> nul_in_paths(std::initializer_list<std::string_view> paths) {
  for (auto p : paths)
    if (auto c = base::check_path_text(p); !c) return io_error_to_command_error(c.error());
  return std::nullopt;
}

std::optional<CommandError> nul_in_paths(const std::vector<std::string>& paths) {
  for (const auto& p : paths)
    if (auto c = base::check_path_text(p); !c) return io_error_to_command_error(c.error());
  return std::nullopt;
}

std::optional<struct stat> status(const std::string& path) {
  struct stat st {};
  if (!base::check_path_text(path)) {
    // No system call has run at this point, so errno is set by hand; otherwise a caller would
    // report a stale error.
    errno = EINVAL;
    return std::nullopt;
  }
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

std::optional<struct stat> link_status(const std::string& path) {
  struct stat st {};
  if (!base::check_path_text(path)) {
    errno = EINVAL;
    return std::nullopt;
  }
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

bool is_folder(const std::string& path) {
  auto st = status(path);
  return st && S_ISDIR(st->st_mode);
}

std::string unicode_lower(std::string_view text) {
  std::string valid = base::utf8_lossy(text);
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
  // The root locale keeps the result independent of the user's language: "I" becomes "i" even
  // where Turkish rules would give a dotless one.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace core::files

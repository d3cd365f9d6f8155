/*
 * Works on the text of a path. components() cuts it into names and reports a leading or trailing
 * separator; normal_file_name reads the end of that list, while make_absolute glues it back
 * together behind the current folder or a bare "/". The system is asked for the current folder
 * only when the path is relative. file_name_of falls back to the whole path when there is no
 * normal name.
 */
#include "core/path_util.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/text/utf8.h"

namespace core {

namespace {

// Splits like the path components of the standard library of the original tooling:
// separators collapse, "." vanishes except as the very first component.
std::vector<std::string> components(const std::string& s, bool& absolute, bool& trailing_sep) {
  std::vector<std::string> out;
  absolute = !s.empty() && s[0] == '/';
  // A lone "/" is the root and does not count as having a trailing separator.
  trailing_sep = s.size() > 1 && s.back() == '/';
  size_t i = 0;
  bool first = true;
  while (i < s.size()) {
    if (s[i] == '/') {
      ++i;
      first = false;
      continue;
    }
    size_t j = s.find('/', i);
    if (j == std::string::npos) j = s.size();
    std::string part = s.substr(i, j - i);
    // "./a" gives ".", "a", while "a/./b" and "/./a" lose the dot.
    if (part != "." || (first && !absolute)) out.push_back(part);
    first = false;
    i = j;
  }
  return out;
}

}  // namespace

std::optional<std::string> normal_file_name(const std::filesystem::path& path) {
  bool absolute = false, trailing = false;
  auto parts = components(path.native(), absolute, trailing);
  if (parts.empty()) return std::nullopt;
  const std::string& last = parts.back();
  if (last == "." || last == "..") return std::nullopt;
  return last;
}

std::expected<std::filesystem::path, CommandError> make_absolute(const std::string& path) {
  if (path.empty()) return std::unexpected(io_error_text("cannot make an empty path absolute"));
  std::string base;
  if (path[0] != '/') {
    std::vector<char> buf(4096);
    for (;;) {
      if (::getcwd(buf.data(), buf.size())) break;
      if (errno != ERANGE) return std::unexpected(io_error_to_command_error(errno));
      // ERANGE means the folder's path did not fit, so the call is tried again with twice the
      // room; another error ends the loop.
      buf.resize(buf.size() * 2);
    }
    base = buf.data();
  }
  bool absolute = false, trailing = false;
  auto parts = components(path, absolute, trailing);
  std::string out = absolute ? "" : base;
  for (const auto& p : parts) {
    if (p == ".") continue;
    // An absolute path starts from empty text and gets its leading "/" here. A base of "/" already
    // ends in one, so "a" gives "/a", not "//a".
    if (out.empty() || out.back() != '/') out += '/';
    out += p;
  }
  // Reached with nothing for "/", "//" or "/.", which have no names to append.
  if (out.empty()) out = "/";
  if (trailing && out.back() != '/') out += '/';
  return std::filesystem::path(out);
}

std::string path_to_utf8_lossy(const std::filesystem::path& path) {
  return text::utf8_lossy(path.native());
}

std::string file_name_of(const std::filesystem::path& path) {
  if (auto n = normal_file_name(path)) return text::utf8_lossy(*n);
  return path_to_utf8_lossy(path);
}

}  // namespace core

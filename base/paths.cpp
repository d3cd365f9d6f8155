/*
 * Treats paths as text: split_path cuts a path into component views, and the functions for names,
 * parents, comparison and absolute paths build on those parts. The views point into the caller's
 * text, so results are copied into strings before they are returned. Only make_absolute asks the
 * system for anything: the current folder, for a relative path.
 */
#include "base/paths.h"

#include <unistd.h>

#include <cerrno>

#include "base/user_file.h"
#include "base/utf8.h"

namespace base {

PathParts split_path(std::string_view path) {
  PathParts out;
  out.absolute = !path.empty() && path.front() == '/';
  size_t i = 0;
  bool first = true;
  while (i < path.size()) {
    if (path[i] == '/') {
      ++i;
      first = false;
      continue;
    }
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    const std::string_view part = path.substr(i, j - i);
    // A "." survives only at the start of a relative path: "./a/./b" gives ".", "a", "b", while
    // "/./a" gives just "a", because the leading slash has already cleared first.
    if (part != "." || (first && !out.absolute)) out.parts.push_back(part);
    first = false;
    i = j;
  }
  return out;
}

std::string join(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

std::optional<std::string> file_name(std::string_view path) {
  const auto split = split_path(path);
  if (split.parts.empty()) return std::nullopt;
  const std::string_view last = split.parts.back();
  if (last == "." || last == "..") return std::nullopt;
  return std::string(last);
}

std::optional<std::string> parent(std::string_view path) {
  auto split = split_path(path);
  if (split.parts.empty()) return std::nullopt;
  split.parts.pop_back();
  // The root stays as a prefix, so "/a" gives "/" and "/a/b/" gives "/a".
  std::string out = split.absolute ? "/" : "";
  for (size_t i = 0; i < split.parts.size(); ++i) {
    if (i) out += '/';
    out += split.parts[i];
  }
  return out;
}

std::filesystem::path folder_of(const std::filesystem::path& path) {
  std::filesystem::path folder = path.parent_path();
  return folder.empty() ? std::filesystem::path(".") : folder;
}

bool same_path(std::string_view a, std::string_view b) { return split_path(a) == split_path(b); }

bool lies_inside(std::string_view inner, std::string_view outer) {
  const auto in = split_path(inner);
  const auto out = split_path(outer);
  // The size test keeps the loop's indexing in range. An outer path without components holds every
  // path of its kind: "" any relative one, "/" any absolute one.
  if (in.absolute != out.absolute || in.parts.size() < out.parts.size()) return false;
  for (size_t i = 0; i < out.parts.size(); ++i)
    if (in.parts[i] != out.parts[i]) return false;
  return true;
}

IoResult<std::filesystem::path> make_absolute(std::string_view path) {
  if (path.empty()) return io_fail(IoErrorKind::Other, "cannot make an empty path absolute");
  if (auto c = check_path_text(path); !c) return std::unexpected(c.error());
  std::string out;
  if (path[0] != '/') {
    std::vector<char> buf(4096);
    // ERANGE means the folder's name did not fit, so the buffer doubles and the call is repeated.
    while (!::getcwd(buf.data(), buf.size())) {
      if (errno != ERANGE) return last_os_fail();
      buf.resize(buf.size() * 2);
    }
    out = buf.data();
  }
  for (const auto part : split_path(path).parts) {
    if (part == ".") continue;
    if (out.empty() || out.back() != '/') out += '/';
    out += part;
  }
  // Nothing was appended for an absolute path without components, such as "//".
  if (out.empty()) out = "/";
  const bool trailing = path.size() > 1 && path.back() == '/';
  if (trailing && out.back() != '/') out += '/';
  return std::filesystem::path(out);
}

std::string path_to_utf8_lossy(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

std::string file_name_of(const std::filesystem::path& path) {
  if (auto name = file_name(path.native())) return utf8_lossy(*name);
  return path_to_utf8_lossy(path);
}

}  // namespace base

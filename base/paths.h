// Lexical path rules: splitting into components, joining, file names, parents, equality and
// lying inside, making a path absolute, and a path's text as UTF-8. Nothing here touches the
// disk beyond reading the current folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/io_error.h"

namespace base {

// A path split into components: repeated separators, a trailing separator and "." (other
// than the first component of a relative path, which changes what the path names to a
// shell) vanish; ".." stays a component.
struct PathParts {
  bool absolute = false;
  std::vector<std::string_view> parts;  // views into the text that was split
  bool operator==(const PathParts&) const = default;
};
PathParts split_path(std::string_view path);

// `folder` and `name` with one "/" between them; a name joined to "" stays alone.
std::string join(std::string_view folder, std::string_view name);

// The last component when it is a name: none for "", a root, "." or a path ending in "..".
// Trailing separators and "." components are ignored ("a/b/." names "b").
std::optional<std::string> file_name(std::string_view path);

// The path without its last component ("a" gives ""); none for "" and for a root.
std::optional<std::string> parent(std::string_view path);

// The folder that holds `path`: its parent path, "." for a bare name.
std::filesystem::path folder_of(const std::filesystem::path& path);

// Equal by components: "a//b/" equals "a/b"; links are not resolved.
bool same_path(std::string_view a, std::string_view b);
// True when `inner` equals `outer` or lies below it, by components.
bool lies_inside(std::string_view inner, std::string_view outer);

// The path made absolute lexically: an empty path fails with "cannot make an empty path
// absolute", one holding a NUL with "the path holds a NUL character"; a relative path is joined to the current folder; "." components and repeated
// separators are dropped; ".." components, a trailing separator and links are kept.
IoResult<std::filesystem::path> make_absolute(std::string_view path);

// The path's bytes as UTF-8, malformed sequences replaced by U+FFFD.
std::string path_to_utf8_lossy(const std::filesystem::path& path);

// The last component when it is a normal name, else the whole path; both as lossy UTF-8.
std::string file_name_of(const std::filesystem::path& path);

}  // namespace base

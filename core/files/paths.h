// Path rules of the local file operations: joining, file names, parents, equality and
// lying inside, all decided on components without touching the disk; plus the status
// questions (exists, is a folder) that follow symbolic links. Knows nothing of commands.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core::files {

// A path split into components: repeated separators, a trailing separator and "."
// (other than a leading one) vanish; ".." stays a component.
struct PathParts {
  bool absolute = false;
  std::vector<std::string_view> parts;  // views into the text that was split
  bool operator==(const PathParts&) const = default;
};
PathParts split_path(std::string_view path);

// `folder` and `name` with one "/" between them; a name joined to "" stays alone.
std::string join(std::string_view folder, std::string_view name);

// The last component when it is a name: none for "", a root, "." or a path ending in "..".
std::optional<std::string> file_name(std::string_view path);

// The path without its last component ("a" gives ""); none for "" and for a root.
std::optional<std::string> parent(std::string_view path);

// Equal by components: "a//b/" equals "a/b"; links are not resolved.
bool same_path(std::string_view a, std::string_view b);
// True when `inner` equals `outer` or lies below it, by components.
bool lies_inside(std::string_view inner, std::string_view outer);

// The status following links; none when it cannot be read (missing, dangling link, ...).
std::optional<struct stat> status(const std::string& path);
// The entry's own status, not following a link at the end.
std::optional<struct stat> link_status(const std::string& path);
inline bool exists(const std::string& path) { return status(path).has_value(); }
bool is_folder(const std::string& path);

// Unicode lower-casing by the full mappings; malformed UTF-8 counts as U+FFFD.
std::string unicode_lower(std::string_view text);

}  // namespace core::files

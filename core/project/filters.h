// The project filter record (hidden files, folder and file name exclusions, whether Git ignore
// files count), its compiled form shared read-only by every thread of a walk, and the name
// test against it. Knows nothing of walking or of the interface.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/glob.h"

namespace core::project {

// The record as the interface sends it (`ProjectFilters`, `FilterOptions` on the wire).
struct ProjectFilters {
  std::vector<std::string> folder_excludes;
  std::vector<std::string> file_excludes;
  bool show_hidden = false;
  bool use_gitignore = false;
};

struct PathFilters {
  GlobSet folder_excludes;
  GlobSet file_excludes;
  bool show_hidden = false;
  bool use_gitignore = false;
};

// Patterns that do not compile are dropped; never fails.
GlobSet build_name_glob_set(const std::vector<std::string>& patterns);
PathFilters build_path_filters(const std::vector<std::string>& folder_patterns,
                               const std::vector<std::string>& file_patterns, bool show_hidden, bool use_gitignore);
inline PathFilters build_path_filters(const ProjectFilters& f) {
  return build_path_filters(f.folder_excludes, f.file_excludes, f.show_hidden, f.use_gitignore);
}

// True when a pattern of the set matches the whole name; bytes that are not UTF-8 are taken
// as U+FFFD first.
bool glob_set_matches(const GlobSet& set, std::string_view name);

enum class EntryType { Unknown, Dir, File, Symlink, Other };

// The walker's entry filter: a folder (its own type, links not followed) is refused when its
// name matches the folder exclusions, anything else when it matches the file exclusions; an
// entry of unknown type is accepted.
bool accept_walk_entry(const PathFilters& filters, std::string_view name, EntryType type);

}  // namespace core::project

/*
 * Builds the exclusion rules for a project walk and applies them to one entry at a time. Folder
 * and file patterns stay in separate sets, and the entry's type picks which set its name is tested
 * against.
 */
#include "core/project/filters.h"

#include "base/utf8.h"

namespace core::project {

GlobSet build_name_glob_set(const std::vector<std::string>& patterns) { return build_glob_set_skipping_bad(patterns); }

PathFilters build_path_filters(const std::vector<std::string>& folder_patterns,
                               const std::vector<std::string>& file_patterns, bool show_hidden, bool use_gitignore) {
  PathFilters f;
  f.folder_excludes = build_name_glob_set(folder_patterns);
  f.file_excludes = build_name_glob_set(file_patterns);
  f.show_hidden = show_hidden;
  f.use_gitignore = use_gitignore;
  return f;
}

bool glob_set_matches(const GlobSet& set, std::string_view name) {
  if (set.empty()) return false;
  if (base::is_valid_utf8(name)) return set.matches(name);
  // Names that are not valid UTF-8 are matched in their U+FFFD form.
  return set.matches(base::utf8_lossy(name));
}

bool accept_walk_entry(const PathFilters& filters, std::string_view name, EntryType type) {
  switch (type) {
    // With the type unknown, neither list can be chosen, so the entry is kept.
    case EntryType::Unknown: return true;
    case EntryType::Dir: return !glob_set_matches(filters.folder_excludes, name);
    default: return !glob_set_matches(filters.file_excludes, name);
  }
}

}  // namespace core::project

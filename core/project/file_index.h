// The file index of quick open: the sorted paths of the regular files below a window's roots,
// made by the project walker, at most 500,000 of them. Knows nothing of windows or queries.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/project/filters.h"

namespace core::project {

inline constexpr std::size_t kFileIndexLimit = 500000;

// Paths as the walk produced them (root as given, "/" components, invalid UTF-8 as U+FFFD),
// sorted by bytes. Only entries whose own type is regular file; folders that cannot be read
// are skipped. Empty roots give an empty index without touching the disk.
std::vector<std::string> build_file_index(const std::vector<std::string>& roots, const PathFilters& filters,
                                          std::size_t limit = kFileIndexLimit);

}  // namespace core::project

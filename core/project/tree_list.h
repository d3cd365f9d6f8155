// One level of a local folder for the project tree: entries filtered by the project filters
// (hidden rule, Git ignore rules, name exclusions by the type seen through links) and sorted
// folders first, then in natural name order. Knows nothing of the interface.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/project/filters.h"

namespace core::project {

struct TreeEntry {
  std::string name;  // invalid UTF-8 as U+FFFD
  std::string path;  // the folder as given joined with the raw name (bytes as on disk)
  bool is_dir = false;  // a folder, or a link to one
  std::uint64_t size = 0;  // 0 for folders
  std::optional<std::uint64_t> modified;  // milliseconds since 1970; none before 1970 or unreadable
  bool symlink = false;
};

// Fails with "not a folder" when the path cannot be examined or is not a folder (a link to a
// folder lists the target's entries under the given path). Unreadable entries and folders
// give no error: what can be read is listed.
std::expected<std::vector<TreeEntry>, std::string> list_folder(const std::string& folder, const PathFilters& filters);

// Names compared character by character: runs of ASCII digits by value (leading zeros
// dropped), other characters by their full lowercase mappings; ties broken by the bytes.
std::strong_ordering natural_compare(std::string_view a, std::string_view b);

}  // namespace core::project

// Small reads for the desktop chores: an image file's bytes for the viewer, and the
// nearest folder that still exists above a path. Knows nothing of commands.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/command_error.h"

namespace core::files {

inline constexpr std::uint64_t kImageLimit = 64ull * 1024 * 1024;

// The whole file when its name ends in an image extension ("png", "jpg", "jpeg", "gif",
// "webp", "avif", "svg", "bmp", "ico", any case) and it holds at most kImageLimit bytes.
// The name is checked before the disk is touched: "not an image: {absolute path}";
// "image too large" without reading; else the system's error ("io" throughout).
std::expected<std::vector<std::uint8_t>, CommandError> read_image(const std::string& path,
                                                                  std::uint64_t limit = kImageLimit);

struct NearestFolder {
  std::string folder;
  bool parent_exists = false;  // the folder is the path's own parent
};
// Walks up from the parent of `path` (made absolute, links kept) to the first folder that
// exists; a path with no parent answers `home`, and with no home fails with "unknown path".
std::expected<NearestFolder, CommandError> nearest_folder(const std::string& path,
                                                          const std::optional<std::string>& home);

}  // namespace core::files

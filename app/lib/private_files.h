// Files that only the user may read (hot-exit texts, undo histories, history versions):
// folders made 0700, files 0600, whole reads as UTF-8. Knows no store layout.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/io_error.h"
#include "core/command_error.h"

namespace app {

// The reader's text for bytes that are not UTF-8.
inline constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

// Creates `path` and every missing ancestor, each 0700; an existing folder is fine.
base::IoResult<void> create_private_dirs(const std::filesystem::path& path);

// Creates or truncates `path` as a 0600 file (an older file of the same name loses its wider
// mode) and writes every byte; with `flush`, fsyncs before closing.
base::IoResult<void> write_private_file(const std::filesystem::path& path, std::span<const uint8_t> bytes, bool flush);
inline base::IoResult<void> write_private_file(const std::filesystem::path& path, std::string_view text, bool flush) {
  return write_private_file(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), flush);
}

// Appends every byte in one write to `path` (created 0600 when absent), then flushes the data.
base::IoResult<void> append_private_file(const std::filesystem::path& path, std::span<const uint8_t> bytes);

// `name` in the temporary folder `temp_dir`, made 0700 when missing. Refused ("io") unless it
// is a folder of this user, no link and closed to others: in a shared folder another user
// could have made the name first, or put a link there.
std::expected<std::string, core::CommandError> private_temp_folder(std::string_view temp_dir, std::string_view name);

// The whole file as UTF-8 text; other bytes fail as InvalidData with `kNotUtf8`.
base::IoResult<std::string> read_utf8_file(const std::filesystem::path& path);

}  // namespace app

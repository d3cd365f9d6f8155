// Small-store writes of the sync files: a temporary sibling ("vault.json" through
// "vault.kiv-tmp") made afresh, flushed, then renamed over the target. Also the tolerant
// JSON-with-comments file reader. Knows nothing of the sync formats.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/command_error.h"

namespace core::sync {

// The target with its extension replaced by "kiv-tmp" (a name without one gets ".kiv-tmp").
std::filesystem::path temp_sibling_path(const std::filesystem::path& target);

// The steps a test can bend to stand for a power cut: bytes written but not flushed are
// what a crash may drop.
struct TempWriteSeams {
  std::function<bool(int fd, std::span<const uint8_t>)> write;  // false: errno tells why
  std::function<bool(int fd)> flush;
  std::function<bool(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
};

// Creates missing parent folders (0777 before the mask), removes whatever sits at the
// sibling's name, creates the sibling with O_EXCL (so a planted link is never followed) and
// `mode` before the mask, writes and flushes it, and renames it over the target. "io" with
// the system's text for the first failing step.
std::expected<void, CommandError> write_file_via_temp(const std::filesystem::path& target,
                                                      std::span<const uint8_t> bytes, mode_t mode = 0666,
                                                      const TempWriteSeams* seams = nullptr);
inline std::expected<void, CommandError> write_file_via_temp(const std::filesystem::path& target,
                                                             std::string_view text, mode_t mode = 0666) {
  return write_file_via_temp(target, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), mode);
}

// Whole file as UTF-8 (a leading byte-order mark skipped), comments and trailing commas
// dropped, one JSON value; none on any failure.
std::optional<nlohmann::json> read_jsonc_file(const std::filesystem::path& path);
// The same on text already read.
std::optional<nlohmann::json> parse_jsonc_text(std::string_view text);

}  // namespace core::sync

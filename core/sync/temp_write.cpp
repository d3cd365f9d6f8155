/*
 * Replaces a file as a whole by writing a sibling and renaming it into place, and parses JSON with
 * comments. The steps of a write run in a fixed order and stop at the first failure, so until the
 * rename the target keeps its old content. A sibling left by a failed write is cleared by the next
 * one.
 */
#include "core/sync/temp_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/io.h"
#include "base/unique_fd.h"
#include "base/utf8.h"
#include "core/jsonc.h"

namespace core::sync {

namespace fs = std::filesystem;

// "a.b.json" gives "a.b.kiv-tmp" and ".conf" gives ".conf.kiv-tmp". Targets differing only in
// extension share a sibling, so they must not be written at the same time.
fs::path temp_sibling_path(const fs::path& target) {
  const std::string name = target.filename().string();
  const size_t dot = name.rfind('.');
  std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
  return target.parent_path() / (stem + ".kiv-tmp");
}

std::expected<void, CommandError> write_file_via_temp(const fs::path& target, std::span<const uint8_t> bytes,
                                                      mode_t mode, const TempWriteSeams* seams) {
  if (target.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected(io_error_to_command_error(ec));
  }
  const fs::path temp = temp_sibling_path(target);
  // A link or file planted under the sibling's name is removed, not written through.
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return io_failure(errno);
  base::UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
  if (!fd) return io_failure(errno);
  if (seams && seams->write) {
    if (!seams->write(fd.get(), bytes)) return io_failure(errno);
  } else if (auto w = base::write_all(fd.get(), bytes); !w) {
    return io_failure(w.error());
  }
  // The flush has to come before the rename, or a crash could leave the target's name on
  // incomplete data.
  if (seams && seams->flush) {
    if (!seams->flush(fd.get())) return io_failure(errno);
  } else if (auto s = base::fsync_fd(fd.get()); !s) {
    return io_failure(s.error());
  }
  // Released first so that the result of close can be checked and the descriptor is not closed
  // twice.
  if (::close(fd.release()) != 0) return io_failure(errno);
  if (seams && seams->rename) {
    if (!seams->rename(temp, target)) return io_failure(errno);
  } else if (::rename(temp.c_str(), target.c_str()) != 0) {
    return io_failure(errno);
  }
  return {};
}

std::optional<nlohmann::json> parse_jsonc_text(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  if (!base::is_valid_utf8(text)) return std::nullopt;
  const std::string plain = strip_jsonc(text);
  try {
    return nlohmann::json::parse(plain);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

std::optional<nlohmann::json> read_jsonc_file(const fs::path& path) {
  constexpr uint64_t kLimit = 64ull << 20;  // far above any settings file
  auto bytes = base::read_file_bytes(path, kLimit);
  if (!bytes || bytes->size() > kLimit) return std::nullopt;
  return parse_jsonc_text(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

}  // namespace core::sync

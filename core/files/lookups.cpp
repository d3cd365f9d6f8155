#include "core/files/lookups.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <string_view>

#include "core/files/paths.h"
#include "core/path_util.h"
#include "core/posix_io.h"
#include "core/text/utf8.h"

namespace core::files {

namespace {

constexpr std::array<std::string_view, 9> kImageExtensions = {"png", "jpg",  "jpeg", "gif", "webp",
                                                              "avif", "svg", "bmp",  "ico"};

std::unexpected<CommandError> io(int err) { return std::unexpected(io_error_to_command_error(err)); }

bool has_image_extension(const std::string& path) {
  auto name = file_name(path);
  if (!name) return false;
  size_t dot = name->rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  // Every image extension is ASCII, and no other letter lower-cases into one of them
  // that matters here, so ASCII lower-casing decides as the full mapping would.
  std::string ext = name->substr(dot + 1);
  std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::ranges::find(kImageExtensions, ext) != kImageExtensions.end();
}

}  // namespace

std::expected<std::vector<std::uint8_t>, CommandError> read_image(const std::string& path, std::uint64_t limit) {
  auto absolute = make_absolute(path);
  if (!absolute) return std::unexpected(absolute.error());
  const std::string& abs = absolute->native();
  if (!has_image_extension(abs)) return std::unexpected(io_error_text("not an image: " + text::utf8_lossy(abs)));
  auto st = status(abs);
  if (!st) return io(errno);
  if (static_cast<std::uint64_t>(st->st_size) > limit) return std::unexpected(CommandError("io", "image too large"));

  // Opened without waiting, so a FIFO with an image name cannot hold a worker.
  auto fd = open_fd(abs, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (!fd) return io(fd.error());
  struct stat own {};
  if (::fstat(fd->get(), &own) != 0) return io(errno);
  if (S_ISDIR(own.st_mode)) return io(EISDIR);
  if (!S_ISREG(own.st_mode)) return std::unexpected(io_error_text("not a regular file"));
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(own.st_size), limit)));
  std::vector<std::uint8_t> buf(1 << 20);
  for (;;) {
    ssize_t n = ::read(fd->get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return io(errno);
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buf.begin(), buf.begin() + n);
    // A file that grew since its size was read stays bounded.
    if (bytes.size() > limit) return std::unexpected(CommandError("io", "image too large"));
  }
  return bytes;
}

std::expected<NearestFolder, CommandError> nearest_folder(const std::string& path,
                                                          const std::optional<std::string>& home) {
  auto absolute = make_absolute(path);
  if (!absolute) return std::unexpected(absolute.error());
  const std::string& abs = absolute->native();
  const std::optional<std::string> own_parent = parent(abs);
  for (auto candidate = own_parent; candidate; candidate = parent(*candidate)) {
    if (is_folder(*candidate)) {
      return NearestFolder{text::utf8_lossy(*candidate), same_path(*candidate, *own_parent)};
    }
  }
  if (!home) return std::unexpected(CommandError("io", "unknown path"));
  return NearestFolder{text::utf8_lossy(*home), false};
}

}  // namespace core::files
